#include "model/ui/select_file.h"

#include <QComboBox>
#include <QLabel>
#include <algorithm>
#include <memory>

#include "fcs/sheet_readers.h"
#include "fcs/views.h"
#include "model/ui/loaded_model.h"
#include "shell/trace.h"
#include "shell/ui/controls.h"
#include "shell/ui/progress.h"
#include "workbook/folder_scan.h"
#include "workbook/ui/commands.h"
#include "workbook/ui/guards.h"
#include "workbook/workbook.h"

namespace velmora::model {

QStringList view_names(const export_model& m) {
    QStringList names;
    const auto has = [&](std::string_view sheet) { return m.has_sheet(sheet); };
    for (const fcs::view& v : fcs::views()) {
        // An export computed here (a correlated stack) offers only the views it can draw: it
        // has no fit functions or residuals of its own, and listing them anyway would only lead
        // to "no such sheet".
        if (m.from_arrays() ? fcs::drawable_when_computed(v, has) : fcs::listed(v, has))
            names << QString::fromUtf8(v.name);
    }
    return names;
}

bool load_selected_file(shell::app_state& state) {
    const QString name = shell::shown_text(state.ui.file_box);
    const std::optional<std::filesystem::path> listed = workbook::listed_file(state);
    if (!listed) {
        state.ask.error(state.ui.window, QStringLiteral("Error"),
                        QStringLiteral("Invalid file selected"));
        return false;
    }
    const std::filesystem::path file = *listed;

    // Until the read succeeds the earlier workbook stays loaded and nothing else changes; a
    // cancelled read changes nothing at all. Cancel stops the read; the read owns its result all
    // the same, since a read that blocks runs on without this command.
    // The export enters the reader as every other caller's does, through load_export with the
    // parts it needs: here every sheet, for the views. A test's reader stands in for the file.
    auto loaded = std::make_shared<std::shared_ptr<const export_model>>();
    const auto read = state.read_workbook;
    if (!shell::run_with_progress(
            state.ui.window, QStringLiteral("Loading %1").arg(name),
            [loaded, read, file](const shell::report_fn& report) {
                if (read) {
                    *loaded = std::make_shared<const export_model>(
                        std::shared_ptr<const workbook::workbook>(read(file, report)));
                    return;
                }
                parts whole;
                whole.whole = true;
                *loaded = load_export(file, whole, report);
            }))
        return false;
    show_loaded(state, std::move(*loaded));
    shell::trace("Checking: " + file.string());
    return true;
}

void show_loaded(shell::app_state& state, std::shared_ptr<const export_model> loaded) {
    // The export replaced goes now, with the workbook behind it.
    state.model = std::move(loaded);
    const export_model& m = *state.model;

    shell::set_entries(state.ui.sheet_box, view_names(m));
    state.ui.file_status->setText(
        QStringLiteral("File: %1\n")
            .arg(QString::fromStdString(workbook::display_name(m.path().filename().string()))));

    // Throws for an export without "CF - Fit Parameters"; what was done above stays done.
    const fcs::col_map& columns = m.columns();
    QStringList names;
    names.reserve(static_cast<qsizetype>(columns.size()));
    for (const auto& [column_name, index] : columns) names << QString::fromStdString(column_name);
    shell::set_entries(state.ui.grid_metric_box, names);
    if (!names.isEmpty()) shell::set_shown_text(state.ui.grid_metric_box, names.first());
}

bool require_settings_sheet(shell::app_state& state) {
    // Callers run require_file first; without a workbook there is no sheet to look for.
    if (!state.model) return model::require_file(state);
    if (!state.model->has_settings()) {
        state.ask.error(state.ui.window, QStringLiteral("Error"), QStringLiteral("Wrong file"));
        return false;
    }
    return true;
}

}  // namespace velmora::model
