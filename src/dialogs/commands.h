/*
 * Declares two dialog commands that take the application state by mutable reference.
 */
#pragma once

#include "app/app_state.h"

namespace velmora::dialogs {

void show_experimental_settings(app::app_state& state);
void open_plot_properties(app::app_state& state);

}  // namespace velmora::dialogs
