#pragma once

#include <QWidget>
#include <memory>

#include "shell/ui/app_state.h"

namespace velmora::app {

// Builds the main window with every control, fills state.ui and wires each control to its
// command. The window is owned by the caller; `state` must outlive it.
std::unique_ptr<QWidget> build_main_window(shell::app_state& state);

// Width in pixels of `chars` characters of the widget's font, as sizes of controls are given.
int char_width(const QWidget* widget, int chars);

}  // namespace velmora::app
