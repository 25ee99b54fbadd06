/*
 * Builds and runs the window that lists a study's workbooks as table rows and opens figures, fits
 * and exports from them. The vector behind items_ is the shared state: refresh() writes summaries
 * into it under the current filter, fill() redraws the table from it, and an edited cell is
 * written back to it before a queued fill(). Table rows and item indices part ways once the user
 * sorts, so a row is turned into an item through item_of_row(). Figures get a snapshot, so later
 * edits do not reach them. User actions run through shell::run_command under names registered when
 * the window is built.
 */
#include "studyview/ui/study_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "batch/fit_text.h"
#include "fcs/export_names.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "studyview/ui/study_figures.h"
#include "workbook/folder_scan.h"

namespace velmora::studyview {

namespace {

// Holds the item's index in items_, on the Use cell only; item_of_row() reads it back from there.
constexpr int item_role = Qt::UserRole;
constexpr int sort_role = Qt::UserRole + 1;
const QColor error_colour(0xa0, 0x00, 0x00);

QString number_qtext(double v) { return QString::fromStdString(number_text(v)); }

// Sorts by the number it holds, a cell without one last whichever way.
class number_item : public QTableWidgetItem {
public:
    // Takes both the shown text and the sort value from the same number; the other constructor
    // lets a caller show the number in a different form.
    explicit number_item(double v) : number_item(v, number_qtext(v)) {}
    number_item(double v, const QString& text) : QTableWidgetItem(text) {
        // The value is kept apart from the text, so sorting does not depend on how the number was
        // written or rounded for display.
        setData(sort_role, v);
        setFlags(flags() & ~Qt::ItemIsEditable);
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const double a = data(sort_role).toDouble(), b = other.data(sort_role).toDouble();
        // Plain comparison with NaN is false both ways and would break the ordering a sort relies
        // on. Here a number is less than NaN (3 against NaN gives true, NaN against 3 gives
        // false), and two NaNs count as equal.
        if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
        return a < b;
    }
};

// Sorts as the study orders its workbooks: "cell 2" before "cell 10".
class path_item : public QTableWidgetItem {
public:
    // The cell shows the display form while path_ keeps the path as given, and the comparison uses
    // the latter.
    explicit path_item(const std::string& path)
        : QTableWidgetItem(QString::fromStdString(workbook::display_name(path))), path_(path) {
        setFlags(flags() & ~Qt::ItemIsEditable);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        // A cell of another type has no path to compare, so the base class's comparison by text
        // takes over.
        const auto* o = dynamic_cast<const path_item*>(&other);
        return o ? study::natural_less(path_, o->path_) : QTableWidgetItem::operator<(other);
    }

private:
    std::string path_;
};

// Cells are read-only unless the caller asks otherwise, which fill() does for the Condition column
// alone. The caller owns the item until setItem() hands it to the table.
QTableWidgetItem* text_item(const std::string& text, bool editable = false) {
    auto* item = new QTableWidgetItem(QString::fromStdString(workbook::display_name(text)));
    if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Alt+`key` presses it. As in the main window the letter is not marked in the text, which is the
// program's own, so the tooltip names the key.
QPushButton* button(QWidget* parent, const char* name, const QString& text, const QString& tip,
                    Qt::Key key) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(text);
    const QKeySequence keys(Qt::ALT | key);
    b->setShortcut(keys);
    b->setToolTip(tip + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                  QStringLiteral(")"));
    b->setAutoDefault(false);
    return b;
}

// A label with an Alt key that takes its field's focus.
QLabel* label_for(QWidget* field, const QString& text) {
    // The label becomes a sibling of its field, so the field must already have its parent when
    // this is called.
    auto* label = new QLabel(text, field->parentWidget());
    label->setBuddy(field);
    return label;
}

// The commands of the window's buttons by the name the command wrapper gets, with what the main
// window's status line calls them.
constexpr const char* rule_command = "study_rule";
constexpr const char* compare_command = "study_compare";
constexpr const char* ecdf_command = "study_ecdf";
constexpr const char* maps_command = "study_maps";
constexpr const char* law_command = "study_law";
constexpr const char* export_command = "study_export";
constexpr const char* refresh_command = "study_refresh";
constexpr const char* open_row_command = "study_open_row";
constexpr const char* fit_command = "study_fit";

// Adds the titles to the shared application state. try_emplace leaves an entry that is already
// there, so opening another Study window changes nothing.
void name_commands(shell::app_state& state) {
    const std::pair<const char*, const char*> titles[] = {
        {rule_command, "Condition rule"}, {compare_command, "Compare"},
        {ecdf_command, "ECDF"},           {maps_command, "Maps"},
        {law_command, "Diffusion Law"},   {export_command, "Export Data"},
        {refresh_command, "Refresh"},     {open_row_command, "Open workbook"},
        {fit_command, "Fit all"}};
    for (const auto& [name, title] : titles)
        state.command_titles.try_emplace(name, QString::fromUtf8(title));
}

}  // namespace

// What a screen reader says of the window's drop-down lists: their role ("Parameter") as the
// name, as every other control has it, and the entry shown as the value. Qt's own interface names
// a list on Linux by its entry, so that a reader hears "D" and never what it chooses.
class role_combo_accessible : public QAccessibleWidget {
public:
    explicit role_combo_accessible(QComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override {
        // The cast holds because the constructor accepts nothing but a QComboBox.
        const auto* box = static_cast<const QComboBox*>(widget());
        if (t == QAccessible::Name) return box->accessibleName();
        if (t == QAccessible::Value) return box->currentText();
        return QAccessibleWidget::text(t);
    }
};

// The first box constructed installs the accessibility factory for the whole process; the
// function-local static keeps later boxes from installing it again.
role_combo::role_combo(QWidget* parent) : QComboBox(parent) {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& key, QObject* object) {
            auto* box = qobject_cast<role_combo*>(object);
            // Qt offers a factory the class names of an object's inheritance chain in turn. Only
            // this class's own name is answered, and a null result lets Qt go on to its other
            // factories for any other widget.
            return box && key == QLatin1String(role_combo::staticMetaObject.className())
                       ? static_cast<QAccessibleInterface*>(new role_combo_accessible(box))
                       : nullptr;
        });
        return true;
    }();
    (void)installed;
    // The shown entry changes the value a screen reader reads.
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        // Carries the same text that role_combo_accessible gives as the value, so the event and a
        // later query agree.
        QAccessibleValueChangeEvent event(this, currentText());
        QAccessible::updateAccessibility(&event);
    });
}

