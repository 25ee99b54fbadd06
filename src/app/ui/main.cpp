#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ui/main_window.h"
#include "shell/ui/app_state.h"
#include "shell/ui/progress.h"

int main(int argc, char** argv) {
    // The one command-line word the viewer knows; answered before Qt wants a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velmora %s\n", VELMORA_VERSION);
            return 0;
        }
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
