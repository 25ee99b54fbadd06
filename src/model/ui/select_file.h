// Select File: the listed workbook loaded as an export, its views and parameters offered; and the
// guard of commands that need the export's settings.
#pragma once

#include <QStringList>

#include "shell/ui/app_state.h"
#include "workbook/workbook.h"

namespace velmora::model {

// The views that Select File offers for `wb`: those, and the views of further sheets it holds.
QStringList view_names(const workbook::workbook& wb);

// Select File: loads the listed workbook; throws when it cannot be read (see run_command). A load
// cancelled in its progress dialog, or no workbook listed under the name shown, changes nothing
// and returns false; true when the workbook was loaded.
bool load_selected_file(shell::app_state& state);

// After workbook::require_file: false (after the "Wrong file" box) without an "Experimental
// settings" sheet.
bool require_settings_sheet(shell::app_state& state);

}  // namespace velmora::model
