// What links the maps and the scatter plots: the pixels last picked on a map or chosen among a
// scatter plot's points, and the grid the status bar describes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fcs/sheet_readers.h"
#include "maps/grid.h"
#include "model/export_model.h"

namespace velmora::maps {

struct linked_state {
    // Outlined on every open heatmap of the loaded export, and on those opened later.
    std::vector<fcs::pixel_coord> picked;
    // The last Grid's grid before any holes, and its export, so that a filter set later gives
    // the status bar the statistics of the map as it is then drawn.
    std::optional<grid> status_grid;
    std::weak_ptr<const model::export_model> status_source;
    // The cells of that grid without a valid fit, which the status text's tooltip counts.
    std::vector<bool> status_failed;
    // Whose numbers the status bar shows ("Statistics of ... over the map of ..."), for its
    // tooltip.
    std::string status_owner;
};

}  // namespace velmora::maps
