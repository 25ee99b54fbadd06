// Every control runs its command through here: an error ends the command, is written to standard
// error with the command's name, and the window stays usable.
#pragma once

#include <functional>

#include "app/app_state.h"
#include "app/controls.h"

namespace velmora::app {

// Runs `command`; any exception it throws ends it and is written to standard error with `name`,
// the error (file, sheet and cell where the error knows them, nested causes) and the loaded
// workbook. Never throws.
void run_command(app_state& state, const char* name, const std::function<void()>& command);

// The guard of commands that read the workbook: false (after its message box) with no workbook or
// a workbook without sheets.
bool require_file(app_state& state);

// After require_file: false (after the "Wrong file" box) without an "Experimental settings" sheet.
bool require_settings_sheet(app_state& state);

}  // namespace velmora::app
