#pragma once

#include "app/app_state.h"

namespace velmora::maps {

void open_grid(app::app_state& state);
void open_grid_3d(app::app_state& state);

}  // namespace velmora::maps
