/*
 * Declares four free functions that each take the application state by mutable reference.
 */
#pragma once

#include "app/app_state.h"

namespace velmora::curves {

void plot(app::app_state& state);
void clear_plot(app::app_state& state);
void toggle_normalize(app::app_state& state);
void toggle_norm_method(app::app_state& state);

}  // namespace velmora::curves
