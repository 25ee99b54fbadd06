#include "app/ui/main_window.h"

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
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>
#include <filesystem>
#include <vector>

#include "curves/plot_modes.h"
#include "curves/ui/commands.h"
#include "dialogs/ui/commands.h"
#include "maps/colormaps.h"
#include "maps/ui/commands.h"
#include "maps/ui/linked_views.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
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

QPushButton* make_button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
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

QLineEdit* make_entry(QWidget* parent, const char* name, const QString& accessible, int chars,
                      const QString& text = QString()) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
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

QComboBox* make_list(QWidget* parent, const char* name, const QString& description,
                     const QStringList& entries, const QString& shown) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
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

QCheckBox* make_check(QWidget* parent, const char* name, const QString& text, bool checked) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(name);
    b->setChecked(checked);
    return b;
}

QLabel* make_label(QWidget* parent, const char* name, const QString& text, int chars = 0) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    if (chars > 0) {
        l->setAlignment(Qt::AlignCenter);
        l->setFixedWidth(char_width(l, chars));
    }
    return l;
}

QLabel* make_status(QWidget* parent, const char* name, const QString& text,
                    const QString& description) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    // File names come from the disk: never let one be read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Long texts are cut at the label's edge instead of widening the window.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The accessible name is left unset so that it follows the text.
    l->setAccessibleDescription(description);
    return l;
}

}  // namespace

