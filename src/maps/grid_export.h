// The heatmap's numbers in the forms they are handed on in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_export/table.h"
#include "maps/grid.h"

namespace velmora::maps {

// What a colour bar or a value axis of `metric` is titled: the name with its unit, "D [m2/s]".
// Names that carry their unit ("D [um2/s]") stay as they are; the fit parameters the exports
// write with a known unit (D, D2, D3 in m2/s, vx and vy in m/s, of any group: "ACF1: D") get it;
// others (N, chi2, a dCCF) are shown by name alone.
std::string parameter_label(std::string_view metric);

// The cells of an axis of `count` cells that carry a tick labelled with their pixel label on the
// 3-D surface: about eight, whole cells apart, from the first.
std::vector<std::size_t> tick_cells(std::size_t count);

// The matrix as the heatmap holds it: a first column with the y label of every row, ascending,
// headed "y \ x", then one column per x label, ascending, headed by the label. A grid without
// labels is headed by its cell indices.
// `valid_only` says in the first heading ("y \ x (valid fits only)") that the cells of failed fits
// were left out (valid_fits_only).
data_export::table grid_table(const grid& g, bool valid_only = false);

// The grid as a 32-bit image for image programs: row 0 (the smallest y label) at the top, as in
// the camera image the labels come from, NaN where a pixel has no value. The description names the
// parameter and the x and y label of every column and row. `pixel_size_um`, when known, is the
// side of one cell on the sample.
// `valid_only` says so in the description, as grid_table does.
data_export::float_image grid_image(const grid& g, std::string_view metric,
                                    std::optional<double> pixel_size_um = std::nullopt,
                                    bool valid_only = false);

}  // namespace velmora::maps
