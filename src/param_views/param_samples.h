// The values of one or two fit parameters over the valid pixels, for the histogram and the
// scatter plot.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "model/export_model.h"
#include "workbook/workbook.h"

namespace velmora::param_views {

// Pixels in sheet order with their values: `first` always, `second` for a pair. A pixel comes in
// only when it is valid (and passes the filter, when one is given) and every value asked for is a
// finite number; `left_out` counts the valid pixels that lacked one.
struct param_samples {
    std::vector<fcs::pixel_coord> pixels;
    std::vector<double> first;
    std::vector<double> second;
    std::size_t left_out = 0;
};

param_samples sample_params(const fcs::fit_param_table& table, const fcs::valid_pixels& valid,
                            const fcs::valid_pixels* passing, int first,
                            std::optional<int> second = std::nullopt);

// The same by name over the model: a name of `columns` reads its column as above; a further
// name of the model (export_model::further_param: "ACF1: ...", derived parameters) its values,
// and for a name of the ACF1 or ACF2 group a pixel needs a valid fit of that group as well. None
// when a name is neither.
std::optional<param_samples> sample_named(const model::export_model& m, const fcs::col_map& columns,
                                          const fcs::valid_pixels* passing, std::string_view first,
                                          std::optional<std::string_view> second = std::nullopt);

// The same from the model of a loaded workbook, which keeps the table, the valid pixels and the
// filter's passing pixels between calls; further names as sample_named takes them.
param_samples read_samples(const model::export_model& m, const std::optional<fcs::col_map>& columns,
                           const fcs::pixel_filter& filter, std::string_view first,
                           std::optional<std::string_view> second = std::nullopt);

}  // namespace velmora::param_views
