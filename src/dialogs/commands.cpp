/*
 * Both commands accept the application state and return without touching it.
 */
#include "dialogs/commands.h"

namespace velmora::dialogs {

void show_experimental_settings(app::app_state&) {}
void open_plot_properties(app::app_state&) {}

}  // namespace velmora::dialogs
