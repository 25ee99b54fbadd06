/*
 * Opens the editor window for a plot's title, legend, line width and colours, and carries its
 * choices into the shared app state. Title, width and legend wait in the widgets until Apply
 * stores them and plots again. A picked colour skips Apply: it goes into the state at once and
 * redraws if a figure is recorded. The editor needs such a figure to open, while the colour
 * pickers can also run without one.
 */
#include <qcustomplot.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "curves/ui/commands.h"
#include "dialogs/ui/commands.h"
#include "figure/ui/figure_title.h"
#include "figure/ui/figure_window.h"
#include "model/ui/loaded_model.h"
#include "model/ui/select_file.h"
#include "shell/ui/command.h"
#include "workbook/ui/guards.h"

namespace velmora::dialogs {

namespace {

// The slider works on whole tenths, as QSlider holds integers.
constexpr int width_min_tenths = 5;
// In tenths, so the slider spans 0.5 to 10.0.
constexpr int width_max_tenths = 100;
constexpr int width_start_tenths = 15;

// Dividing by 10.0 keeps the fraction, and the fixed single decimal keeps whole widths uniform: 15
// gives "1.5" and 100 gives "10.0".
QString width_text(int tenths) { return QString::number(tenths / 10.0, 'f', 1); }

// The editor's buttons sit with 5 pixels above and below them.
QVBoxLayout* padded(QWidget* button) {
    // Created without a parent, since the grid takes ownership when the box is added to it.
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 5, 0, 5);
    box->addWidget(button);
    return box;
}

// Target is a reference to one of the state's colour strings, and it stays untouched when a check
// fails or the chooser is cancelled. The checks come first, so no chooser opens without a file and
// its settings sheet.
void pick_color(shell::app_state& state, QWidget* parent, const QString& title, QString& target) {
    if (!model::require_file(state) || !model::require_settings_sheet(state)) return;
    const std::optional<QColor> chosen =
        state.ask.choose_color(parent ? parent : state.ui.window, title);
    if (!chosen || !chosen->isValid()) return;
    // Stored as "#rrggbb", so pure red becomes "#ff0000" and any transparency is dropped.
    target = chosen->name(QColor::HexRgb);
    // Before the first plot the colour is only stored; there is nothing to redraw yet.
    if (state.current_fig) curves::plot(state);
}

}  // namespace

void pick_cf_color(shell::app_state& state, QWidget* parent) {
    pick_color(state, parent, QStringLiteral("Choose CF Color"), state.cf_color);
}

void pick_fit_color(shell::app_state& state, QWidget* parent) {
    pick_color(state, parent, QStringLiteral("Choose Fit Color"), state.fit_color);
}

