// The Study window: one row per workbook of the loaded folder, the chosen parameter summarised
// over each workbook's passing pixels, conditions by folder or by a rule, and the buttons that
// compare them.
#pragma once

#include <QComboBox>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "batch/export_fit.h"
#include "batch/study_rows.h"
#include "figure/ui/figure_window.h"
#include "shell/ui/app_state.h"
#include "studyview/study_data.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace velmora::studyview {

// A drop-down list that a screen reader names by its role (its accessible name), with the shown
// entry as its value.
class role_combo : public QComboBox {
    Q_OBJECT
public:
    explicit role_combo(QWidget* parent = nullptr);
};

// The table's columns, in order.
enum class column : int {
    include,
    path,
    condition,
    pixels,
    valid,
    passing,
    mean,
    median,
    sd,
    iqr,
    tau0,
    slope,
    error,
};
inline constexpr int column_count = static_cast<int>(column::error) + 1;

class study_window : public QWidget {
    Q_OBJECT
public:
    study_window(shell::app_state& state, const std::filesystem::path& folder,
                 std::vector<study_item> items, QWidget* parent = nullptr);

    QTableWidget* table() const { return table_; }
    QComboBox* parameter_box() const { return parameter_box_; }
    const std::vector<study_item>& items() const { return *items_; }
    // The item a table row shows, whatever the sorting.
    std::size_t item_of_row(int row) const;
    QString parameter() const;
    // How much of the folder the study read; a partial study says so here and in every figure.
    void set_extent(const study_extent& extent);
    const study_extent& extent() const { return extent_; }

    // Summarises the chooser's parameter again, under the main window's filter as it is now.
    void refresh();
    void apply_rule();
    figure::figure_window* open_compare();
    figure::figure_window* open_ecdf();
    figure::figure_window* open_maps();
    std::vector<figure::figure_window*> open_laws();
    void export_data();
    // Loads the workbook of table row `row` in the main window, as Select File would.
    void open_row(int row);

    // The file chooser of Export Data: the state's dialog seam until a test puts its own here.
    std::function<figure::save_choice(QWidget* parent, const QString& filters)> choose_data_file;
    // Loads a workbook in the main window; set by the command that opens the window.
    std::function<void(const std::filesystem::path& file)> open_workbook;
    // The workbooks the study read, as found, and Fit all's reading of them again with each
    // one's curves fitted first (in the background with the progress dialog and Cancel); both
    // set by the command that opens the window.
    std::shared_ptr<const batch::study_files> source;
    std::function<void(const batch::export_fit_options& fit)> fit_all;

    QLineEdit* fit_text() const { return fit_text_; }
    // Fit all: the fit options' text read into a request (batch::parse_fit_text, whose error
    // the command wrapper shows) and handed to fit_all.
    void fit_workbooks();
    // The window over other items of the same workbooks (Fit all's): their parameters offered,
    // the chooser kept on its parameter or moved to the fit's own of that name ("D" to
    // "Fit 1: D"), and summarised again under the main window's filter.
    void show_items(std::vector<study_item> items, const study_extent& extent);

private:
    void fill();
    // The chooser's entries: every parameter the items offer, `chosen` shown where offered.
    void fill_parameters(const QString& chosen);
    void item_changed(int row, int col);
    // The rows selected in the table, as items; all compared ones when none is.
    std::vector<std::size_t> chosen_items() const;
    // A copy for a figure, which keeps it whatever happens here later.
    std::shared_ptr<const std::vector<study_item>> snapshot() const;
    // A figure made from this study, marked when the study is partial.
    figure::figure_window* made(figure::figure_window* figure) const;

    shell::app_state& state_;
    std::shared_ptr<std::vector<study_item>> items_;
    QTableWidget* table_ = nullptr;
    QComboBox* parameter_box_ = nullptr;
    QComboBox* rule_box_ = nullptr;
    QLineEdit* rule_text_ = nullptr;
    QSpinBox* rule_part_ = nullptr;
    QLineEdit* fit_text_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* partial_ = nullptr;
    QString title_;
    study_extent extent_;
    bool filling_ = false;
};

}  // namespace velmora::studyview
