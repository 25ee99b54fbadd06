#pragma once

#include <QWidget>
#include <memory>

#include "app/app_state.h"

namespace velmora::app {

// Builds the main window with every control, fills state.ui and wires each control to its
// command. The window is owned by the caller.
std::unique_ptr<QWidget> build_main_window(app_state& state);

}  // namespace velmora::app