// Takes over the items and builds the controls before connecting them, so that filling the boxes
// and setting defaults starts no command. The closing refresh() then computes the first summaries
// and draws the first rows.
study_window::study_window(shell::app_state& state, const std::filesystem::path& folder,
                           std::vector<study_item> items, QWidget* parent)
    : QWidget(parent, Qt::Window),
      state_(state),
      items_(std::make_shared<std::vector<study_item>>(std::move(items))) {
    // Closing the window deletes it along with its child widgets, so a pointer kept elsewhere does
    // not outlive the close.
    setAttribute(Qt::WA_DeleteOnClose);
    std::filesystem::path name = folder.filename();
    // A path ending in a separator has an empty file name: for "data/run1/" the parent path is
    // "data/run1", whose file name "run1" is the one wanted.
    if (name.empty()) name = folder.parent_path().filename();
    const QString title =
        QStringLiteral("Study - ") + QString::fromStdString(workbook::display_name(name.string()));
    setObjectName(QStringLiteral("study_window"));
    setWindowTitle(title);
    setAccessibleName(title);
    // Kept without any suffix, so set_extent() can add or drop "(partial)" repeatedly without the
    // marks piling up.
    title_ = title;
    // Adapts the application's save dialog to the figure code's result type and fixes its caption.
    // The dialog function is copied here, so replacing the one in state later does not affect this
    // window.
    choose_data_file = [choose = state.ask.choose_save_file](QWidget* parent,
                                                             const QString& filters) {
        const shell::file_choice chosen = choose(parent, QStringLiteral("Export Data"), filters);
        return figure::save_choice{chosen.path, chosen.filter};
    };
    name_commands(state);
    resize(960, 520);

    auto* layout = new QVBoxLayout(this);
    // Stays hidden until set_extent() reports a partial study.
    partial_ = new QLabel(this);
    partial_->setObjectName(QStringLiteral("study_partial"));
    partial_->setTextFormat(Qt::PlainText);
    partial_->setStyleSheet(QStringLiteral("color: #a00000; font-weight: bold"));
    partial_->hide();
    layout->addWidget(partial_);
    auto* top = new QHBoxLayout;
    layout->addLayout(top);
    parameter_box_ = new role_combo(this);
    parameter_box_->setObjectName(QStringLiteral("study_parameter_box"));
    parameter_box_->setAccessibleName(QStringLiteral("Parameter"));
    parameter_box_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* parameter_label = label_for(parameter_box_, QStringLiteral("Parameter"));
    // D first where the workbooks have it: the parameter a study of diffusion asks for first.
    fill_parameters(QStringLiteral("D"));
    top->addWidget(parameter_label);
    top->addWidget(parameter_box_);
    top->addSpacing(16);

    rule_box_ = new role_combo(this);
    rule_box_->setObjectName(QStringLiteral("study_rule_box"));
    rule_box_->setAccessibleName(QStringLiteral("Condition rule"));
    // Each entry carries its source's enum value as data, and apply_rule() reads that rather than
    // the entry's position, so the order of the list can change freely. The name is passed with
    // its length and needs no terminator.
    for (const study::condition_rule_kind& k : study::condition_rule_kinds())
        rule_box_->addItem(QString::fromUtf8(k.name.data(), static_cast<int>(k.name.size())),
                           static_cast<int>(k.source));
    auto* rule_label = label_for(rule_box_, QStringLiteral("Condition from"));
    // Starts with the separators of a default-constructed rule, so the window and the rule code
    // share one default.
    rule_text_ = new QLineEdit(QString::fromStdString(study::condition_rule{}.separators), this);
    rule_text_->setObjectName(QStringLiteral("study_rule_text"));
    rule_text_->setAccessibleName(QStringLiteral("Separators or pattern"));
    rule_text_->setToolTip(QStringLiteral(
        "For a part of the name: the characters that separate its parts. For a pattern: a "
        "regular expression with one capture group, such as ^(\\w+)_"));
    rule_part_ = new QSpinBox(this);
    rule_part_->setObjectName(QStringLiteral("study_rule_part"));
    rule_part_->setAccessibleName(QStringLiteral("Part of the name"));
    // The lower bound of 1 matches the counting from 1 in the tooltip and keeps the conversion to
    // an unsigned part number in apply_rule() from seeing a negative value.
    rule_part_->setRange(1, 99);
    rule_part_->setToolTip(QStringLiteral(
        "For a part of the name: which part, from 1. For a folder level: which folder, 1 being "
        "the first below the loaded one"));
    auto* rule_btn = button(this, "study_rule_btn", QStringLiteral("Apply"),
                            QStringLiteral("Give every row the condition of the rule"), Qt::Key_A);
    top->addWidget(rule_label);
    top->addWidget(rule_box_);
    top->addWidget(label_for(rule_text_, QStringLiteral("Separators or pattern")));
    top->addWidget(rule_text_);
    top->addWidget(label_for(rule_part_, QStringLiteral("Part")));
    top->addWidget(rule_part_);
    top->addWidget(rule_btn);
    top->addStretch(1);

    // Starts without rows, which fill() adds. The header labels below must stay in the order of
    // the column enum, because cells are placed by the enum's values.
    table_ = new QTableWidget(0, column_count, this);
    table_->setObjectName(QStringLiteral("study_table"));
    table_->setAccessibleName(QStringLiteral("Study table"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Use"), QStringLiteral("Workbook"), QStringLiteral("Condition"),
         QStringLiteral("Pixels"), QStringLiteral("Valid"), QStringLiteral("Passing"),
         QStringLiteral("Mean"), QStringLiteral("Median"), QStringLiteral("SD (n - 1)"),
         QStringLiteral("IQR"), QStringLiteral("tau0 [s]"), QStringLiteral("Slope [s/um2]"),
         QStringLiteral("Error")});
    // The main window's status bar and histogram divide by n, as a population's SD; the study
    // estimates the cells' spread and divides by n - 1. Side by side the two must not pass for one.
    table_->horizontalHeaderItem(static_cast<int>(column::sd))
        ->setToolTip(QStringLiteral("Sample standard deviation (divisor n - 1) over the passing "
                                    "pixels; the status bar and the histogram give the population "
                                    "SD (divisor n)"));
    // chosen_items() asks the selection for complete rows, so a click has to select the whole row
    // and not a single cell.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the table for the buttons below; the arrow keys move between its cells.
    table_->setTabKeyNavigation(false);
    // These triggers open an editor only on cells that kept the editable flag, which are those of
    // the Condition column.
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    table_->horizontalHeader()->setStretchLastSection(true);
    // The rows come in the order of their paths; the header says so until the user sorts.
    table_->horizontalHeader()->setSortIndicator(static_cast<int>(column::path),
                                                 Qt::AscendingOrder);
    table_->verticalHeader()->setVisible(false);
    layout->addWidget(table_, 1);

    auto* bottom = new QHBoxLayout;
    layout->addLayout(bottom);
    auto* compare =
        button(this, "compare_btn", QStringLiteral("Compare"),
               QStringLiteral("The parameter per condition, workbook as the unit"), Qt::Key_C);
    auto* ecdf =
        button(this, "ecdf_btn", QStringLiteral("ECDF"),
               QStringLiteral("The cumulative distribution per condition and workbook"), Qt::Key_E);
    auto* maps =
        button(this, "maps_btn", QStringLiteral("Maps"),
               QStringLiteral("The maps of the selected workbooks on one colour scale"), Qt::Key_M);
    auto* laws =
        button(this, "law_btn", QStringLiteral("Diffusion Law"),
               QStringLiteral("tau against Aeff over the binnings of each image"), Qt::Key_L);
    auto* export_btn = button(this, "study_export_btn", QStringLiteral("Export Data"),
                              QStringLiteral("The table as CSV"), Qt::Key_X);
    auto* refresh_btn = button(
        this, "study_refresh_btn", QStringLiteral("Refresh"),
        QStringLiteral("Summarise every workbook again under the main window's filter"), Qt::Key_R);
    for (QPushButton* b : {compare, ecdf, maps, laws, export_btn, refresh_btn})
        bottom->addWidget(b);
    fit_text_ = new QLineEdit(QStringLiteral("components=1"), this);
    fit_text_->setObjectName(QStringLiteral("study_fit_text"));
    fit_text_->setAccessibleName(QStringLiteral("Fit options"));
    fit_text_->setToolTip(QStringLiteral(
        "The fit of Fit all as comma-separated items, as velmora-study --fit takes them: "
        "components=1..3, flow, triplet, group=CF|ACF1|ACF2, fix NAME=VALUE, start NAME=VALUE, "
        "unweighted, a=, w=, wz=, rx=, ry= (um), q2=, q3="));
    auto* fit_btn = button(this, "study_fit_btn", QStringLiteral("Fit all"),
                           QStringLiteral("Fit every workbook's curves again with these options "
                                          "and summarise the fit's parameters (\"Fit 1: D\")"),
                           Qt::Key_F);
    bottom->addWidget(label_for(fit_text_, QStringLiteral("Fit")));
    bottom->addWidget(fit_text_);
    bottom->addWidget(fit_btn);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("study_status"));
    status_->setTextFormat(Qt::PlainText);
    bottom->addWidget(status_, 1);

    // Each reaction is a command: its failure reaches the main window's status line and standard
    // error as any other command's does.
    connect(parameter_box_, &QComboBox::currentIndexChanged, this,
            [this] { shell::run_command(state_, refresh_command, [this] { refresh(); }); });
    // The slots from here to the export button call methods that enter run_command themselves.
    // refresh() and fit_workbooks() do not, which is why their connections wrap them.
    connect(rule_btn, &QPushButton::clicked, this, [this] { apply_rule(); });
    connect(compare, &QPushButton::clicked, this, [this] { open_compare(); });
    connect(ecdf, &QPushButton::clicked, this, [this] { open_ecdf(); });
    connect(maps, &QPushButton::clicked, this, [this] { open_maps(); });
    connect(laws, &QPushButton::clicked, this, [this] { open_laws(); });
    connect(export_btn, &QPushButton::clicked, this, [this] { export_data(); });
    connect(refresh_btn, &QPushButton::clicked, this,
            [this] { shell::run_command(state_, refresh_command, [this] { refresh(); }); });
    connect(fit_btn, &QPushButton::clicked, this,
            [this] { shell::run_command(state_, fit_command, [this] { fit_workbooks(); }); });
    // This signal also fires for the cells that fill() sets; item_changed() tells the two apart by
    // filling_.
    connect(table_, &QTableWidget::cellChanged, this,
            [this](int row, int col) { item_changed(row, col); });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
        // A double click on a condition starts its editor, so it must not open the workbook as
        // well.
        if (col != static_cast<int>(column::condition)) open_row(row);
    });
    refresh();
}

