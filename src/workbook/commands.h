/*
 * Declares three free functions that take the application state by mutable reference.
 */
#pragma once

#include "app/app_state.h"

namespace velmora::workbook {

void load_folder(app::app_state& state);
void update_file_dropdown(app::app_state& state);
void load_selected_file(app::app_state& state);

}  // namespace velmora::workbook
