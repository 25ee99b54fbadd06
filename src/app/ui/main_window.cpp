#include "app/ui/main_window.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <QUrl>
#include <filesystem>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/load_notice.h"
#include "curves/lag_window.h"
#include "curves/plot_modes.h"
#include "curves/ui/commands.h"
#include "dialogs/ui/commands.h"
#include "fitview/ui/commands.h"
#include "further_figures/ui/sheet_windows.h"
#include "maps/colormaps.h"
#include "maps/ui/commands.h"
#include "maps/ui/linked_views.h"
#include "model/ui/loaded_model.h"
#include "model/ui/select_file.h"
#include "param_views/ui/commands.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "stackview/ui/commands.h"
#include "studyview/ui/commands.h"
#include "workbook/dropped_paths.h"
#include "workbook/folder_scan.h"
#include "workbook/ui/commands.h"
#include "workbook/ui/guards.h"

namespace velmora::app {

namespace {

std::vector<std::filesystem::path> local_paths(const QMimeData* mime) {
    std::vector<std::filesystem::path> out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl& url : mime->urls()) {
        // The path's own bytes, percent-decoded: a name that is not UTF-8 would not survive
        // toLocalFile's detour through text.
        if (url.isLocalFile()) {
            out.emplace_back(
                QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1())
                    .toStdString());
        }
    }
    return out;
}

// Settings tables and plot-properties editors are windows of their own parented to the main
// window; they go when it goes. Figure windows are not parented here and may stay open.
// A folder or workbook dropped on the window is loaded as Load Folder and Select File would.
class main_window : public QWidget {
public:
    explicit main_window(shell::app_state& state) : state_(state) { setAcceptDrops(true); }

protected:
    void closeEvent(QCloseEvent* event) override {
        for (QWidget* child : findChildren<QWidget*>()) {
            if (child->isWindow() && child->isVisible()) child->close();
        }
        QWidget::closeEvent(event);
    }
    // Only what can be loaded is accepted, so the cursor tells before the drop.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (workbook::drop_request_for(local_paths(event->mimeData()))) {
            event->acceptProposedAction();
        }
    }
    void dropEvent(QDropEvent* event) override {
        const auto request = workbook::drop_request_for(local_paths(event->mimeData()));
        if (!request) return;
        event->acceptProposedAction();
        app::load_dropped(state_, *request);
    }

private:
    shell::app_state& state_;
};

QPushButton* make_button(QWidget* parent, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = text;
    const QFontMetrics fm(b->font());
    const QSize contents(char_width(b, 10), fm.height());
    b->setFixedWidth(
        b->style()->sizeFromContents(QStyle::CT_PushButton, &opt, contents, b).width());
    return b;
}

QLineEdit* make_entry(QWidget* parent, const QString& accessible, int chars, const QString& text) {
    auto* e = new QLineEdit(text, parent);
    e->setAccessibleName(accessible);
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e);
    const QMargins tm = e->textMargins();
    const QFontMetrics fm(e->font());
    // QLineEdit keeps 2 pixels of margin on each side of its text.
    const QSize contents(char_width(e, chars) + 4 + tm.left() + tm.right(), fm.height());
    e->setFixedWidth(e->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, contents, e).width());
    return e;
}

// A long entry (a file name, a derived parameter's name) is cut in its middle, so that its start
// and its end, which tell entries apart ("cell_01_b2.xlsx", "cell_01_b3.xlsx"), both stay.
class middle_elided_list : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        painter.drawComplexControl(QStyle::CC_ComboBox, opt);
        // As QComboBox draws it: a shown text that is no entry ("Grid Values") in the
        // placeholder's colour.
        if (currentIndex() < 0 && !placeholderText().isEmpty()) {
            opt.palette.setBrush(QPalette::ButtonText, opt.palette.placeholderText());
            opt.currentText = placeholderText();
        }
        const QRect field =
            style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
        opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideMiddle, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
};

QComboBox* make_list(QWidget* parent, const QString& description, const QStringList& entries,
                     const QString& shown) {
    auto* c = new middle_elided_list(parent);
    c->view()->setTextElideMode(Qt::ElideMiddle);
    c->setEditable(false);
    c->setAccessibleDescription(description);
    // Sized for ten characters whatever the entries: a long file name must not widen the window.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(10);
    c->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    c->setStyleSheet(QStringLiteral("QComboBox { padding: 3px; }"));
    shell::set_entries(c, entries);
    shell::set_shown_text(c, shown);
    QObject::connect(c, &QComboBox::currentIndexChanged, c,
                     [c] { c->setAccessibleName(shell::shown_text(c)); });
    return c;
}

