/*
 * Creates an empty top-level window and leaves a non-owning pointer to it in state.ui.window.
 */
#include "app/main_window.h"

namespace velmora::app {

std::unique_ptr<QWidget> build_main_window(app_state& state) {
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle("Velmora");
    w->resize(520, 300);
    state.ui.window = w.get();
    return w;
}

}  // namespace velmora::app
