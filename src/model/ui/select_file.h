// Select File: the listed workbook loaded as an export, its views and parameters offered; and the
// guard of commands that need the export's settings.
#pragma once

#include <QStringList>

#include "model/export_model.h"
#include "shell/ui/app_state.h"

namespace velmora::model {

// The views that Select File offers for `m`: those, and the views of further sheets it holds.
QStringList view_names(const export_model& m);

// Select File: loads the listed workbook; throws when it cannot be read (see run_command). A load
// cancelled in its progress dialog, or no workbook listed under the name shown, changes nothing
// and returns false; true when the workbook was loaded.
bool load_selected_file(shell::app_state& state);

// Makes `loaded` the loaded export, whatever filled it: the view list, the file line and the
// metric list offer its views and parameters, and the export before it goes. Throws for an export
// without "CF - Fit Parameters" once it is loaded, as Select File always has.
void show_loaded(shell::app_state& state, std::shared_ptr<const export_model> loaded);

// After model::require_file: false (after the "Wrong file" box) without an "Experimental
// settings" sheet.
bool require_settings_sheet(shell::app_state& state);

}  // namespace velmora::model