// Empty when the items offer no parameter at all, since the box then has no current entry.
QString study_window::parameter() const { return parameter_box_->currentText(); }

// Rebuilds the list from the parameters the items have now and selects `chosen`; when it is gone,
// the box stays on its first entry. Signals are blocked so that clearing and refilling do not
// start a refresh for each step. The caller must therefore refresh itself.
void study_window::fill_parameters(const QString& chosen) {
    const QSignalBlocker quiet(parameter_box_);
    parameter_box_->clear();
    QStringList names;
    for (const std::string& n : parameter_names(*items_)) names << QString::fromStdString(n);
    parameter_box_->addItems(names);
    if (const int at = names.indexOf(chosen); at >= 0) parameter_box_->setCurrentIndex(at);
}

// Does no fitting here: the text is parsed into options and handed to the fit_all callback. With
// no callback set, only the parsing takes place.
void study_window::fit_workbooks() {
    const batch::export_fit_options fit = batch::parse_fit_text(fit_text_->text().toStdString());
    if (fit_all) fit_all(fit);
}

// Swaps in a new set of items while keeping the user's parameter where possible. If the new items
// have the fitted version of it, that one wins: after "D" the box moves to "Fit 1: D", otherwise
// it stays on "D".
void study_window::show_items(std::vector<study_item> items, const study_extent& extent) {
    // Must be read before fill_parameters() clears the box.
    const QString was = parameter();
    items_ = std::make_shared<std::vector<study_item>>(std::move(items));
    // Fit all's parameters are those of its table, "Fit 1".
    const QString fitted = QString::fromStdString(fcs::table_qualified("Fit 1", was.toStdString()));
    fill_parameters(was);
    if (const int at = parameter_box_->findText(fitted); at >= 0) {
        // The refresh() at the end covers this change; letting the signal through would summarise
        // the items twice.
        const QSignalBlocker quiet(parameter_box_);
        parameter_box_->setCurrentIndex(at);
    }
    // The old rows hold indices into the previous vector. Without dropping them, fill() would take
    // a new list of the same length for the old one and keep its row order and selection.
    table_->setRowCount(0);
    set_extent(extent);
    refresh();
}

