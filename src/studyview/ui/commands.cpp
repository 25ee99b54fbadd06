#include "studyview/ui/commands.h"

#include <QPointer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "figure/ui/view_registry.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "shell/ui/progress.h"
#include "studyview/ui/study_window.h"
#include "workbook/folder_scan.h"
#include "workbook/ui/commands.h"

namespace velmora::studyview {

namespace {

QPointer<study_window> last_window;

// What the background read hands back. It may outlive the command (a read that the file system
// holds is abandoned), so the read owns it through a shared pointer.
struct read_result {
    std::mutex mutex;
    bool finished = false;
    std::vector<batch::study_entry> entries;
    // The workbooks the read found, once it has reported one.
    std::atomic<std::size_t> total{0};
};

// Loads `file` in the main window as Select File does, by its place in the file list.
void load_in_main_window(shell::app_state& state, const std::filesystem::path& file) {
    if (state.open_found && state.open_found(file)) return;
    state.ask.error(state.ui.window, QStringLiteral("Error"),
                    QStringLiteral("%1 is no longer in the file list")
                        .arg(QString::fromStdString(workbook::display_name(file.string()))));
}

// The rows of a study read in the background with the progress dialog, and how much of the
// folder they are; none when a read that did not stop in time has nothing to show.
struct study_read_outcome {
    std::vector<batch::study_entry> entries;
    study_extent extent;
};

std::optional<study_read_outcome> read_in_background(shell::app_state& state,
                                                     const batch::study_files& found,
                                                     const batch::study_options& options,
                                                     const QString& label) {
    auto result = std::make_shared<read_result>();
    const study_reader read = study_read();
    const bool whole = shell::run_with_progress(
        state.ui.window, label,
        [result, read, found, options = options](const shell::report_fn& report) mutable {
            options.keep_going = [report] { return report(-1.0); };
            options.progress = [report, result](std::size_t done, std::size_t count,
                                                const std::string&) {
                result->total = count;
                report(static_cast<double>(done + 1) / static_cast<double>(count));
            };
            std::vector<batch::study_entry> entries = read(found, options);
            const std::lock_guard lock(result->mutex);
            result->entries = std::move(entries);
            result->finished = true;
        });
    // Cancelled, the read has stopped and handed back the rows it read to the end; a read that
    // did not stop in time has nothing to show.
    study_read_outcome out;
    {
        const std::lock_guard lock(result->mutex);
        if (!result->finished) return std::nullopt;
        out.entries = std::move(result->entries);
    }
    // A study cancelled before its first workbook was done counts the folder as it was found.
    out.extent = {out.entries.size(), out.entries.size()};
    if (!whole) {
        const std::size_t listed = result->total ? result->total.load() : found.files.size();
        out.extent.total = std::max(listed, out.entries.size());
    }
    return out;
}

// Fit all: the window's workbooks read again with their curves, each fitted before it is
// summarised, and the window shown over them.
void fit_workbooks(shell::app_state& state, study_window& window,
                   const batch::export_fit_options& fit) {
    batch::study_options options;
    options.keep_models = true;
    options.fit = fit;
    if (state.filter) options.filter = *state.filter;
    const batch::study_files& found = *window.source;
    const QString name = QString::fromStdString(workbook::display_name(found.folder.string()));
    std::optional<study_read_outcome> read = read_in_background(
        state, found, options, QStringLiteral("Fitting the workbooks below %1").arg(name));
    if (!read) return;
    const std::size_t fitted = read->entries.size();
    window.show_items(items_of(std::move(read->entries), found.folder, &options), read->extent);
    shell::trace("STUDY FIT: " + std::to_string(fitted) + " workbooks");
}

}  // namespace

study_reader& study_read() {
    static study_reader reader = [](const batch::study_files& found,
                                    const batch::study_options& options) {
        return batch::study_rows(found, options);
    };
    return reader;
}

study_window* last_study_window() { return last_window; }

void open_study(shell::app_state& state) {
    // As Select File on a list without workbooks.
    if (state.found.empty()) {
        state.ask.error(state.ui.window, QStringLiteral("Error"),
                        QStringLiteral("Invalid file selected"));
        return;
    }
    const std::filesystem::path folder = state.found_in;
    // The list Load Folder made, as it made it: the study reads what the window lists.
    batch::study_files found{folder, {}, {}};
    for (const shell::found_entry& f : state.found)
        found.files.push_back({f.path.filename().string(), f.path});
    for (const auto& [path, error] : state.found_unreadable)
        found.unreadable.push_back({path, error});
    batch::study_options options;
    options.keep_models = true;
    if (state.filter) options.filter = *state.filter;

    const QString name = QString::fromStdString(workbook::display_name(folder.string()));
    std::optional<study_read_outcome> read = read_in_background(
        state, found, options, QStringLiteral("Reading the workbooks below %1").arg(name));
    if (!read) return;
    std::vector<batch::study_entry>& entries = read->entries;
    const study_extent extent = read->extent;
    auto* window = new study_window(state, folder, items_of(std::move(entries), folder, &options),
                                    state.ui.window);
    window->set_extent(extent);
    shell::app_state* s = &state;
    window->open_workbook = [s](const std::filesystem::path& file) {
        load_in_main_window(*s, file);
    };
    window->source = std::make_shared<const batch::study_files>(std::move(found));
    window->fit_all = [s, window](const batch::export_fit_options& fit) {
        fit_workbooks(*s, *window, fit);
    };
    // The table follows the main window's filter as it changes, whichever workbook is loaded.
    // A window closed is only hidden until it goes: it does not summarise again meanwhile.
    figure::views_of(state).follow_filter(window, [window](const fcs::pixel_filter&) {
        if (!window->isHidden()) window->refresh();
    });
    last_window = window;
    window->show();
    const auto rows = rows_of(window->items());
    shell::trace(study::study_trace(rows.size(), condition_count(rows)));
}

}  // namespace velmora::studyview
