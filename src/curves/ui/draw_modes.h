// What Plot does for one sheet of its view: one drawing function per mode, each adding the
// sheet's lines to the plot area's layer. A new mode is a row in curves/plot_modes.cpp and a
// function here, chosen in draw_sheet.
#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "curves/lag_window.h"
#include "curves/normalize.h"
#include "curves/plot_request.h"
#include "fcs/sheet_readers.h"
#include "figure/ui/curve_layer.h"
#include "model/curve_matrix.h"
#include "model/export_model.h"
#include "workbook/workbook.h"

namespace velmora::curves {

// The figure kit's line layer is the plot area every drawing function adds to.
using figure::curve_entry;
using figure::curve_layer;
using figure::shared_axis;

// What one Plot fixed before its first sheet: every sheet of the view is drawn against it.
struct plot_frame {
    const plot_request& request;
    const model::export_model& source;  // the loaded export, which names the file
    shared_axis x_vals;                 // the lag axis cut to the window
    lag_window window;
    const fcs::valid_pixels& valid;
    double line_width = 1.5;
    // The pixels Range, All and the summary band may draw besides the fit status (the pixel
    // filter in use, the request's chosen pixels); null: no such limit. Single mode ignores it.
    const fcs::valid_pixels* limit = nullptr;
    // Where Single mode notes why it drew nothing for its pixel; null: not noted.
    nothing_drawn* gaps = nullptr;

    bool kept(const fcs::pixel_coord& p) const { return !limit || limit->contains(p); }
};

// One sheet of the view with its curves, its colour and its label.
struct sheet_curves {
    const model::curve_matrix& curves;
    QColor color;
    bool in_cf_color = true;  // the colour is cf_color, which decides Range mode's label
    QString label;            // what a summary band's lines are called after
    // While the request normalises, the map each curve is drawn through instead of its own (a fit
    // report's fit takes its measured curve's); none: each curve its own.
    std::optional<affine_map> scale;
};

void draw_single(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);
void draw_range(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);
void draw_all(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);
void draw_summary(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);

// The request's mode draws the sheet; without a mode nothing is drawn.
void draw_sheet(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer);

// The map a curve is drawn through: its own normalisation while the request normalises, else the
// identity.
affine_map drawn_map(const plot_request& request, std::span<const double> curve);

// The curve as drawn: normalised while the request says so, through `scale` when given, else
// through its own normalisation.
std::vector<double> process(const plot_request& request, std::span<const double> curve,
                            const std::optional<affine_map>& scale = std::nullopt);

// "CF (3, 4)": the sheet and pixel of a line, which heads its column of exported data.
QString line_source(const std::string& sheet, const fcs::pixel_coord& pixel);
// The name of the frame's workbook, as its lines' data names it: the file's name.
QString workbook_label(const plot_frame& frame);

}  // namespace velmora::curves