void open_plot_properties(shell::app_state& state) {
    if (!state.current_fig) {
        state.ask.information(state.ui.window, QStringLiteral("No plot"),
                              QStringLiteral("Create a plot first."));
        return;
    }
    // The figure stays recorded after its window closed; the editor still opens, and the next
    // Plot brings a new figure.
    if (figure::figure_window* fig = state.current_fig->data();
        fig && !fig->closed() && fig->canvas()) {
        fig->canvas()->replot();
        figure::set_title(fig->canvas(), state.plot_title_global);
    }

    auto* editor = new QWidget(state.ui.window, Qt::Window);
    // Every call builds a new editor, so a closed one must free itself along with its child
    // widgets, or they would pile up until the main window goes.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setObjectName(QStringLiteral("plot_properties"));
    editor->setWindowTitle(QStringLiteral("Plot Properties"));
    auto* grid = new QGridLayout(editor);

    auto* title_label = new QLabel(QStringLiteral("Title"), editor);
    title_label->setObjectName(QStringLiteral("title_label"));
    // Starts from the stored title, unlike the legend box and the slider below.
    auto* title_entry = new QLineEdit(state.plot_title_global, editor);
    title_entry->setObjectName(QStringLiteral("title_entry"));
    grid->addWidget(title_label, 0, 0);
    grid->addWidget(title_entry, 0, 1);

    // Opens checked and at 1.5 whatever is stored: the editor offers a fresh start, not a mirror.
    auto* legend_check = new QCheckBox(QStringLiteral("Show Legend"), editor);
    legend_check->setObjectName(QStringLiteral("show_legend_check"));
    legend_check->setChecked(true);
    grid->addWidget(legend_check, 1, 0);

    auto* width_label = new QLabel(QStringLiteral("Line Width"), editor);
    width_label->setObjectName(QStringLiteral("line_width_label"));
    auto* slider = new QSlider(Qt::Horizontal, editor);
    slider->setObjectName(QStringLiteral("line_width_slider"));
    slider->setRange(width_min_tenths, width_max_tenths);
    slider->setSingleStep(1);
    // One arrow key press moves the width by 0.1, a page step by 1.0.
    slider->setPageStep(10);
    slider->setValue(width_start_tenths);
    // Given its first text here because the slider's value was set before the connection below, so
    // that change never reaches the label.
    auto* width_value = new QLabel(width_text(width_start_tenths), editor);
    width_value->setObjectName(QStringLiteral("line_width_value"));
    // Wide enough for "10.0", so the slider does not jump as the text grows.
    width_value->setMinimumWidth(
        width_value->fontMetrics().horizontalAdvance(QStringLiteral("10.0")));
    QObject::connect(slider, &QSlider::valueChanged, width_value,
                     [width_value](int tenths) { width_value->setText(width_text(tenths)); });
    auto* width_row = new QHBoxLayout;
    // The stretch factor hands spare width to the slider.
    width_row->addWidget(slider, 1);
    width_row->addWidget(width_value);
    grid->addWidget(width_label, 2, 0);
    grid->addLayout(width_row, 2, 1);

    // Row 3 stays empty and so takes no room.
    auto* cf_btn = new QPushButton(QStringLiteral("CF Color"), editor);
    cf_btn->setObjectName(QStringLiteral("cf_color_btn"));
    auto* fit_btn = new QPushButton(QStringLiteral("Fit Color"), editor);
    fit_btn->setObjectName(QStringLiteral("fit_color_btn"));
    auto* apply_btn = new QPushButton(QStringLiteral("Apply"), editor);
    apply_btn->setObjectName(QStringLiteral("apply_btn"));
    grid->addLayout(padded(cf_btn), 4, 0);
    grid->addLayout(padded(fit_btn), 4, 1);
    // Spans both columns, below the two colour buttons.
    grid->addLayout(padded(apply_btn), 5, 0, 1, 2);

    // Each editor applies its own fields; the widgets live exactly as long as the connections.
    auto apply = [&state, title_entry, legend_check, slider] {
        // All three fields are stored before plotting, because curves::plot receives nothing but
        // the state. The slider's tenths turn back into a width here, 15 into 1.5. The state is
        // held by reference and must outlive the editor.
        state.plot_title_global = title_entry->text();
        state.line_width_global = slider->value() / 10.0;
        state.show_legend_global = legend_check->isChecked();
        curves::plot(state);
    };
    QObject::connect(apply_btn, &QPushButton::clicked, editor,
                     [&state, apply] { shell::run_command(state, "apply", apply); });
    // Passing the editor as parent puts the colour chooser over it instead of over the main
    // window.
    QObject::connect(cf_btn, &QPushButton::clicked, editor, [&state, editor] {
        shell::run_command(state, "pick_cf_color", [&] { pick_cf_color(state, editor); });
    });
    QObject::connect(fit_btn, &QPushButton::clicked, editor, [&state, editor] {
        shell::run_command(state, "pick_fit_color", [&] { pick_fit_color(state, editor); });
    });

    // Returns at once without waiting for the window to close; from here on the editor works
    // through its connections.
    editor->show();
}

}  // namespace velmora::dialogs
