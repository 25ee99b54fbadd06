// The loaded export, kept in the program state: the one door every command reads it through.
#pragma once

#include <memory>

#include "fcs/pixel_filter.h"
#include "model/export_model.h"
#include "shell/ui/app_state.h"

namespace velmora::model {

// The loaded export (state.model), which must be set: commands ask require_file first.
const export_model& model_of(shell::app_state& state);

// The guard of commands that read the export: false (after its message box) with nothing loaded
// or an export that holds no sheet at all.
bool require_file(shell::app_state& state);

// The loaded export's fit-parameter header (its model's CF columns): the names the metric lists
// offer first. Empty with nothing loaded or without "CF - Fit Parameters".
fcs::col_map columns_of(shell::app_state& state);

// The pixels passing the filter in use over the loaded export, with its header naming the
// parameters; null while the filter is off or nothing is loaded. Counted once per
// filter and export.
std::shared_ptr<const fcs::filter_result> filter_result_of(shell::app_state& state);

// Lets the command wrapper's report name the loaded export's file.
void install_loaded_name(shell::app_state& state);

}  // namespace velmora::model
