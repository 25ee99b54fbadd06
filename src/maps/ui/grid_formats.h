// What Export Data writes for a map of one parameter, the 2-D heatmap and the 3-D surface alike:
// the matrix as a CSV table (grid_table) and as a 32-bit TIFF image that names the parameter
// (grid_image), of the grid as drawn when the user exports, holes of the filter included.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "figure/ui/figure_window.h"
#include "maps/grid.h"

namespace velmora::maps {

figure::data_format grid_csv_format(std::shared_ptr<const grid> drawn);
// `pixel_size_um`, when known, is the side of a cell on the sample (grid_image).
// `failed_known`: the map knows its failed fits, and the description says that they are mapped
// with their values, as the other format leaves them out.
figure::data_format grid_tiff_format(std::shared_ptr<const grid> drawn, const QString& metric,
                                     std::optional<double> pixel_size_um = std::nullopt,
                                     bool failed_known = false);

// The same of the valid fits only: the cells of `failed` (failed_fit_cells) NaN, and the file
// says so (grid_table, grid_image).
figure::data_format grid_valid_csv_format(std::shared_ptr<const grid> drawn,
                                          std::vector<bool> failed);
figure::data_format grid_valid_tiff_format(std::shared_ptr<const grid> drawn,
                                           std::vector<bool> failed, const QString& metric,
                                           std::optional<double> pixel_size_um = std::nullopt);

// The four formats of a map whose failed fits are known, the two of one whose are not (empty).
std::vector<figure::data_format> grid_formats(std::shared_ptr<const grid> drawn,
                                              const std::vector<bool>& failed,
                                              const QString& metric,
                                              std::optional<double> pixel_size_um);

}  // namespace velmora::maps
