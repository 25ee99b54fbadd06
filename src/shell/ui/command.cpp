#include "shell/ui/command.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

namespace velmora::shell {

namespace {

void describe(std::ostream& out, const error_report& report, const std::exception& e, int depth) {
    out << (depth == 0 ? "  error: " : "  caused by: ") << e.what() << '\n';
    if (report.details) report.details(out, e);
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        describe(out, report, inner, depth + 1);
    } catch (...) {
        out << "  caused by: an error of unknown type\n";
    }
}

}  // namespace

void run_command(app_state& state, const char* name, const std::function<void()>& command) {
    std::ostringstream out;
    try {
        command();
        return;
    } catch (const std::exception& e) {
        out << "Command " << name << " failed\n";
        describe(out, state.report, e, 0);
    } catch (...) {
        out << "Command " << name << " failed\n  error: an error of unknown type\n";
    }
    out << "  loaded workbook: ";
    if (!state.wb) {
        out << "none";
    } else {
        out << (state.report.loaded_name ? state.report.loaded_name(state) : "(unnamed)");
    }
    out << '\n';
    // Trace lines written before the failure belong before its report.
    std::fflush(stdout);
    std::cerr << out.str() << std::flush;
}

}  // namespace velmora::shell
