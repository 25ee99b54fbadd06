#include "model/ui/loaded_model.h"

#include <stdexcept>
#include <string>

namespace velmora::model {

const export_model& model_of(shell::app_state& state) {
    if (!state.wb) throw std::logic_error("no workbook is loaded");
    if (!state.model || state.model->source() != state.wb) {
        state.model = std::make_shared<const export_model>(state.wb);
    }
    return *state.model;
}

fcs::col_map columns_of(shell::app_state& state) {
    if (!state.wb || !state.wb->has_sheet(fcs::fit_param_sheet)) return {};
    return model_of(state).columns();
}

std::shared_ptr<const fcs::filter_result> filter_result_of(shell::app_state& state) {
    if (!state.filter || !state.filter->in_use() || !state.wb) return nullptr;
    // Said as the commands that read the filter have always said it.
    if (!state.wb->has_sheet(fcs::fit_param_sheet)) {
        throw workbook::workbook_error(state.wb->path().string(), "the workbook has no such sheet",
                                       std::string(fcs::fit_param_sheet));
    }
    return model_of(state).passing(*state.filter);
}

}  // namespace velmora::model