QCheckBox* make_check(QWidget* parent, const QString& text, bool checked) {
    auto* b = new QCheckBox(text, parent);
    b->setChecked(checked);
    return b;
}

QLabel* make_label(QWidget* parent, const QString& text, int chars) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    if (chars > 0) {
        l->setAlignment(Qt::AlignCenter);
        l->setFixedWidth(char_width(l, chars));
    }
    return l;
}

QLabel* make_status(QWidget* parent, const QString& text, const QString& description) {
    auto* l = new QLabel(text, parent);
    // File names come from the disk: never let one be read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Long texts are cut at the label's edge instead of widening the window.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The accessible name is left unset so that it follows the text.
    l->setAccessibleDescription(description);
    return l;
}

// Numbers are never cut: a label of them takes the room its text needs, and the window grows
// when the room is not there.
void never_cut(QLabel* label) { label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum); }

const QColor unused_limit_background(0xff, 0xd6, 0xd6);

// A lag limit that does not read as a number is left out of Plot; the field says so, instead of
// letting the figure ignore it in silence.
void mark_lag_limit(QLineEdit* entry) {
    const QString text = entry->text();
    const QByteArray bytes = text.toUtf8();
    const std::string_view typed(bytes.constData(), bytes.size());
    const bool unused = !text.trimmed().isEmpty() && !curves::read_lag_limit(typed);
    // On a desktop that writes a decimal comma, "0,01" is what the user meant: say what to type.
    const auto point = QLocale().decimalPoint() == QLatin1Char(',')
                           ? curves::with_decimal_point(typed)
                           : std::nullopt;
    const QString tip =
        point
            ? QStringLiteral("Not a number, so this limit is not used: write it with a point, %1.")
                  .arg(QString::fromStdString(*point))
            : QStringLiteral(
                  "Not a number, so this limit is not used. Write numbers with a "
                  "point: 0.01, 1e-5.");
    if (unused == entry->property("limit_unused").toBool() && (!unused || entry->toolTip() == tip))
        return;
    entry->setProperty("limit_unused", unused);
    if (unused) {
        QPalette palette = entry->palette();
        palette.setColor(QPalette::Base, unused_limit_background);
        palette.setColor(QPalette::Text, QColor(0x80, 0x00, 0x00));
        entry->setPalette(palette);
        entry->setToolTip(tip);
        entry->setAccessibleDescription(QStringLiteral("not a number, not used"));
    } else {
        // An empty palette inherits every colour again.
        entry->setPalette(QPalette());
        entry->setToolTip(QString());
        entry->setAccessibleDescription(QString());
    }
}

// ---- the controls -------------------------------------------------------------------------------

using shell::main_controls;
using command_fn = void (*)(shell::app_state&);

// Where a control goes: a cell of the grid, the strip of fit-parameter controls below the lag
// fields, a row of its own across the window, or the status bar.
enum class area { grid, strip, row, status_bar };

// One control of the main window: everything about it is in its row. `field` is where state.ui
// keeps it (none for the plain labels); `text` is a button's or check box's text, an entry's text
// at start, a list's shown text or a label's text; `accessible` is an entry's accessible name or a
// list's or status label's accessible description. A control with a command runs it through the
// command wrapper under the name `command`, by which the status bar calls it `text`.
struct control_row {
    std::variant<std::monostate, QPushButton * main_controls::*, QCheckBox * main_controls::*,
                 QLineEdit * main_controls::*, QComboBox * main_controls::*,
                 QLabel * main_controls::*>
        field{};
    const char* name = "";
    QString text{};
    QString accessible{};
    int chars = 0;
    area where = area::grid;
    int row = 0;
    int column = 0;
    int span = 1;
    Qt::Alignment align = Qt::AlignCenter;
    Qt::Key alt = Qt::Key_unknown;
    const char* command = nullptr;
    command_fn run = nullptr;
    QStringList entries{};  // a list's entries
    bool checked = false;
};

// What follows a load, whatever filled the export: the second metric list and a filter in use
// follow the export just loaded.
void after_load(shell::app_state& state) {
    maps::workbook_loaded(state);
    // A setting in the wrong unit goes into every concentration all the same: say so at once.
    const std::string notice = implausible_notice(model::model_of(state).further_names());
    if (!notice.empty()) shell::show_notice(state, QString::fromStdString(notice));
}

