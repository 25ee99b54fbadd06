// The one program-wide state record that every command reads and changes.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/ui/dialogs.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The shell sits below every feature: what it keeps of them is named, never included.
namespace velmora::workbook {
class workbook;
}
namespace velmora::fcs {
struct pixel_filter;
struct pixel_coord;
}  // namespace velmora::fcs
namespace velmora::curves {
struct report_fit;
}
namespace velmora::fitview {
class fit_sets;
}
namespace velmora::figure {
class figure_window;
class view_registry;
}  // namespace velmora::figure
namespace velmora::maps {
struct linked_state;
}  // namespace velmora::maps
namespace velmora::model {
class export_model;
}

namespace velmora::shell {

// The controls of the main window, so that commands read their contents when they run.
struct main_controls {
    QWidget* window = nullptr;
    QPushButton* load_folder_btn = nullptr;
    QPushButton* select_file_btn = nullptr;
    QComboBox* file_box = nullptr;
    QComboBox* sheet_box = nullptr;
    QComboBox* mode_box = nullptr;
    QPushButton* settings_btn = nullptr;
    QPushButton* norm_method_btn = nullptr;
    QPushButton* plot_btn = nullptr;
    QPushButton* plot_prop_btn = nullptr;
    QCheckBox* plot_on_top_var = nullptr;
    QPushButton* clear_btn = nullptr;
    QCheckBox* normalize_var_global = nullptr;
    QPushButton* grid_btn = nullptr;
    QPushButton* grid_3d_btn = nullptr;
    QLineEdit* x_entry = nullptr;
    QLineEdit* y_entry = nullptr;
    QLineEdit* x2_entry = nullptr;
    QLineEdit* y2_entry = nullptr;
    QLineEdit* norm_points_entry = nullptr;
    QLineEdit* anorm_points_entry = nullptr;
    QComboBox* grid_metric_box = nullptr;
    QComboBox* cmap_box = nullptr;
    QCheckBox* lag_limit_var = nullptr;
    QLineEdit* lag_from_entry = nullptr;
    QLineEdit* lag_to_entry = nullptr;
    QLabel* file_status = nullptr;
    QLabel* grid_status = nullptr;
    QPushButton* histogram_btn = nullptr;
    QComboBox* scatter_metric_box = nullptr;
    QPushButton* scatter_btn = nullptr;
    QPushButton* filter_btn = nullptr;
    QPushButton* fit_btn = nullptr;   // fits the loaded export's curves again
    QPushButton* more_btn = nullptr;  // the figures of the export's further sheets
    QPushButton* study_btn = nullptr;
    QPushButton* stack_btn = nullptr;        // an image stack correlated into an export
    QPushButton* save_export_btn = nullptr;  // a computed export written as a workbook
    QLabel* filter_status = nullptr;
    // The last command's failure, named and with its cause, until the next command starts; hidden
    // while there is none. Standard error gets the full report as before.
    QLabel* command_status = nullptr;
};

struct app_state;

// What the command wrapper tells about a failure beyond the error's own text. The shell knows no
// error types of the features; the subsystem that throws richer errors installs these.
struct error_report {
    // Writes "    key: value" lines for what `e` knows (the file, sheet and cell of a workbook
    // error); writes nothing for any other error.
    std::function<void(std::ostream& out, const std::exception& e)> details;
    // The loaded export as the report's last line names it.
    std::function<std::string(const app_state& state)> loaded_name;
    // The cause in a few words for the status bar (a workbook error by its file's name, not its
    // whole path); empty leaves the error's own text.
    std::function<std::string(const std::exception& e)> brief;
};

// One workbook Load Folder found: the name the file list shows and the file it was found as,
// the path as the file system's bytes, which need not be valid UTF-8.
struct found_entry {
    QString name;
    std::filesystem::path path;
    bool operator==(const found_entry&) const = default;
};

// The names of state.found in order, as the file list shows them.
QStringList found_names(const app_state& state);
// The file a name shown in the list stands for when no entry of the list is current: the last
// entry of that name; null when none has it.
const std::filesystem::path* found_path_of(const app_state& state, const QString& name);
// Where `file` stands in state.found, as that path or another name of the same file; -1 if not.
int found_index_of(const app_state& state, const std::filesystem::path& file);

struct app_state {
    // The loaded export, whatever filled it (a workbook Select File read, arrays a source
    // computed): every command reads it through model::model_of. Replacing it lets the old export
    // go, with its workbook if it had one; none until the first load.
    std::shared_ptr<const model::export_model> model;
    // Unset until Plot first creates a figure; a closed window leaves it set with a null pointer.
    std::optional<QPointer<figure::figure_window>> current_fig;
    bool normalize_mode = false;
    // The name of one of curves::norm_methods(), the first of them to begin with; the shell sits
    // below the curves and cannot ask their table.
    QString norm_method = QStringLiteral("Mean");
    double line_width_global = 1.5;
    bool show_legend_global = true;
    QString plot_title_global;
    QString cf_color = QStringLiteral("#ff0000");
    QString fit_color = QStringLiteral("#0000ff");
    // The workbooks Load Folder found, in the file list's order. Two entries may show the same
    // name (a/x.xlsx and b/x.xlsx): each opens its own file.
    std::vector<found_entry> found;
    // The folder Load Folder walked, below which the list's tooltips give each file's path.
    std::filesystem::path found_in;
    // The folders below found_in that Load Folder could not enter, with the system's error
    // number: the list passes over them, a study gives each a row saying why.
    std::vector<std::pair<std::filesystem::path, int>> found_unreadable;