// Stores how much of the study was loaded and shows it in the title, the accessible name and the
// red note. made() later reads the stored value to mark figures.
void study_window::set_extent(const study_extent& extent) {
    extent_ = extent;
    const QString note = QString::fromStdString(partial_note(extent));
    const QString title = extent.partial() ? title_ + QStringLiteral(" (partial)") : title_;
    setWindowTitle(title);
    setAccessibleName(title);
    partial_->setText(note);
    partial_->setAccessibleName(note);
    partial_->setVisible(extent.partial());
}

// Applied to the figures as they are opened, so that one from a partial study carries the note. A
// null pointer passes through unchanged.
figure::figure_window* study_window::made(figure::figure_window* figure) const {
    if (figure && extent_.partial())
        mark_partial(figure, QString::fromStdString(partial_note(extent_)));
    return figure;
}

// The row must exist and have its Use cell. The index is stored on that cell, so it moves with the
// row when the table sorts.
std::size_t study_window::item_of_row(int row) const {
    return table_->item(row, static_cast<int>(column::include))->data(item_role).toULongLong();
}

// Reads the filter at the moment of the call, falling back to a default one when none is set. The
// summaries must be stored in the items before fill(), which only displays them.
void study_window::refresh() {
    const fcs::pixel_filter filter = state_.filter ? *state_.filter : fcs::pixel_filter{};
    summarize_items(*items_, choice_of(parameter().toStdString()), filter);
    fill();
}

