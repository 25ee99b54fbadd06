// The correlation figure's commands: Plot, Clear, the Normalize check box and the Norm button.
#pragma once

#include <span>
#include <vector>

#include "curves/lag_window.h"
#include "curves/normalize.h"
#include "shell/ui/app_state.h"
#include "workbook/sheet_readers.h"

namespace velmora::curves {

void plot(shell::app_state& state);
void clear_plot(shell::app_state& state);
void toggle_normalize(shell::app_state& state);
void toggle_norm_method(shell::app_state& state);

// The lag window chosen by the "tau from / to (s)" check box and its two fields.
lag_window _lag_window_indices(const shell::app_state& state, std::span<const double> x_vals);

// The two point counts of normalisation, from "N Points" and the tail-count field.
norm_counts _norm_points(const shell::app_state& state);

// Where a curve's values came from, so that a value that is not a number can be named by its
// sheet and cell.
struct curve_origin {
    const workbook::workbook* wb = nullptr;
    const workbook::sheet* sheet = nullptr;
    workbook::pixel_coord pixel;
};

// The curve as numbers, normalised while normalize_mode is on. Throws workbook_error naming the
// sheet and cell of a value that is not a number.
std::vector<double> process(const shell::app_state& state, const workbook::cell_list& values,
                            const curve_origin& origin);

}  // namespace velmora::curves
