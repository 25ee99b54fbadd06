#include <QApplication>

#include "app/ui/main_window.h"
#include "shell/ui/app_state.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velmora::shell::app_state state;
    auto window = velmora::app::build_main_window(state);
    window->show();
    return app.exec();
}
