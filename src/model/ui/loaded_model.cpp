/*
 * Gives commands their access to the export held in the program state. Each function looks at the
 * state's model at the moment of the call, so a newly loaded export is picked up without any
 * registration. An absent model is answered according to the caller's need: an exception, a
 * message box, an empty map, a null pointer or the word "none".
 */
#include "model/ui/loaded_model.h"

#include <stdexcept>
#include <string>

namespace velmora::model {

const export_model& model_of(shell::app_state& state) {
    if (!state.model) throw std::logic_error("no workbook is loaded");
    return *state.model;
}

bool require_file(shell::app_state& state) {
    if (!state.model) {
        state.ask.warning(state.ui.window, QStringLiteral("Missing file"),
                          QStringLiteral("Load an Excel file to continue."));
        return false;
    }
    if (!state.model->has_sheets()) {
        state.ask.error(state.ui.window, QStringLiteral("Error"),
                        QStringLiteral("Excel file has no sheets."));
        return false;
    }
    return true;
}

fcs::col_map columns_of(shell::app_state& state) {
    // The group is tested first because asking a model without "CF - Fit Parameters" for its
    // columns throws.
    if (!state.model || !state.model->has_group(group::cf)) return {};
    return state.model->columns();
}

std::shared_ptr<const fcs::filter_result> filter_result_of(shell::app_state& state) {
    if (!state.filter || !state.filter->in_use() || !state.model) return nullptr;
    // Said as the commands that read the filter have always said it.
    if (!state.model->has_pixels()) {
        throw workbook::workbook_error(state.model->path().string(),
                                       "the workbook has no such sheet",
                                       std::string(fcs::fit_param_sheet));
    }
    return state.model->passing(*state.filter);
}

void install_loaded_name(shell::app_state& state) {
    // The state comes in as an argument rather than a capture, so the name is that of the export
    // loaded when the report is written.
    state.report.loaded_name = [](const shell::app_state& s) {
        return s.model ? s.model->path().string() : std::string("none");
    };
}

}  // namespace velmora::model