// Replaces the cells from what items_ holds. Summaries are taken as stored, while the image laws
// are worked out again, so edits to conditions and Use marks need this and not a full refresh().
void study_window::fill() {
    // Makes item_changed() ignore the signals that the setItem() calls below send out.
    filling_ = true;
    // With sorting on, setting a cell in the sorted column could move its row at once, and the
    // remaining cells of that item would land in another row.
    table_->setSortingEnabled(false);
    // Each item goes back to the row that shows it: the view keeps the selection and the current
    // cell by row, so they stay with their workbooks as the rows sort again by the same column.
    const int count = static_cast<int>(items_->size());
    // Maps an item to its current row, -1 meaning not found. If rows 0, 1 and 2 show items 2, 0
    // and 1, the result is {1, 2, 0}.
    std::vector<int> row_of_item(items_->size(), -1);
    if (table_->rowCount() == count) {
        for (int r = 0; r < count; ++r) {
            if (table_->item(r, static_cast<int>(column::include))) row_of_item[item_of_row(r)] = r;
        }
    }
    // One missing entry makes the whole mapping unusable, as on the first fill or after the number
    // of items changed; items then go to rows in their own order.
    if (std::ranges::find(row_of_item, -1) != row_of_item.end())
        std::iota(row_of_item.begin(), row_of_item.end(), 0);
    table_->setRowCount(count);
    const std::vector<study::image_law> laws = image_laws(*items_);
    // Holds one entry per item, null where no law covers it. The entries point into `laws`, which
    // has to live as long as they are used.
    const std::vector<const study::image_law*> law_of = study::law_of_rows(laws, items_->size());
    std::size_t failed = 0;
    for (std::size_t i = 0; i < items_->size(); ++i) {
        const study_item& item = (*items_)[i];
        const study::workbook_summary& s = item.row.summary;
        const int r = row_of_item[i];
        auto* use = new QTableWidgetItem;
        // The flags leave out editing, so the cell offers its check box but no text editor.
        use->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        use->setCheckState(item.row.included ? Qt::Checked : Qt::Unchecked);
        use->setData(item_role, static_cast<qulonglong>(i));
        // A screen reader names the check box by its workbook; its state it reads from the box.
        use->setData(
            Qt::AccessibleTextRole,
            QStringLiteral("Use ") + QString::fromStdString(workbook::display_name(item.row.path)));
        // The table takes ownership of the new cell and deletes the one it replaces, here and in
        // the calls below.
        table_->setItem(r, static_cast<int>(column::include), use);
        auto* path = new path_item(item.row.path);
        QString tip = QString::fromStdString(workbook::display_name(item.file.string()));
        // The Error column is the last and often out of sight: the workbook's own cell says it.
        if (!item.row.error.empty()) {
            path->setForeground(error_colour);
            tip += QStringLiteral("\n") + QString::fromStdString(item.row.error);
        }
        path->setToolTip(tip);
        table_->setItem(r, static_cast<int>(column::path), path);
        table_->setItem(r, static_cast<int>(column::condition),
                        text_item(item.row.condition, true));
        // An item without a model or without counted values shows no value in the three count
        // columns, which keeps it distinct from a real count of 0.
        const bool counted = item.model && item.values.counted;
        // Counts in full, as whole numbers: 15565, not 1.556e+04.
        const auto count = [&](std::size_t n) {
            return counted ? new number_item(static_cast<double>(n), QString::number(n))
                           : new number_item(study::no_value);
        };
        table_->setItem(r, static_cast<int>(column::pixels), count(s.pixels));
        table_->setItem(r, static_cast<int>(column::valid), count(s.valid));
        table_->setItem(r, static_cast<int>(column::passing), count(s.passing));
        table_->setItem(r, static_cast<int>(column::mean), new number_item(s.mean));
        table_->setItem(r, static_cast<int>(column::median), new number_item(s.median));
        table_->setItem(r, static_cast<int>(column::sd), new number_item(s.sd));
        table_->setItem(r, static_cast<int>(column::iqr), new number_item(s.iqr));
        // A law may exist without a fit, so both are tested. The fit belongs to the image, so
        // workbooks under the same law show the same tau0 and slope.
        const bool fitted = law_of[i] && law_of[i]->fit;
        table_->setItem(r, static_cast<int>(column::tau0),
                        new number_item(fitted ? law_of[i]->fit->intercept : study::no_value));
        table_->setItem(r, static_cast<int>(column::slope),
                        new number_item(fitted ? law_of[i]->fit->slope : study::no_value));
        auto* error = text_item(item.row.error);
        error->setToolTip(QString::fromStdString(item.row.error));
        if (!item.row.error.empty()) {
            error->setForeground(error_colour);
            // Counts items with an error text, which the status line below reports as not read.
            ++failed;
        }
        table_->setItem(r, static_cast<int>(column::error), error);
    }
    // Turning sorting back on sorts at once by the column and direction the header shows, so the
    // user's order survives the refill.
    table_->setSortingEnabled(true);
    table_->resizeColumnsToContents();
    const std::vector<study::study_row> rows = rows_of(*items_);
    const std::size_t conditions = condition_count(rows);
    // Picks singular or plural for each count separately, giving for instance "3 workbooks, 1
    // condition, 1 not read".
    QString status =
        (items_->size() == 1 ? QStringLiteral("%1 workbook, ") : QStringLiteral("%1 workbooks, "))
            .arg(items_->size()) +
        (conditions == 1 ? QStringLiteral("%1 condition") : QStringLiteral("%1 conditions"))
            .arg(conditions);
    if (failed > 0) status += QStringLiteral(", %1 not read").arg(failed);
    status_->setText(status);
    filling_ = false;
}

