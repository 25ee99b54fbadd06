// The model of the loaded workbook, kept in the program state beside it.
#pragma once

#include <memory>

#include "fcs/pixel_filter.h"
#include "model/export_model.h"
#include "shell/ui/app_state.h"

namespace velmora::model {

// The model of state.wb, which must be set: the one kept while it belongs to that workbook, else
// a new one, kept from then on.
const export_model& model_of(shell::app_state& state);

// The loaded export's fit-parameter header (its model's CF columns): the names the metric lists
// offer first. Empty with nothing loaded or without "CF - Fit Parameters".
fcs::col_map columns_of(shell::app_state& state);

// The pixels passing the filter in use over the loaded workbook, with its header naming the
// parameters; null while the filter is off or nothing is loaded. Counted once per
// filter and workbook.
std::shared_ptr<const fcs::filter_result> filter_result_of(shell::app_state& state);

}  // namespace velmora::model