// Select File, and what follows it.
void select_file(shell::app_state& state) {
    // A cancelled or refused load leaves the lists, the filter line and open windows as they were.
    if (!model::load_selected_file(state)) return;
    after_load(state);
}

void show_export(shell::app_state& state, std::shared_ptr<const model::export_model> loaded) {
    model::show_loaded(state, std::move(loaded));
    after_load(state);
}

// The colour-map list's pick runs the reaction the heatmaps installed, and nothing before that.
void colour_map_picked(shell::app_state& state) {
    if (!state.cmap_reaction) return;
    auto reaction = state.cmap_reaction;
    shell::run_command(state, "cmap_reaction", reaction);
}

std::vector<control_row> control_table(const shell::app_state& state) {
    QStringList modes;
    for (const curves::plot_mode_entry& m : curves::plot_modes())
        modes << QString::fromUtf8(m.name);
    QStringList columns;
    for (int n = 2; n <= 15; ++n) columns << QStringLiteral("Column %1").arg(n);
    QStringList colormaps;
    for (std::string_view name : maps::colormap_names()) colormaps << QString::fromUtf8(name);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;

    // clang-format off
    return {
        // Column 0.
        {.field = &main_controls::load_folder_btn, .name = "load_folder_btn", .text = "Load Folder",
         .row = 0, .column = 0, .alt = Qt::Key_L, .command = "load_folder",
         .run = &workbook::load_folder},
        {.field = &main_controls::select_file_btn, .name = "select_file_btn", .text = "Select File",
         .row = 1, .column = 0, .alt = Qt::Key_S, .command = "load_selected_file",
         .run = &select_file},
        {.field = &main_controls::file_box, .name = "file_box", .accessible = "file list",
         .row = 2, .column = 0},
        {.field = &main_controls::sheet_box, .name = "sheet_box", .accessible = "view list",
         .row = 3, .column = 0},
        {.field = &main_controls::mode_box, .name = "mode_box", .text = modes.first(),
         .accessible = "mode list", .row = 4, .column = 0, .entries = modes},
        {.field = &main_controls::settings_btn, .name = "settings_btn", .text = "Settings",
         .row = 5, .column = 0, .alt = Qt::Key_E, .command = "show_experimental_settings",
         .run = &dialogs::show_experimental_settings},
        {.field = &main_controls::norm_method_btn, .name = "norm_method_btn",
         .text = curves::norm_button_text(state.norm_method), .row = 6, .column = 0,
         .alt = Qt::Key_N, .command = "toggle_norm_method", .run = &curves::toggle_norm_method},
        // Column 1.
        {.field = &main_controls::plot_btn, .name = "plot_btn", .text = "Plot", .row = 0,
         .column = 1, .alt = Qt::Key_P, .command = "plot", .run = &curves::plot},
        {.field = &main_controls::plot_prop_btn, .name = "plot_prop_btn", .text = "Plot Prop.",
         .row = 1, .column = 1, .alt = Qt::Key_R, .command = "open_plot_properties",
         .run = &dialogs::open_plot_properties},
        {.field = &main_controls::plot_on_top_var, .name = "plot_on_top_var", .text = "Plot on top",
         .row = 2, .column = 1, .alt = Qt::Key_T, .checked = true},
        {.field = &main_controls::clear_btn, .name = "clear_btn", .text = "Clear", .row = 3,
         .column = 1, .alt = Qt::Key_C, .command = "clear_plot", .run = &curves::clear_plot},
        // `clicked` comes from the user only, after the mark has flipped.
        {.field = &main_controls::normalize_var_global, .name = "normalize_var_global",
         .text = "Normalize", .row = 4, .column = 1, .alt = Qt::Key_O,
         .command = "toggle_normalize", .run = &curves::toggle_normalize},
        {.field = &main_controls::grid_btn, .name = "grid_btn", .text = "Grid", .row = 5,
         .column = 1, .alt = Qt::Key_G, .command = "open_grid", .run = &maps::open_grid},
        {.field = &main_controls::grid_3d_btn, .name = "grid_3d_btn", .text = "3D Grid", .row = 6,
         .column = 1, .alt = Qt::Key_3, .command = "open_grid_3d", .run = &maps::open_grid_3d},
        // Columns 2 and 3.
        {.name = "x1_label", .text = "X1", .chars = 21, .row = 0, .column = 2},
        {.field = &main_controls::x_entry, .name = "x_entry", .accessible = "X1", .chars = 5,
         .row = 1, .column = 2},
        {.name = "y1_label", .text = "Y1", .row = 0, .column = 3},
        {.field = &main_controls::y_entry, .name = "y_entry", .accessible = "Y1", .chars = 5,
         .row = 1, .column = 3},
        {.name = "x2_label", .text = "X2", .row = 2, .column = 2},
        {.field = &main_controls::x2_entry, .name = "x2_entry", .accessible = "X2", .chars = 5,
         .row = 3, .column = 2},
        {.name = "y2_label", .text = "Y2", .row = 2, .column = 3},
        {.field = &main_controls::y2_entry, .name = "y2_entry", .accessible = "Y2", .chars = 5,
         .row = 3, .column = 3},
        {.name = "norm_points_label", .text = "N Points", .row = 4, .column = 2},
        {.field = &main_controls::norm_points_entry, .name = "norm_points_entry", .text = "3",
         .accessible = "N Points", .chars = 5, .row = 4, .column = 3},
        {.field = &main_controls::anorm_points_entry, .name = "anorm_points_entry", .text = "3",
         .accessible = "Tail points", .chars = 5, .row = 5, .column = 3},
        {.field = &main_controls::grid_metric_box, .name = "grid_metric_box", .text = "Grid Values",
         .accessible = "metric list", .row = 5, .column = 2, .entries = columns},
        // `activated` fires on every pick, also of the entry already shown.
        {.field = &main_controls::cmap_box, .name = "cmap_box", .text = colormaps.first(),
         .accessible = "colour-map list", .row = 6, .column = 2, .run = &colour_map_picked,
         .entries = colormaps},
        {.field = &main_controls::lag_limit_var, .name = "lag_limit_var",
         .text = "tau from / to (s)", .row = 7, .column = 2, .span = 2, .align = left,
         .alt = Qt::Key_U},
        {.field = &main_controls::lag_from_entry, .name = "lag_from_entry",
         .accessible = "tau from", .chars = 8, .row = 8, .column = 2},
        {.field = &main_controls::lag_to_entry, .name = "lag_to_entry", .accessible = "tau to",
         .chars = 8, .row = 8, .column = 3},
        // Row 7, above More: the export's curves fitted again.
        {.field = &main_controls::fit_btn, .name = "fit_btn", .text = "Fit", .accessible = "Fit",
         .row = 7, .column = 1, .alt = Qt::Key_I, .command = "open_fit", .run = &fitview::open_fit},
        // Row 8, beside the lag fields, where the strip below has no room left at the window's
        // width: a study of the whole folder, and the figures of the export's further sheets.
        {.field = &main_controls::study_btn, .name = "study_btn", .text = "Study",
         .accessible = "Study", .row = 8, .column = 0, .alt = Qt::Key_Y, .command = "open_study",
         .run = &studyview::open_study},
        {.field = &main_controls::more_btn, .name = "more_btn", .text = "More", .row = 8,
         .column = 1, .alt = Qt::Key_M, .command = "open_more", .run = &further_figures::open_more},
        // Row 6, beside the colour maps: an export computed here (a correlated stack, its fits)
        // written as a workbook.
        {.field = &main_controls::save_export_btn, .name = "save_export_btn",
         .text = "Save xlsx", .accessible = "Save as workbook", .row = 6, .column = 3,
         .alt = Qt::Key_W, .command = "save_export", .run = &stackview::save_export},
        // Row 7, above Study: a raw image stack correlated into an export of its own.
        {.field = &main_controls::stack_btn, .name = "stack_btn", .text = "Stack",
         .accessible = "Stack", .row = 7, .column = 0, .alt = Qt::Key_K, .command = "open_stack",
         .run = &stackview::open_stack},
        // Row 9: the fit parameters over the pixels, in one strip across every column, so that its
        // controls widen none of the columns above.
        {.field = &main_controls::histogram_btn, .name = "histogram_btn", .text = "Histogram",
         .where = area::strip, .alt = Qt::Key_H, .command = "open_histogram",
         .run = &param_views::open_histogram},
        {.name = "scatter_metric_label", .text = "Second", .where = area::strip},
        {.field = &main_controls::scatter_metric_box, .name = "scatter_metric_box",
         .text = columns[1], .accessible = "second metric list", .where = area::strip,
         .entries = columns},
        {.field = &main_controls::scatter_btn, .name = "scatter_btn", .text = "Scatter",
         .where = area::strip, .alt = Qt::Key_A, .command = "open_scatter",
         .run = &param_views::open_scatter},
        {.field = &main_controls::filter_btn, .name = "filter_btn", .text = "Filter",
         .where = area::strip, .alt = Qt::Key_F, .command = "open_filter",
         .run = &maps::open_filter},
        // "Filter: K of M pixels pass" needs more than the strip leaves it: a row of its own.
        {.field = &main_controls::filter_status, .name = "filter_status", .text = "Filter: off",
         .accessible = "filter status", .where = area::row, .row = 10},
        {.field = &main_controls::command_status, .name = "command_status",
         .accessible = "command status", .where = area::row, .row = 11},
        {.field = &main_controls::file_status, .name = "file_status", .text = "File: None",
         .accessible = "file status", .where = area::status_bar},
        {.field = &main_controls::grid_status, .name = "grid_status", .text = "Grid: N/A",
         .accessible = "grid status", .where = area::status_bar},
    };
    // clang-format on
}

