/*
 * Sorts the program's arguments into run, help, version or refuse without using Qt.
 * read_command_line walks them once from the left, looks option names up in two tables of Qt's
 * own, and returns at the first help option or the first argument it must refuse. A --version is
 * only noted in the result and the walk goes on, so "--version --bogus" is still refused. When
 * nothing decides otherwise, the default action, run, stands.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace velmora::app {

namespace {

// QGuiApplication and QApplication take these, with one or two leading dashes and either a
// separate value or "=value".
constexpr std::array<std::string_view, 14> qt_options_with_value{
    "platform",        "platformpluginpath",
    "platformtheme",   "plugin",
    "qwindowgeometry", "geometry",
    "qwindowicon",     "icon",
    "qwindowtitle",    "title",
    "display",         "style",
    "stylesheet",      "session"};
constexpr std::array<std::string_view, 6> qt_flags{"reverse", "widgetcount", "nograb",
                                                   "dograb",  "sync",        "qmljsdebugger"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

command_line refused(const std::string& why) {
    return {command_line::action::refuse,
            "velmora: " + why + "\nTry 'velmora --help' for more information.\n"};
}

}  // namespace

command_line read_command_line(const std::vector<std::string>& args) {
    command_line out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") break;
        // An empty argument and a lone "-" are too short to be options; testing the size first
        // also keeps front() off an empty view.
        if (arg.size() < 2 || arg.front() != '-') continue;
        if (arg == "--help" || arg == "-h") return {command_line::action::help, {}};
        if (arg == "--version") {
            // --help wins wherever it stands.
            out.what = command_line::action::version;
            continue;
        }
        // Both "-style=fusion" and "--style=fusion" become "style=fusion" here, and "style" after
        // the cut at the equals sign.
        std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
        const std::size_t equals = name.find('=');
        const bool inline_value = equals != std::string_view::npos;
        if (inline_value) name = name.substr(0, equals);
        if (among(qt_options_with_value, name)) {
            if (inline_value) continue;
            if (i + 1 >= args.size()) {
                return refused("option '" + std::string(arg) + "' needs a value");
            }
            // The value is stepped over unread: in "-title --help" the second word is the title
            // and asks for no help.
            ++i;
            continue;
        }
        // The name is already cut at "=", so "-qmljsdebugger=port:1234" passes too.
        if (among(qt_flags, name)) continue;
        return refused("unknown option '" + std::string(arg) + "'");
    }
    return out;
}

std::string usage_text() {
    return "Usage: velmora [--help] [--version]\n"
           "A viewer for imaging FCS results exported as Excel workbooks (.xlsx, .xlsm).\n"
           "\n"
           "Without options it opens its main window: Load Folder lists the workbooks found\n"
           "below a folder, Select File loads the one chosen.\n"
           "\n"
           "Options:\n"
           "  -h, --help     print this help and exit\n"
           "      --version  print the version and exit\n"
           "\n"
           "Qt's own options, such as -platform NAME or -style NAME, are passed on to the\n"
           "window system.\n";
}

}  // namespace velmora::app
