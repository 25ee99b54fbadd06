// The Fit button: the export's curves fitted again from the Fit dialog, each run a fit set of the
// loaded export, offered wherever a fit parameter is.
#pragma once

#include <string>

#include "fitview/fit_form.h"
#include "shell/ui/app_state.h"

namespace velmora::fitview {

class fit_dialog;

// Opens the Fit dialog over the loaded export, in place of one opened before.
void open_fit(shell::app_state& state);

// Fits the loaded export as `form` asks on every usable CPU, under the progress dialog: the fit
// set joins the export's model and the metric lists. Cancel keeps the pixels done as a set, unless
// none was. Throws fit::fit_error for a request no pixel can use.
void run_fit(shell::app_state& state, const fit_form& form);

// Fits the mean curve of the pixels `form` chooses (SD / sqrt(n) of their curves as its SD) and
// returns what the dialog shows of it (average_text). Throws fit::fit_error where no chosen pixel
// has a whole curve or the request cannot be fitted.
std::string fit_average(shell::app_state& state, const fit_form& form);

// The open Fit dialog, or null.
fit_dialog* open_fit_dialog(const shell::app_state& state);

}  // namespace velmora::fitview