    main_controls ui;
    dialog_seam ask = desktop_dialogs();
    // Opens a workbook of the file list in the main window as Select File does: the one way a
    // drop and a Study row open theirs. Installed by the main window; false when `file` is not
    // in the list, which then changes nothing.
    std::function<bool(const std::filesystem::path& file)> open_found;
    // Makes an export that a source filled (a stack correlated, say) the loaded one, as Select
    // File makes a workbook it read: views, metric lists, the filter and open views follow it.
    // Installed by the main window; throws as Select File does after its read.
    std::function<void(std::shared_ptr<const model::export_model> loaded)> show_export;
    // Select File's read of a workbook file; empty means the reader's own. `progress` takes the
    // fraction done and answers false once the read should stop. Tests put a read here that they
    // hold open.
    std::function<std::unique_ptr<workbook::workbook>(const std::filesystem::path& file,
                                                      const std::function<bool(double)>& progress)>
        read_workbook;
    // The colour-map list's selection reaction, installed by the first heatmap command.
    std::function<void()> cmap_reaction;
    error_report report;
    // What the status bar calls a command (the text of the control that runs it), by the name the
    // command wrapper is given; a name not here is shown as it is.
    std::map<std::string, QString> command_titles;

    // The pixel filter in place; none until the user first puts one in place, which reads as off.
    std::shared_ptr<const fcs::pixel_filter> filter;
    // The pixels picked on a map or in a scatter plot; none until the first pick.
    std::shared_ptr<maps::linked_state> linked;
    // The heatmaps, surfaces, histograms and scatter plots opened so far, so that a pick or a new
    // filter reaches those still open; none until the first opens.
    std::shared_ptr<figure::view_registry> views;
    // The fits run on the loaded export since it was loaded; none until the first run.
    std::shared_ptr<fitview::fit_sets> fits;
    // The fit a fit report of the view whose parameter sheet is `parameter_sheet` draws for
    // `pixel` beside the export's own; null for none. Installed by the first fit.
    std::function<std::shared_ptr<const curves::report_fit>(const model::export_model& m,
                                                            std::string_view parameter_sheet,
                                                            const fcs::pixel_coord& pixel)>
        report_fit;
};

}  // namespace velmora::shell
