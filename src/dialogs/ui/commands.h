#pragma once

#include "shell/ui/app_state.h"

class QWidget;

namespace velmora::dialogs {

// The Settings button: a new window showing the "Experimental settings" sheet as a table.
void show_experimental_settings(shell::app_state& state);

// The Plot Prop. button: a new editor for title, legend, line width and curve colours.
void open_plot_properties(shell::app_state& state);

// The editor's colour buttons. `parent` carries the colour chooser; the main window when null.
void pick_cf_color(shell::app_state& state, QWidget* parent = nullptr);
void pick_fit_color(shell::app_state& state, QWidget* parent = nullptr);

}  // namespace velmora::dialogs
