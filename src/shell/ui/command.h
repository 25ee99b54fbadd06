// Every control runs its command through here: an error ends the command, is written to standard
// error with the command's name, and the window stays usable.
#pragma once

#include <functional>

#include "shell/ui/app_state.h"

namespace velmora::shell {

// Runs `command`; any exception it throws ends it and is written to standard error with `name`,
// the error (with what state.report's details add, such as file, sheet and cell, and nested
// causes) and the loaded workbook. Never throws.
void run_command(app_state& state, const char* name, const std::function<void()>& command);

}  // namespace velmora::shell