// Commands the controls do not run but that run on their own, and what the status bar calls them.
const std::pair<const char*, const char*> other_commands[] = {
    {"run_fit", "Fit"},
    {"rename_fit", "Rename"},
    {"compare_fits", "Compare"},
    {"compare_map", "Preferred model map"},
    {"cmap_reaction", "Colour map"},
    {"set_filter", "Filter"},
    {"correlate_stack", "Correlate"},
};

}  // namespace

int char_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

bool open_found(shell::app_state& state, const std::filesystem::path& file) {
    // The entry found as that file, among others of the same name.
    const int index = shell::found_index_of(state, file);
    if (index < 0) return false;
    shell::set_shown_index(state.ui.file_box, index);
    shell::run_command(state, "load_selected_file", [&] { select_file(state); });
    return true;
}

void load_dropped(shell::app_state& state, const workbook::drop_request& request) {
    shell::run_command(state, "load_folder",
                       [&] { workbook::load_folder_from(state, request.folder); });
    if (!request.file || open_found(state, *request.file)) return;
    // A file the folder's walk passed over: Select File on its name, as the user would try.
    shell::set_shown_text(
        state.ui.file_box,
        QString::fromStdString(workbook::display_name(request.file->filename().string())));
    shell::run_command(state, "load_selected_file", [&] { select_file(state); });
}

