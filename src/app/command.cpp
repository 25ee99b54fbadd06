/*
 * Turns an exception that ends a command into one report on standard error, and checks that a
 * workbook is there before a command reads it. run_command builds the whole report in a string,
 * with describe adding the error and its nested causes, and writes it out at the end. The two
 * guards tell the user in a message box and return false when the command must not go on.
 */
#include "app/command.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

namespace velmora::app {

namespace {

// Recurses once per nested cause: depth 0 prints "error:", each deeper level "caused by:".
void describe(std::ostream& out, const std::exception& e, int depth) {
    out << (depth == 0 ? "  error: " : "  caused by: ") << e.what() << '\n';
    if (auto* wbe = dynamic_cast<const workbook::workbook_error*>(&e)) {
        if (!wbe->file().empty()) out << "    file: " << wbe->file() << '\n';
        if (!wbe->sheet().empty()) out << "    sheet: " << wbe->sheet() << '\n';
        if (!wbe->cell().empty()) out << "    cell: " << wbe->cell() << '\n';
    }
    try {
        // Does nothing when e carries no nested exception, which ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        describe(out, inner, depth + 1);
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
        describe(out, e, 0);
    } catch (...) {
        out << "Command " << name << " failed\n  error: an error of unknown type\n";
    }
    // Read after the command has ended, so this is the workbook loaded at that point.
    out << "  loaded workbook: " << (state.wb ? state.wb->path().string() : "none") << '\n';
    // Trace lines written before the failure belong before its report.
    std::fflush(stdout);
    std::cerr << out.str() << std::flush;
}

bool require_file(app_state& state) {
    if (!state.wb) {
        state.ask.warning(state.ui.window, QStringLiteral("Missing file"),
                          QStringLiteral("Load an Excel file to continue."));
        return false;
    }
    if (state.wb->sheets().empty()) {
        state.ask.error(state.ui.window, QStringLiteral("Error"),
                        QStringLiteral("Excel file has no sheets."));
        return false;
    }
    return true;
}

bool require_settings_sheet(app_state& state) {
    // Callers run require_file first; without a workbook there is no sheet to look for.
    if (!state.wb) return require_file(state);
    if (!state.wb->has_sheet("Experimental settings")) {
        state.ask.error(state.ui.window, QStringLiteral("Error"), QStringLiteral("Wrong file"));
        return false;
    }
    return true;
}

}  // namespace velmora::app
