#pragma once

#include "app/app_state.h"
#include "maps/grid.h"

namespace velmora::maps {

// The Grid button: a new 2-D heatmap of the metric list's parameter, and its statistics in the
// status bar.
void open_grid(app::app_state& state);
// The 3D Grid button: a new 3-D surface of the same grid.
void open_grid_3d(app::app_state& state);

// The grid of the parameter the metric list shows, from the loaded workbook and the kept col_map.
grid build_grid(const app::app_state& state);

}  // namespace velmora::maps
