// The Histogram and Scatter buttons.
#pragma once

#include "shell/ui/app_state.h"

namespace velmora::param_views {

// The Histogram button: a new histogram of the metric list's parameter over the valid pixels.
void open_histogram(shell::app_state& state);

// The Scatter button: the metric list's parameter up, the second metric list's across.
void open_scatter(shell::app_state& state);

}  // namespace velmora::param_views
