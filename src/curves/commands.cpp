/*
 * Defines the four plot commands with empty bodies, leaving the state unchanged.
 */
#include "curves/commands.h"

namespace velmora::curves {

void plot(app::app_state&) {}
void clear_plot(app::app_state&) {}
void toggle_normalize(app::app_state&) {}
void toggle_norm_method(app::app_state&) {}

}  // namespace velmora::curves
