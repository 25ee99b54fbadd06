// What Export Data writes for a map of one parameter, the 2-D heatmap and the 3-D surface alike:
// the matrix as a CSV table (grid_table) and as a 32-bit TIFF image that names the parameter
// (grid_image), of the grid as drawn when the user exports, holes of the filter included.
#pragma once

#include <QString>
#include <memory>

#include "figure/ui/figure_window.h"
#include "maps/grid.h"

namespace velmora::maps {

figure::data_format grid_csv_format(std::shared_ptr<const grid> drawn);
figure::data_format grid_tiff_format(std::shared_ptr<const grid> drawn, const QString& metric);

}  // namespace velmora::maps