// Carries a user's edit from the table into the item. Only the Use mark and the condition are
// taken over; changes in other columns return before a refill is queued.
void study_window::item_changed(int row, int col) {
    if (filling_) return;
    QTableWidgetItem* cell = table_->item(row, col);
    // item_of_row() needs the Use cell, so a row that lacks it is left alone.
    if (!cell || !table_->item(row, static_cast<int>(column::include))) return;
    study_item& item = (*items_)[item_of_row(row)];
    if (col == static_cast<int>(column::include)) {
        item.row.included = cell->checkState() == Qt::Checked;
    } else if (col == static_cast<int>(column::condition)) {
        item.row.condition = cell->text().toStdString();
    } else {
        return;
    }
    // The conditions and the laws' members changed: the tau0 and slope columns follow, once
    // the table is done with the edited cell, which the refill replaces.
    QMetaObject::invokeMethod(
        this, [this] { fill(); }, Qt::QueuedConnection);
}

// Builds a rule from the controls and gives it to the free function of the same name, then redraws
// the table with the new conditions.
void study_window::apply_rule() {
    study::condition_rule rule;
    rule.source = static_cast<study::condition_source>(rule_box_->currentData().toInt());
    const std::string text = rule_text_->text().toStdString();
    // One text field serves both kinds of rule; the chosen source decides whether its content is a
    // pattern or a set of separators.
    if (rule.source == study::condition_source::name_pattern) {
        rule.pattern = text;
    } else {
        rule.separators = text;
    }
    rule.part = static_cast<std::size_t>(rule_part_->value());
    shell::run_command(state_, rule_command, [&] {
        // The namespace is needed because the member function hides the free one inside this
        // class.
        studyview::apply_rule(*items_, rule);
        fill();
    });
}

