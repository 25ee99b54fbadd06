#include "workbook/ui/commands.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <memory>

#include "shell/trace.h"
#include "shell/ui/controls.h"
#include "shell/ui/progress.h"
#include "workbook/folder_scan.h"
#include "workbook/sheet_readers.h"
#include "workbook/views.h"
#include "workbook/workbook.h"

namespace velmora::workbook {

QStringList view_names() {
    QStringList names;
    for (const view& v : views()) names << QString::fromUtf8(v.name);
    return names;
}

void load_folder(shell::app_state& state) {
    const QString folder = state.ask.choose_folder(state.ui.window);
    if (folder.isEmpty()) return;
    load_folder_from(state, std::filesystem::path(QFile::encodeName(folder).toStdString()));
}

void load_folder_from(shell::app_state& state, const std::filesystem::path& folder) {
    state.found_files.clear();
    state.file_map.clear();
    for (const found_file& f : scan_folder(folder)) {
        const QString name = QString::fromStdString(display_name(f.name));
        state.found_files.append(name);
        // A name found again maps to its later place. The path stays bytes: a name that is not
        // UTF-8 would not survive a round trip through text.
        state.file_map[name] = f.path;
    }
    update_file_dropdown(state);
}

void update_file_dropdown(shell::app_state& state) {
    QComboBox* box = state.ui.file_box;
    if (state.found_files.isEmpty()) {
        shell::set_entries(box, {QStringLiteral("No files found")});
        shell::set_shown_text(box, QStringLiteral("No files found"));
    } else {
        shell::set_entries(box, state.found_files);
        shell::set_shown_text(box, state.found_files.first());
    }
}

namespace {

std::unique_ptr<workbook> read_workbook_file(const std::filesystem::path& file,
                                             const std::function<void(double)>& progress) {
    return load_workbook(file, progress);
}

}  // namespace

void load_selected_file(shell::app_state& state) {
    const QString name = shell::shown_text(state.ui.file_box);
    const auto found = state.file_map.find(name);
    if (name.isEmpty() || found == state.file_map.end()) {
        state.ask.error(state.ui.window, QStringLiteral("Error"),
                        QStringLiteral("Invalid file selected"));
        return;
    }
    const std::filesystem::path file = found->second;

    // Until the read succeeds the earlier workbook stays loaded and nothing else changes; a
    // cancelled read changes nothing at all. The read owns its result: after Cancel it runs on
    // without this command.
    auto loaded = std::make_shared<std::unique_ptr<workbook>>();
    const auto read = state.read_workbook ? state.read_workbook : read_workbook_file;
    if (!shell::run_with_progress(
            state.ui.window, QStringLiteral("Loading %1").arg(name),
            [loaded, read, file](const shell::report_fn& report) { *loaded = read(file, report); }))
        return;
    state.wb = std::shared_ptr<const workbook>(std::move(*loaded));
    // The model of the workbook replaced holds it: both go now, and the new one's model is made
    // after this step, as commands first ask for it.
    state.model.reset();

    shell::set_entries(state.ui.sheet_box, view_names());
    state.ui.file_status->setText(
        QStringLiteral("File: %1\n")
            .arg(QString::fromStdString(display_name(file.filename().string()))));

    // Throws for a workbook without "CF - Fit Parameters"; what was done above stays done.
    col_map columns = get_fit_param_columns(*state.wb);
    QStringList names;
    names.reserve(static_cast<qsizetype>(columns.size()));
    for (const auto& [column_name, index] : columns) names << QString::fromStdString(column_name);
    shell::set_entries(state.ui.grid_metric_box, names);
    if (!names.isEmpty()) shell::set_shown_text(state.ui.grid_metric_box, names.first());
    state.col_map = std::move(columns);

    shell::trace("Checking: " + file.string());
}

}  // namespace velmora::workbook
