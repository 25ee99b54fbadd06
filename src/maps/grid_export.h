// The heatmap's numbers in the forms they are handed on in.
#pragma once

#include <optional>
#include <string_view>

#include "data_export/table.h"
#include "maps/grid.h"

namespace velmora::maps {

// The matrix as the heatmap holds it: a first column with the y label of every row, ascending,
// headed "y \ x", then one column per x label, ascending, headed by the label. A grid without
// labels is headed by its cell indices.
data_export::table grid_table(const grid& g);

// The grid as a 32-bit image for image programs: row 0 (the smallest y label) at the top, as in
// the camera image the labels come from, NaN where a pixel has no value. The description names the
// parameter and the x and y label of every column and row. `pixel_size_um`, when known, is the
// side of one cell on the sample.
data_export::float_image grid_image(const grid& g, std::string_view metric,
                                    std::optional<double> pixel_size_um = std::nullopt);

}  // namespace velmora::maps