// Copies the item vector for a figure, so changing a condition, a Use mark or the parameter later
// leaves the figure's own list untouched.
std::shared_ptr<const std::vector<study_item>> study_window::snapshot() const {
    return std::make_shared<const std::vector<study_item>>(*items_);
}

// Returns item indices, not rows, in ascending order whatever the table is sorted by. With rows 0
// to 2 showing items 2, 0 and 1, selecting rows 0 and 2 gives {1, 2}. An empty result means no row
// is selected.
std::vector<std::size_t> study_window::chosen_items() const {
    std::set<std::size_t> chosen;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        chosen.insert(item_of_row(index.row()));
    return {chosen.begin(), chosen.end()};
}

figure::figure_window* study_window::open_compare() {
    // Stays null if the command ends before the figure is made, and callers then receive null. The
    // same holds for the ECDF and the maps.
    figure::figure_window* window = nullptr;
    shell::run_command(state_, compare_command, [&] {
        window = made(open_compare_window(snapshot(), parameter(), state_.ask));
    });
    return window;
}

figure::figure_window* study_window::open_ecdf() {
    figure::figure_window* window = nullptr;
    shell::run_command(state_, ecdf_command, [&] {
        window = made(open_ecdf_window(snapshot(), parameter(), state_.ask));
    });
    return window;
}

