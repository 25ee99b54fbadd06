/*
 * Both commands accept the application state and leave it unchanged.
 */
#include "maps/commands.h"

namespace velmora::maps {

void open_grid(app::app_state&) {}
void open_grid_3d(app::app_state&) {}

}  // namespace velmora::maps