int char_width(const QWidget* widget, int chars) {
    return QFontMetrics(widget->font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

void load_dropped(shell::app_state& state, const workbook::drop_request& request) {
    shell::run_command(state, "load_folder",
                       [&] { workbook::load_folder_from(state, request.folder); });
    if (!request.file) return;
    const QString name =
        QString::fromStdString(workbook::display_name(request.file->filename().string()));
    // The scan maps a name found twice to its later place; the file dropped is the one meant.
    if (state.file_map.count(name)) state.file_map[name] = *request.file;
    shell::set_shown_text(state.ui.file_box, name);
    shell::run_command(state, "load_selected_file", [&] {
        if (workbook::load_selected_file(state)) maps::workbook_loaded(state);
    });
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
    grid->setVerticalSpacing(2);
    for (int c = 0; c <= 9; ++c) grid->setColumnStretch(c, 1);

    shell::main_controls& ui = state.ui;
    ui.window = w;
    workbook::install_error_report(state);

    // Status bar, in the row below all controls.
    auto* status = new QFrame(w);
    status->setObjectName("status_bar");
    status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->setLineWidth(1);
    auto* status_row = new QHBoxLayout(status);
    status_row->setContentsMargins(2, 2, 2, 2);
    ui.file_status = make_status(status, "file_status", "File: None", "file status");
    ui.grid_status = make_status(status, "grid_status", "Grid: N/A", "grid status");
    status_row->addWidget(ui.file_status, 1);
    status_row->addWidget(ui.grid_status, 1);
    grid->addWidget(status, 10, 0, 1, 10);
    // Extra height stays below the status bar, as the rows have no weight.
    grid->setRowStretch(11, 1);

    auto place = [grid](QWidget* control, int row, int column) {
        grid->addWidget(control, row, column, Qt::AlignCenter);
    };

    // Column 0.
    ui.load_folder_btn = make_button(w, "load_folder_btn", "Load Folder");
    place(ui.load_folder_btn, 0, 0);
    ui.select_file_btn = make_button(w, "select_file_btn", "Select File");
    place(ui.select_file_btn, 1, 0);
    ui.file_box = make_list(w, "file_box", "file list", {}, QString());
    place(ui.file_box, 2, 0);
    ui.sheet_box = make_list(w, "sheet_box", "view list", {}, QString());
    place(ui.sheet_box, 3, 0);
    QStringList modes;
    for (const curves::plot_mode_entry& m : curves::plot_modes())
        modes << QString::fromUtf8(m.name);
    ui.mode_box = make_list(w, "mode_box", "mode list", modes, modes.first());
    place(ui.mode_box, 4, 0);
    ui.settings_btn = make_button(w, "settings_btn", "Settings");
    place(ui.settings_btn, 5, 0);
    ui.norm_method_btn =
        make_button(w, "norm_method_btn", curves::norm_button_text(state.norm_method));
    place(ui.norm_method_btn, 6, 0);

    // Column 1.
    ui.plot_btn = make_button(w, "plot_btn", "Plot");
    place(ui.plot_btn, 0, 1);
    ui.plot_prop_btn = make_button(w, "plot_prop_btn", "Plot Prop.");
    place(ui.plot_prop_btn, 1, 1);
    ui.plot_on_top_var = make_check(w, "plot_on_top_var", "Plot on top", true);
    place(ui.plot_on_top_var, 2, 1);
    ui.clear_btn = make_button(w, "clear_btn", "Clear");
    place(ui.clear_btn, 3, 1);
    ui.normalize_var_global = make_check(w, "normalize_var_global", "Normalize", false);
    place(ui.normalize_var_global, 4, 1);
    ui.grid_btn = make_button(w, "grid_btn", "Grid");
    place(ui.grid_btn, 5, 1);
    ui.grid_3d_btn = make_button(w, "grid_3d_btn", "3D Grid");
    place(ui.grid_3d_btn, 6, 1);

    // Columns 2 and 3.
    place(make_label(w, "x1_label", "X1", 21), 0, 2);
    ui.x_entry = make_entry(w, "x_entry", "X1", 5);
    place(ui.x_entry, 1, 2);
    place(make_label(w, "y1_label", "Y1"), 0, 3);
    ui.y_entry = make_entry(w, "y_entry", "Y1", 5);
    place(ui.y_entry, 1, 3);
    place(make_label(w, "x2_label", "X2"), 2, 2);
    ui.x2_entry = make_entry(w, "x2_entry", "X2", 5);
    place(ui.x2_entry, 3, 2);
    place(make_label(w, "y2_label", "Y2"), 2, 3);
    ui.y2_entry = make_entry(w, "y2_entry", "Y2", 5);
    place(ui.y2_entry, 3, 3);
    place(make_label(w, "norm_points_label", "N Points"), 4, 2);
    ui.norm_points_entry = make_entry(w, "norm_points_entry", "N Points", 5, "3");
    place(ui.norm_points_entry, 4, 3);
    ui.anorm_points_entry = make_entry(w, "anorm_points_entry", "Tail points", 5, "3");
    place(ui.anorm_points_entry, 5, 3);

    QStringList columns;
    for (int n = 2; n <= 15; ++n) columns << QStringLiteral("Column %1").arg(n);
    ui.grid_metric_box = make_list(w, "grid_metric_box", "metric list", columns, "Grid Values");
    place(ui.grid_metric_box, 5, 2);
    QStringList colormaps;
    for (std::string_view name : maps::colormap_names()) colormaps << QString::fromUtf8(name);
    ui.cmap_box = make_list(w, "cmap_box", "colour-map list", colormaps, colormaps.first());
    place(ui.cmap_box, 6, 2);
    ui.lag_limit_var = make_check(w, "lag_limit_var", "tau from / to (s)", false);
    grid->addWidget(ui.lag_limit_var, 7, 2, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    ui.lag_from_entry = make_entry(w, "lag_from_entry", "tau from", 8);
    place(ui.lag_from_entry, 8, 2);
    ui.lag_to_entry = make_entry(w, "lag_to_entry", "tau to", 8);
    place(ui.lag_to_entry, 8, 3);

    // Row 9: the fit parameters over the pixels. One strip across every column, so that its
    // controls widen none of the columns above.
    auto* explore_row = new QHBoxLayout;
    explore_row->setSpacing(4);
    ui.histogram_btn = make_button(w, "histogram_btn", "Histogram");
    ui.scatter_metric_box =
        make_list(w, "scatter_metric_box", "second metric list", columns, columns[1]);
    ui.scatter_btn = make_button(w, "scatter_btn", "Scatter");
    ui.filter_btn = make_button(w, "filter_btn", "Filter");
    ui.filter_status = make_status(w, "filter_status", "Filter: off", "filter status");
    ui.filter_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // "Filter: K of M pixels pass" is wider than what the window's 520 pixels leave it.
    ui.filter_status->setWordWrap(true);
    for (QWidget* control :
         {static_cast<QWidget*>(ui.histogram_btn), static_cast<QWidget*>(ui.scatter_metric_box),
          static_cast<QWidget*>(ui.scatter_btn), static_cast<QWidget*>(ui.filter_btn)}) {
        explore_row->addWidget(control);
    }
    explore_row->addWidget(ui.filter_status, 1);
    grid->addLayout(explore_row, 9, 0, 1, 10);

    // Alt+letter reaches every button and check box. The letters are not marked in the texts
    // ("&Plot" would change what text() gives, and the texts are the program's own), so the
    // tooltips name them instead.
    const struct {
        QAbstractButton* control;
        Qt::Key key;
    } accelerators[] = {
        {ui.load_folder_btn, Qt::Key_L},
        {ui.select_file_btn, Qt::Key_S},
        {ui.settings_btn, Qt::Key_E},
        {ui.norm_method_btn, Qt::Key_N},
        {ui.plot_btn, Qt::Key_P},
        {ui.plot_prop_btn, Qt::Key_R},
        {ui.plot_on_top_var, Qt::Key_T},
        {ui.clear_btn, Qt::Key_C},
        {ui.normalize_var_global, Qt::Key_O},
        {ui.grid_btn, Qt::Key_G},
        {ui.grid_3d_btn, Qt::Key_3},
        {ui.lag_limit_var, Qt::Key_U},
        {ui.histogram_btn, Qt::Key_H},
        {ui.scatter_btn, Qt::Key_A},
        {ui.filter_btn, Qt::Key_F},
    };
    for (const auto& a : accelerators) {
        const QKeySequence keys(Qt::ALT | a.key);
        a.control->setShortcut(keys);
        a.control->setToolTip(keys.toString(QKeySequence::NativeText));
    }

    // Wiring: each control runs one command through the wrapper.
    shell::app_state* s = &state;
    auto wire = [s](QPushButton* button, const char* name, void (*command)(shell::app_state&)) {
        QObject::connect(button, &QPushButton::clicked, button, [s, name, command] {
            shell::run_command(*s, name, [s, command] { command(*s); });
        });
    };
    wire(ui.load_folder_btn, "load_folder", &workbook::load_folder);
    // The second metric list and a filter in use follow the workbook just loaded.
    QObject::connect(ui.select_file_btn, &QPushButton::clicked, ui.select_file_btn, [s] {
        shell::run_command(*s, "load_selected_file", [s] {
            if (workbook::load_selected_file(*s)) maps::workbook_loaded(*s);
        });
    });
    wire(ui.plot_btn, "plot", &curves::plot);
    wire(ui.clear_btn, "clear_plot", &curves::clear_plot);
    wire(ui.norm_method_btn, "toggle_norm_method", &curves::toggle_norm_method);
    wire(ui.grid_btn, "open_grid", &maps::open_grid);
    wire(ui.grid_3d_btn, "open_grid_3d", &maps::open_grid_3d);
    wire(ui.settings_btn, "show_experimental_settings", &dialogs::show_experimental_settings);
    wire(ui.plot_prop_btn, "open_plot_properties", &dialogs::open_plot_properties);
    wire(ui.histogram_btn, "open_histogram", &maps::open_histogram);
    wire(ui.scatter_btn, "open_scatter", &maps::open_scatter);
    wire(ui.filter_btn, "open_filter", &maps::open_filter);
    // `clicked` comes from the user only, after the mark has flipped.
    QObject::connect(ui.normalize_var_global, &QCheckBox::clicked, ui.normalize_var_global, [s] {
        shell::run_command(*s, "toggle_normalize", [s] { curves::toggle_normalize(*s); });
    });
    // `activated` fires on every pick, also of the entry already shown.
    QObject::connect(ui.cmap_box, &QComboBox::activated, ui.cmap_box, [s] {
        if (!s->cmap_reaction) return;
        auto reaction = s->cmap_reaction;
        shell::run_command(*s, "cmap_reaction", reaction);
    });

    return window;
}

}  // namespace velmora::app
