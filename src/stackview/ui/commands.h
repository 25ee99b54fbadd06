// The Stack button: an image stack chosen, its settings asked in the Stack dialog, correlated in
// the background, and the result made the loaded export.
#pragma once

#include "shell/ui/app_state.h"

namespace velmora::stackview {

class stack_dialog;

// Asks for a TIFF stack through the dialog seam and opens the Stack dialog over it. Throws the
// stack reader's error for a file that is not a stack.
void open_stack(shell::app_state& state);

// Correlate of `dialog`: reads its fields once, correlates on every usable CPU under a progress
// dialog with Cancel, and makes the result the loaded export, writing "CORRELATED: ...". A field
// that does not read, or a stack the correlator refuses, throws before anything changes; Cancel
// changes nothing.
void correlate_stack(shell::app_state& state, stack_dialog& dialog);

// Save Workbook: the loaded export, made from arrays (a correlated stack), written as a workbook
// in the exports' layout to a file the seam asks for, with each group's fit set (the one a fit
// report shows, else the group's last) as its fit-parameter sheet. An export read from a file is
// that file already: said, nothing written. Throws the writer's error naming the file.
void save_export(shell::app_state& state);

// The Stack dialog last opened, while it is open; for tests.
stack_dialog* last_stack_dialog();

}  // namespace velmora::stackview
