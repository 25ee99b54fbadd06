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
    for (const view& v : views()) {
        if (!v.only_when_present) names << QString::fromUtf8(v.name);
    }
    return names;
}

QStringList view_names(const workbook& wb) {
    QStringList names;
    for (const view& v : views()) {
        if (listed(v, [&](std::string_view sheet) { return wb.has_sheet(sheet); }))
            names << QString::fromUtf8(v.name);
    }
    return names;
}

void load_folder(shell::app_state& state) {
    const QString folder = state.ask.choose_folder(state.ui.window);
    if (folder.isEmpty()) return;
    load_folder_from(state, std::filesystem::path(QFile::encodeName(folder).toStdString()));
}

void load_folder_from(shell::app_state& state, const std::filesystem::path& folder) {
    state.found.clear();
    state.found_unreadable.clear();
    state.found_in = folder;
    std::vector<unreadable_folder> unreadable;
    // The path stays bytes: a name that is not UTF-8 would not survive a round trip through text.
    for (const found_file& f : scan_folder(folder, unreadable)) {
        state.found.push_back({QString::fromStdString(display_name(f.name)), f.path});
    }
    for (const unreadable_folder& u : unreadable)
        state.found_unreadable.emplace_back(u.path, u.error);
    update_file_dropdown(state);
}

void update_file_dropdown(shell::app_state& state) {
    QComboBox* box = state.ui.file_box;
    if (state.found.empty()) {
        shell::set_entries(box, {QStringLiteral("No files found")});
        shell::set_shown_text(box, QStringLiteral("No files found"));
        return;
    }
    shell::set_entries(box, shell::found_names(state));
    shell::set_shown_index(box, 0);
    // Names alike (a/x.xlsx and b/x.xlsx) are told apart by where they lie below the folder.
    for (int i = 0; i < box->count() && i < static_cast<int>(state.found.size()); ++i) {
        const std::filesystem::path& file = state.found[static_cast<std::size_t>(i)].path;
        const std::filesystem::path below = file.lexically_relative(state.found_in);
        const std::filesystem::path shown = below.empty() ? file : below;
        box->setItemData(i, QString::fromStdString(display_name(shown.string())), Qt::ToolTipRole);
    }
}

std::optional<std::filesystem::path> listed_file(const shell::app_state& state) {
    const QComboBox* box = state.ui.file_box;
    const QString name = shell::shown_text(box);
    if (name.isEmpty()) return std::nullopt;
    // The entry shown opens the file it was found as, whichever other entry shows the same name.
    const int index = box->currentIndex();
    if (index >= 0 && static_cast<std::size_t>(index) < state.found.size() &&
        state.found[static_cast<std::size_t>(index)].name == name) {
        return state.found[static_cast<std::size_t>(index)].path;
    }
    const std::filesystem::path* found = shell::found_path_of(state, name);
    if (!found) return std::nullopt;
    return *found;
}

namespace {

std::unique_ptr<workbook> read_workbook_file(const std::filesystem::path& file,
                                             const std::function<bool(double)>& progress) {
    load_options options;
    options.progress = progress;
    return load_workbook(file, options);
}

}  // namespace

bool load_selected_file(shell::app_state& state) {
    const QString name = shell::shown_text(state.ui.file_box);
    const std::optional<std::filesystem::path> listed = listed_file(state);
    if (!listed) {
        state.ask.error(state.ui.window, QStringLiteral("Error"),
                        QStringLiteral("Invalid file selected"));
        return false;
    }
    const std::filesystem::path file = *listed;

    // Until the read succeeds the earlier workbook stays loaded and nothing else changes; a
    // cancelled read changes nothing at all. Cancel stops the read; the read owns its result all
    // the same, since a read that blocks runs on without this command.
    auto loaded = std::make_shared<std::unique_ptr<workbook>>();
    const auto read = state.read_workbook ? state.read_workbook : read_workbook_file;
    if (!shell::run_with_progress(
            state.ui.window, QStringLiteral("Loading %1").arg(name),
            [loaded, read, file](const shell::report_fn& report) { *loaded = read(file, report); }))
        return false;
    state.wb = std::shared_ptr<const workbook>(std::move(*loaded));
    // The model of the workbook replaced holds it: both go now, and the new one's model is made
    // after this step, as commands first ask for it.
    state.model.reset();

    shell::set_entries(state.ui.sheet_box, view_names(*state.wb));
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
    return true;
}

}  // namespace velmora::workbook