std::unique_ptr<QWidget> build_main_window(shell::app_state& state) {
    auto window = std::make_unique<main_window>(state);
    QWidget* w = window.get();
    w->setObjectName("main_window");
    w->setWindowTitle(QStringLiteral("Velmora"));
    w->resize(520, 300);

    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(4);
    // One pixel between rows: the filter's count has a row of its own and the window still opens
    // at its 300 pixels.
    grid->setVerticalSpacing(1);
    for (int c = 0; c <= 9; ++c) grid->setColumnStretch(c, 1);

    shell::main_controls& ui = state.ui;
    ui.window = w;
    state.open_found = [&state](const std::filesystem::path& file) {
        return open_found(state, file);
    };
    state.show_export = [&state](std::shared_ptr<const model::export_model> loaded) {
        show_export(state, std::move(loaded));
    };
    workbook::install_error_report(state);
    model::install_loaded_name(state);

    // The status bar, in the row below all controls: its two labels side by side.
    auto* status = new QFrame(w);
    status->setObjectName("status_bar");
    status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->setLineWidth(1);
    auto* status_row = new QHBoxLayout(status);
    status_row->setContentsMargins(2, 2, 2, 2);
    grid->addWidget(status, 12, 0, 1, 10);
    // Extra height stays below the status bar, as the rows have no weight.
    grid->setRowStretch(13, 1);
    auto* strip = new QHBoxLayout;
    strip->setSpacing(4);
    grid->addLayout(strip, 9, 0, 1, 10);

    shell::app_state* s = &state;
    for (const control_row& c : control_table(state)) {
        QWidget* made = nullptr;
        std::visit(
            [&](auto field) {
                using member = decltype(field);
                if constexpr (std::is_same_v<member, QPushButton * main_controls::*>) {
                    auto* b = make_button(w, c.text);
                    ui.*field = b;
                    made = b;
                } else if constexpr (std::is_same_v<member, QCheckBox * main_controls::*>) {
                    auto* b = make_check(w, c.text, c.checked);
                    ui.*field = b;
                    made = b;
                } else if constexpr (std::is_same_v<member, QLineEdit * main_controls::*>) {
                    auto* e = make_entry(w, c.accessible, c.chars, c.text);
                    ui.*field = e;
                    made = e;
                } else if constexpr (std::is_same_v<member, QComboBox * main_controls::*>) {
                    auto* l = make_list(w, c.accessible, c.entries, c.text);
                    ui.*field = l;
                    made = l;
                } else if constexpr (std::is_same_v<member, QLabel * main_controls::*>) {
                    auto* l =
                        make_status(c.where == area::status_bar ? status : w, c.text, c.accessible);
                    ui.*field = l;
                    made = l;
                } else {
                    made = make_label(w, c.text, c.chars);
                }
            },
            c.field);
        made->setObjectName(c.name);
        // A button's accessible name follows its text unless its row names one.
        if (qobject_cast<QPushButton*>(made) && !c.accessible.isEmpty())
            made->setAccessibleName(c.accessible);

        switch (c.where) {
            case area::grid:
                grid->addWidget(made, c.row, c.column, 1, c.span, c.align);
                break;
            case area::strip:
                strip->addWidget(made);
                break;
            case area::row:
                grid->addWidget(made, c.row, 0, 1, 10);
                break;
            case area::status_bar:
                status_row->addWidget(made, 1);
                break;
        }

        // Alt+letter reaches every button and check box. The letters are not marked in the
        // texts ("&Plot" would change what text() gives, and the texts are the program's own),
        // so the tooltips name them instead.
        auto* button = qobject_cast<QAbstractButton*>(made);
        if (button && c.alt != Qt::Key_unknown) {
            const QKeySequence keys(Qt::ALT | c.alt);
            button->setShortcut(keys);
            button->setToolTip(keys.toString(QKeySequence::NativeText));
        }

        if (c.command) state.command_titles[c.command] = c.text;
        if (!c.run) continue;
        const command_fn run = c.run;
        const char* command = c.command;
        // Each control runs its command through the wrapper; one that wraps itself (the colour-map
        // reaction, which nothing runs until a heatmap installed it) is called as it is.
        auto act = [s, run, command] {
            if (command) {
                shell::run_command(*s, command, [s, run] { run(*s); });
            } else {
                run(*s);
            }
        };
        if (auto* box = qobject_cast<QComboBox*>(made)) {
            QObject::connect(box, &QComboBox::activated, box, act);
        } else if (button) {
            QObject::connect(button, &QAbstractButton::clicked, button, act);
        }
    }
    for (const auto& [command, title] : other_commands) {
        state.command_titles[command] = QString::fromUtf8(title);
    }

    strip->addStretch(1);
    // The second metric list's label names it to the eye and to a screen reader alike.
    if (auto* label = w->findChild<QLabel*>(QStringLiteral("scatter_metric_label"))) {
        label->setBuddy(ui.scatter_metric_box);
        label->setToolTip(
            QStringLiteral("The second parameter: Scatter draws the metric list's "
                           "parameter against it"));
    }
    // The closed file list says where the file it shows lies; its entries say it in the list.
    QObject::connect(ui.file_box, &QComboBox::currentIndexChanged, ui.file_box, [s](int index) {
        QComboBox* box = s->ui.file_box;
        const bool found = index >= 0 && static_cast<std::size_t>(index) < s->found.size() &&
                           s->found[static_cast<std::size_t>(index)].name == box->itemText(index);
        box->setToolTip(
            found ? QStringLiteral("In ") +
                        QString::fromStdString(workbook::display_name(
                            s->found[static_cast<std::size_t>(index)].path.parent_path().string()))
                  : QString());
    });
    // The statistics and the filter's count are numbers: never cut them.
    never_cut(ui.grid_status);
    never_cut(ui.filter_status);
    ui.filter_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last command's failure, until the next command: shown only when there is one.
    ui.command_status->setWordWrap(true);
    ui.command_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    ui.command_status->setStyleSheet(QStringLiteral("QLabel { color: #a00000; }"));
    ui.command_status->setVisible(false);

    for (QLineEdit* limit : {ui.lag_from_entry, ui.lag_to_entry}) {
        QObject::connect(limit, &QLineEdit::textChanged, limit, [limit] { mark_lag_limit(limit); });
    }
    return window;
}

}  // namespace velmora::app
