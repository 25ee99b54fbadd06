#include "shell/ui/command.h"

#include <QLabel>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

constexpr const char* out_of_memory =
    "out of memory: the system could not give the command the memory it needed; what it had "
    "taken is freed";

QString title_of(const app_state& state, const char* name) {
    const auto found = state.command_titles.find(name);
    return found != state.command_titles.end() ? found->second : QString::fromUtf8(name);
}

void show_failure(app_state& state, const char* name, const std::string& cause,
                  const std::string& report) {
    QLabel* line = state.ui.command_status;
    if (!line) return;
    // One line: the report's own line breaks would only push the status bar's height about.
    QString text = QString::fromStdString(cause).simplified();
    line->setText(QStringLiteral("%1 failed: %2").arg(title_of(state, name), text));
    line->setToolTip(QString::fromStdString(report));
    line->setVisible(true);
}

}  // namespace

void show_notice(app_state& state, const QString& text) {
    QLabel* line = state.ui.command_status;
    if (!line) return;
    line->setText(text.simplified());
    line->setToolTip(text);
    line->setVisible(true);
}

void clear_command_status(app_state& state) {
    QLabel* line = state.ui.command_status;
    if (!line || line->isHidden()) return;
    line->clear();
    line->setToolTip(QString());
    line->setVisible(false);
}

void run_command(app_state& state, const char* name, const std::function<void()>& command) {
    // A failure shows until the next command, whichever that is.
    clear_command_status(state);
    std::ostringstream out;
    std::string cause;
    try {
        command();
        return;
    } catch (const std::bad_alloc& e) {
        // What the command took is freed by now; hand it back to the system too, so that a
        // refused giant does not leave the process gigabytes larger.
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        out << "Command " << name << " failed\n  error: " << out_of_memory << " (" << e.what()
            << ")\n";
        cause = out_of_memory;
    } catch (const std::exception& e) {
        out << "Command " << name << " failed\n";
        describe(out, state.report, e, 0);
        cause = state.report.brief ? state.report.brief(e) : std::string();
        if (cause.empty()) cause = e.what();
    } catch (...) {
        out << "Command " << name << " failed\n  error: an error of unknown type\n";
        cause = "an error of unknown type";
    }
    out << "  loaded workbook: ";
    if (!state.model) {
        out << "none";
    } else {
        out << (state.report.loaded_name ? state.report.loaded_name(state) : "(unnamed)");
    }
    out << '\n';
    // Trace lines written before the failure belong before its report.
    std::fflush(stdout);
    std::cerr << out.str() << std::flush;
    show_failure(state, name, cause, out.str());
}

}  // namespace velmora::shell
