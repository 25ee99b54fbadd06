#pragma once

#include "maps/grid.h"
#include "shell/ui/app_state.h"

namespace velmora::maps {

// The Grid button: a new 2-D heatmap of the metric list's parameter, and its statistics in the
// status bar.
void open_grid(shell::app_state& state);
// The 3D Grid button: a new 3-D surface of the same grid.
void open_grid_3d(shell::app_state& state);

// The grid of the parameter the metric list shows, from the loaded workbook's model.
grid build_grid(shell::app_state& state);

}  // namespace velmora::maps
