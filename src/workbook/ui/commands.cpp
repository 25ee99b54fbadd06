#include "workbook/ui/commands.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>

#include "shell/trace.h"
#include "shell/ui/controls.h"
#include "workbook/folder_scan.h"
#include "workbook/workbook.h"

namespace velmora::workbook {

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

}  // namespace velmora::workbook
