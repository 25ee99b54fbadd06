#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/ui/main_window.h"
#include "shell/ui/app_state.h"
#include "shell/ui/progress.h"

int main(int argc, char** argv) {
    // Answered before Qt wants a display: a terminal without one must still get its answer.
    const velmora::app::command_line asked =
        velmora::app::read_command_line(std::vector<std::string>(argv + 1, argv + argc));
    switch (asked.what) {
        case velmora::app::command_line::action::help:
            std::fputs(velmora::app::usage_text().c_str(), stdout);
            return 0;
        case velmora::app::command_line::action::version:
            std::printf("velmora %s\n", VELMORA_VERSION);
            return 0;
        case velmora::app::command_line::action::refuse:
            std::fputs(asked.message.c_str(), stderr);
            return velmora::app::usage_error_status;
        case velmora::app::command_line::action::run:
            break;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));
    velmora::shell::app_state state;
    auto window = velmora::app::build_main_window(state);
    window->show();
    const int code = app.exec();
    // A load abandoned with Cancel may still run, or wait in the file system for ever: end
    // without waiting for it.
    if (velmora::shell::abandoned_work_running()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