figure::figure_window* study_window::open_maps() {
    figure::figure_window* window = nullptr;
    shell::run_command(state_, maps_command, [&] {
        // The selection is passed as item indices, which stay valid for the snapshot because the
        // copy keeps the order of items_.
        window = made(open_maps_window(snapshot(), chosen_items(), parameter(), state_.ask));
    });
    return window;
}

// Opens one window per image law and returns those opened. Since `out` lives outside the command,
// windows made before a failure are still in it.
std::vector<figure::figure_window*> study_window::open_laws() {
    std::vector<figure::figure_window*> out;
    shell::run_command(state_, law_command, [&] {
        const std::vector<study::image_law> laws = image_laws(*items_);
        // Returning here comes before the trace object exists, so a study without laws shows the
        // message and writes no trace line.
        if (laws.empty()) {
            state_.ask.information(
                this, QStringLiteral("Diffusion Law"),
                QStringLiteral("No workbook names its image (the \"Image path\" setting) with the "
                               "settings an observation area needs and a D column."));
            return;
        }
        // The images of the selected rows, or every image when none is selected. The trace line
        // follows the windows opened before a failure too.
        const std::vector<std::size_t> chosen = chosen_items();
        const std::set<std::size_t> wanted(chosen.begin(), chosen.end());
        // The destructor writes the line when the command's scope ends, by an exception as well.
        // It refers to `laws`, which is declared earlier and so destroyed later. The line covers
        // all the laws, not just those picked.
        struct trace_at_end {
            const std::vector<study::image_law>& laws;
            ~trace_at_end() { shell::trace(study::laws_trace(laws)); }
        } trace{laws};
        for (const study::image_law& law : laws) {
            // A law's rows are item indices like those in `wanted`, so one selected workbook is
            // enough to open the law of its image.
            const bool picked =
                wanted.empty() || std::any_of(law.rows.begin(), law.rows.end(),
                                              [&](std::size_t r) { return wanted.count(r) > 0; });
            if (picked) out.push_back(made(open_law_window(law, state_.ask)));
        }
    });
    return out;
}

void study_window::export_data() {
    shell::run_command(state_, export_command, [&] {
        const figure::save_choice choice =
            choose_data_file(this, QStringLiteral("CSV table (*.csv)"));
        // An empty path means no file was chosen, and the command ends without writing.
        if (choice.path.isEmpty()) return;
        std::filesystem::path path(QFile::encodeName(choice.path).toStdString());
        // Adds the extension only when the name has none: "table" becomes "table.csv", while
        // "table.txt" is kept as typed.
        if (!path.has_extension()) path += ".csv";
        // The table is built from items_ and the shown parameter, not from the widget, so the
        // order the user sorted by does not carry over.
        data_export::save_csv(path, window_table(*items_, parameter().toStdString()));
    });
}

void study_window::open_row(int row) {
    // Without a callback or for a row outside the table nothing happens, and no command is
    // started.
    if (row < 0 || row >= table_->rowCount() || !open_workbook) return;
    shell::run_command(state_, open_row_command,
                       [&] { open_workbook((*items_)[item_of_row(row)].file); });
}

}  // namespace velmora::studyview
