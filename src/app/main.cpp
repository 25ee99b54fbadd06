/*
 * Shows the main window over one app_state, which outlives it, until Qt's event loop ends.
 */
#include <QApplication>

#include "app/app_state.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velmora::app::app_state state;
    auto window = velmora::app::build_main_window(state);
    window->show();
    return app.exec();
}
