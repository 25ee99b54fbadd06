// The correlation figure's commands: Plot, Clear, the Normalize check box and the Norm button.
#pragma once

#include <span>

#include "curves/lag_window.h"
#include "curves/normalize.h"
#include "curves/plot_request.h"
#include "shell/ui/app_state.h"

namespace velmora::curves {

// The Plot button: reads the request from the main window and plots it.
void plot(shell::app_state& state);

// Plots `request` into the correlation figure: the guards, the lag window, the figure (new, or
// reused and cleared unless the request overlays), each sheet of the view drawn in the request's
// mode, then the title, axes, legend and line widths.
void plot(shell::app_state& state, const plot_request& request);

// What the main window's controls and the normalisation settings ask Plot to draw. A control the
// window lacks reads as empty or unchecked.
plot_request read_plot_request(const shell::app_state& state);

void clear_plot(shell::app_state& state);
void toggle_normalize(shell::app_state& state);
void toggle_norm_method(shell::app_state& state);

// The Norm button's text for a method name.
QString norm_button_text(const QString& method);

// The heading of the lag-time column in a correlation figure's exported data.
inline constexpr const char* lag_heading = "tau [s]";

// The correlation figure's read-out of the point under the cursor: "tau=… G=…".
QString correlation_readout(double tau, double g);

// The lag window of the request over the lag axis.
lag_window _lag_window_indices(const plot_request& request, std::span<const double> x_vals);

// The two point counts of normalisation, from "N Points" and the tail-count field.
norm_counts _norm_points(const shell::app_state& state);

}  // namespace velmora::curves
