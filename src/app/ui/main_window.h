#pragma once

#include <QWidget>
#include <memory>

#include "shell/ui/app_state.h"
#include "workbook/dropped_paths.h"

namespace velmora::app {

// Builds the main window with every control, fills state.ui and wires each control to its
// command. The window is owned by the caller; `state` must outlive it.
std::unique_ptr<QWidget> build_main_window(shell::app_state& state);

// A drop on the main window: Load Folder on the folder asked for and, for a dropped workbook,
// Select File on it. Each step runs as its command would, errors reported the same way.
void load_dropped(shell::app_state& state, const workbook::drop_request& request);
// Select File on the file list's entry found as `file` (state.open_found); false, changing
// nothing, when the list has no such entry.
bool open_found(shell::app_state& state, const std::filesystem::path& file);

// Width in pixels of `chars` characters of the widget's font, as sizes of controls are given.
int char_width(const QWidget* widget, int chars);

}  // namespace velmora::app
