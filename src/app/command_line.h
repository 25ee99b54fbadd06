// What the command line asks for, decided before the window system starts: --help and --version
// must answer without a display, and an unknown option must not open a window.
#pragma once

#include <string>
#include <vector>

namespace velmora::app {

struct command_line {
    enum class action { run, help, version, refuse };
    action what = action::run;
    // For refuse: the message for standard error, ending in a line break.
    std::string message;
};

// Reads the arguments after the program's name. Qt's own options (-platform NAME, -style NAME,
// -reverse, ...) are let through for QApplication; anything else that starts with "-" is refused.
// Arguments after "--" and those without a leading "-" are not options and are left alone.
command_line read_command_line(const std::vector<std::string>& args);

// The text --help prints, ending in a line break.
std::string usage_text();

// The exit status of a refused command line, as command-line programs use it for a misuse.
inline constexpr int usage_error_status = 2;

}  // namespace velmora::app
