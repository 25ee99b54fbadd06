/*
 * Defines three commands with empty bodies that leave the state untouched.
 */
#include "workbook/commands.h"

namespace velmora::workbook {

void load_folder(app::app_state&) {}
void update_file_dropdown(app::app_state&) {}
void load_selected_file(app::app_state&) {}

}  // namespace velmora::workbook
