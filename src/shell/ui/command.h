// Every control runs its command through here: an error ends the command, is written to standard
// error with the command's name, and the window stays usable.
#pragma once

#include <functional>

#include "shell/ui/app_state.h"

namespace velmora::shell {

// Runs `command`; any exception it throws ends it and is written to standard error with `name`,
// the error (with what state.report's details add, such as file, sheet and cell, and nested
// causes) and the loaded workbook. The same failure shows in state.ui.command_status, named by
// state.command_titles, until the next command starts; std::bad_alloc is reported as running out
// of memory. Never throws.
void run_command(app_state& state, const char* name, const std::function<void()>& command);

// Shows `text` in state.ui.command_status until the next command starts, as a failure shows:
// what a command that succeeded wants the user to know (it drew nothing, and why).
void show_notice(app_state& state, const QString& text);

// Hides the failure shown in state.ui.command_status, as the start of a command does.
void clear_command_status(app_state& state);

}  // namespace velmora::shell
