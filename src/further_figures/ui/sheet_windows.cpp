/*
 * Builds the windows behind the More button and keeps the diffusion-law figure in step with the
 * points the user picks. open_more fills a menu from more_entries(); choosing an entry runs
 * open_more_entry, which reads the sheet from the model, opens its window and writes a trace line.
 * The diffusion-law window has a law_view child that holds one used flag per point. A click on a
 * check box or on a plotted point ends in set_used, which calls redraw to refit and renew the
 * marks, the line and the text, and then replots.
 */
#include "further_figures/ui/sheet_windows.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "fcs/observation_area.h"
#include "figure/ui/figure_title.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/view_controls.h"
#include "figure/ui/wrapping_text.h"
#include "maps/colormaps.h"
#include "maps/ui/heatmap.h"
#include "model/ui/loaded_model.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "workbook/ui/guards.h"

namespace velmora::further_figures {

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// Empty without a loaded model, and titled() then leaves out the " - " as well.
QString file_name(const shell::app_state& state) {
    return state.model ? QString::fromStdString(state.model->path().filename().string())
                       : QString();
}

// "PSF" with "cells.xlsx" gives "PSF - cells.xlsx"; with an empty file name it stays "PSF".
QString titled(const QString& what, const QString& file) {
    return file.isEmpty() ? what : what + QStringLiteral(" - ") + file;
}

// A figure window of the shared kind with a title and a line of text below it.
figure::figure_window* new_sheet_window(const QString& object_name, const QString& title,
                                        const shell::dialog_seam& ask) {
    // After release() no smart pointer owns the window, so it outlives this function and callers
    // work with a plain pointer.
    figure::figure_window* window = figure::make_figure_window(object_name, title, ask).release();
    figure::set_title(window->canvas(), title);
    return window;
}

// A line of statements three blanks apart, broken between them where the window is narrow.
QCPTextElement* add_text_row(QCustomPlot* plot, int row, const QString& name) {
    auto* text = new figure::wrapping_text(plot, QString(), plot->font());
    text->setObjectName(name);
    // A new row pushes the rows from here on down, so the text gets an empty cell; addElement()
    // refuses one that is taken. The layout owns the text once it is added.
    plot->plotLayout()->insertRow(row);
    plot->plotLayout()->addElement(row, 0, text);
    return text;
}

// The bars are matched to the graph's points by index. An SD that is not finite therefore becomes
// 0 instead of being dropped: {0.1, NaN, 0.2} gives bars of 0.1, 0 and 0.2, where skipping the NaN
// would put 0.2 on the second point.
void set_error_bars(QCPGraph* graph, const std::vector<double>& sd) {
    auto* bars = new QCPErrorBars(graph->keyAxis(), graph->valueAxis());
    bars->setDataPlottable(graph);
    QVector<double> errors;
    for (double v : sd) errors << (std::isfinite(v) ? v : 0.0);
    bars->setData(errors);
    // The pen is copied at this moment, so the graph's own pen has to be set before this function
    // is called.
    bars->setPen(graph->pen());
    bars->removeFromLegend();
}

// A straight line across the keys 0 to `right`.
void set_line(QCPGraph* graph, double intercept, double slope, double right) {
    // Two points are enough for a straight line: intercept 0.05, slope 1 and `right` 2.1 give (0,
    // 0.05) and (2.1, 2.15).
    graph->setData(QVector<double>{0.0, right},
                   QVector<double>{intercept, intercept + slope * right});
}

// Fits both axes to all that is plotted, then adds a twentieth of the range at either end: 0 to 10
// becomes -0.5 to 10.5. A range of no size gets 1 on each side, since a twentieth of nothing would
// leave the axis without extent.
void fit_axes(QCustomPlot* plot) {
    plot->rescaleAxes();
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        const QCPRange r = axis->range();
        const double pad = r.size() > 0 ? r.size() * 0.05 : 1.0;
        axis->setRange(r.lower - pad, r.upper + pad);
    }
}

// The mark of a diffusion-law point left out of the refit.
const QColor left_out_color(0xe0, 0x6c, 0x00);

// One colour per PSF line, told apart in print as on screen.
QColor series_color(std::size_t i) {
    static const QColor colors[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
                                    QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28),
                                    QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b)};
    // The colours repeat after the sixth: series 6, counted from 0, gets the colour of series 0.
    return colors[i % std::size(colors)];
}

}  // namespace

// ---- the diffusion law ----------------------------------------------------------------------

law_view::law_view(figure::figure_window* window, fcs::diffusion_law_table law)
    : QObject(window), window_(window), law_(std::move(law)) {
    setObjectName(QStringLiteral("law_view"));
    // One flag per point in the order of law_.aeff. boxes_ is filled in the same order below, so
    // one index serves the flags, the boxes and the points.
    used_ = stored_fit_points(law_);

    QWidget* strip = add_control_strip(window);
    auto* row = static_cast<QHBoxLayout*>(strip->layout());
    row->addWidget(new QLabel(QStringLiteral("Fit points:"), strip));
    for (std::size_t i = 0; i < law_.aeff.size(); ++i) {
        auto* box = new QCheckBox(QString::number(i + 1), strip);
        box->setObjectName(QStringLiteral("law_point_%1").arg(i + 1));
        box->setAccessibleName(QStringLiteral("point %1 in the fit").arg(i + 1));
        box->setToolTip(
            QStringLiteral("Aeff = %1 um2, Time = %2 s")
                .arg(figure::readout_number(law_.aeff[i]), figure::readout_number(law_.time[i])));
        // Ticked before the signal is connected, so that setting up the strip sends nothing to
        // set_used(), whose redraw needs graphs and text rows created further down.
        box->setChecked(used_[i]);
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) { set_used(i, on); });
        row->addWidget(box);
        boxes_.push_back(box);
    }
    row->addStretch(1);

    QCustomPlot* plot = window->canvas();
    // The stored fit goes in at row 1 and the refit at row 2, so whatever stood from row 1 on ends
    // up two rows lower.
    stored_ = add_text_row(plot, 1, QStringLiteral("law_stored_fit"));
    refit_label_ = add_text_row(plot, 2, QStringLiteral("law_refit"));
    plot->xAxis->setLabel(QStringLiteral("Aeff [um2]"));
    plot->yAxis->setLabel(QStringLiteral("Time [s]"));

    points_ = plot->addGraph();
    points_->setName(QStringLiteral("Points"));
    points_->setLineStyle(QCPGraph::lsNone);
    points_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 7));
    points_->setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 1.5));
    points_->setData(QVector<double>(law_.aeff.begin(), law_.aeff.end()),
                     QVector<double>(law_.time.begin(), law_.time.end()));
    if (!law_.sd.empty()) set_error_bars(points_, law_.sd);

    // Lies over points_, which keeps every point. redraw() fills this graph with the unused points
    // alone, so a point left out keeps its disc and error bar under the mark.
    left_out_ = plot->addGraph();
    left_out_->setName(QStringLiteral("Left out of the fit"));
    left_out_->setLineStyle(QCPGraph::lsNone);
    // Struck through and larger than a point, in a colour of its own: seen at a glance, on
    // screen and in print, and named in the legend.
    left_out_->setPen(QPen(left_out_color, 2.0));
    left_out_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCrossCircle,
                                               QPen(left_out_color, 2.0), Qt::NoBrush, 14));

    // The lines run a twentieth past the largest Aeff: 2.0 gives 2.1. Without points there is no
    // maximum to read, hence the fixed 1.0.
    const double right =
        law_.aeff.empty() ? 1.0 : *std::max_element(law_.aeff.begin(), law_.aeff.end()) * 1.05;
    // The line needs both numbers. If either is absent stored_line_ stays null, which the legend
    // loop below and keep_lines_in_view() test for.
    if (law_.intercept && law_.slope) {
        stored_line_ = plot->addGraph();
        stored_line_->setName(QStringLiteral("Stored fit"));
        stored_line_->setPen(QPen(QColor(0x55, 0x55, 0x55), 1.5, Qt::DashLine));
        set_line(stored_line_, *law_.intercept, *law_.slope, right);
    }
    refit_line_ = plot->addGraph();
    refit_line_->setName(QStringLiteral("Refit"));
    refit_line_->setPen(QPen(QColor(0xd6, 0x27, 0x28), 1.5));
    // Figure windows add nothing to the legend by themselves.
    for (QCPGraph* g : {points_, left_out_, stored_line_, refit_line_}) {
        if (g) g->addToLegend();
    }
    // Time grows with the area, so the upper left corner is where no point lies.
    plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    plot->legend->setVisible(true);

    stored_->setText(text_of(law_line_text("Stored fit", law_.intercept, law_.slope, "   ")));
    connect(plot, &QCustomPlot::plottableClick, this,
            [this](QCPAbstractPlottable* p, int index, QMouseEvent*) {
                if ((p == points_ || p == left_out_) && index >= 0) {
                    // The left-out marks carry their point's index in their key order.
                    const double key = static_cast<QCPGraph*>(p)->data()->at(index)->key;
                    // An index alone does not name the point: with points 2 and 5 left out and
                    // Aeff rising, index 1 among the marks is point 5. The search goes by Aeff
                    // instead, and an exact comparison works because the keys are unrounded copies
                    // of law_.aeff.
                    for (std::size_t i = 0; i < law_.aeff.size(); ++i) {
                        if (law_.aeff[i] == key) {
                            toggle(i);
                            return;
                        }
                    }
                }
            });
    // The order matters. redraw() comes first so that fit_axes() counts the refit line too; the
    // home view is remembered only once the axes are final; and home_set_ is raised last, so that
    // the redraw() here does not store a home view of its own.
    redraw();
    fit_axes(plot);
    // Keeps Aeff = 0, where the intercept is read, in view even if no line starts there. Points
    // from 0.5 to 2 without any line would otherwise begin at 0.425.
    plot->xAxis->setRangeLower(std::min(0.0, plot->xAxis->range().lower));
    window->remember_home();
    home_set_ = true;
}

// The view is a direct child of its window, so no deeper search is needed. Null for a null window
// and for a figure window that has no law_view.
law_view* law_view::of(const figure::figure_window* window) {
    return window ? window->findChild<law_view*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void law_view::set_used(std::size_t point, bool used) {
    // A point out of range, or a flag that already has the wanted value, costs no refit and no
    // replot.
    if (point >= used_.size() || used_[point] == used) return;
    used_[point] = used;
    // After a click in the plot the box has to follow the flag. With its signal blocked,
    // setChecked() does not call set_used() a second time for the same change. After a click on
    // the box itself it is already right and setChecked() changes nothing.
    const QSignalBlocker quiet(boxes_[point]);
    boxes_[point]->setChecked(used);
    redraw();
    window_->canvas()->replot();
}

void law_view::toggle(std::size_t point) {
    if (point < used_.size()) set_used(point, !used_[point]);
}

QCheckBox* law_view::point_box(std::size_t point) const {
    return point < boxes_.size() ? boxes_[point] : nullptr;
}

QString law_view::stored_text() const {
    return text_of(law_line_text("Stored fit", law_.intercept, law_.slope));
}

QString law_view::refit_text() const {
    // The namespace has to be spelled out: inside the class this member hides the free function of
    // the same name.
    return text_of(further_figures::refit_text(refit_, used_points(used_).size(), used_.size()));
}

// Brings refit_, the left-out marks, the refit line and its text in line with used_. It does not
// replot; that is up to the caller, as set_used() and open_law_window() do.
void law_view::redraw() {
    refit_ = refit_law(law_, used_);
    QVector<double> keys, values;
    for (std::size_t i = 0; i < used_.size(); ++i) {
        if (used_[i]) continue;
        keys << law_.aeff[i];
        values << law_.time[i];
    }
    left_out_->setData(keys, values);
    const double right =
        law_.aeff.empty() ? 1.0 : *std::max_element(law_.aeff.begin(), law_.aeff.end()) * 1.05;
    if (refit_) {
        set_line(refit_line_, refit_->intercept, refit_->slope, right);
    } else {
        // Without a fit the old line must go, or it would contradict the text. Only its data is
        // cleared: the graph and its legend entry stay for the next refit.
        refit_line_->data()->clear();
    }
    refit_label_->setText(text_of(
        further_figures::refit_text(refit_, used_points(used_).size(), used_.size(), "   ")));
    // Comes last because it reads the data just given to the refit line.
    keep_lines_in_view();
}

void law_view::keep_lines_in_view() {
    QCustomPlot* plot = window_->canvas();
    QCPRange x = plot->xAxis->range(), y = plot->yAxis->range();
    const QCPRange before_x = x, before_y = y;
    for (QCPGraph* line : {stored_line_, refit_line_}) {
        if (!line) continue;
        for (auto it = line->data()->constBegin(); it != line->data()->constEnd(); ++it) {
            // One infinite or NaN end would spoil the whole axis range, so such points do not
            // count.
            if (!std::isfinite(it->key) || !std::isfinite(it->value)) continue;
            x.expand(it->key);
            y.expand(it->value);
        }
    }
    // If both lines already fit, the view is left alone, including any zoom the user has chosen.
    if (x == before_x && y == before_y) return;
    // A twentieth to spare, as the first view has, on the sides that grew.
    const double px = x.size() * 0.05, py = y.size() * 0.05;
    // With y from 0 to 10 and a line that reaches 12, the widened range is 12 long and the spare
    // 0.6, so the axis ends at 12.6 and still starts at 0.
    plot->xAxis->setRange(x.lower < before_x.lower ? x.lower - px : x.lower,
                          x.upper > before_x.upper ? x.upper + px : x.upper);
    plot->yAxis->setRange(y.lower < before_y.lower ? y.lower - py : y.lower,
                          y.upper > before_y.upper ? y.upper + py : y.upper);
    // While the constructor is running, the first view is not final yet and the constructor stores
    // it itself.
    if (home_set_) window_->remember_home();
}

figure::figure_window* open_law_window(fcs::diffusion_law_table law, const QString& file,
                                       const shell::dialog_seam& ask) {
    figure::figure_window* window = new_sheet_window(
        QStringLiteral("diffusion_law_window"), titled(QStringLiteral("Diffusion Law"), file), ask);
    auto* view = new law_view(window, std::move(law));
    // Reads the view when the export is made, so the Used column shows the picks of that moment.
    // The view is a child of the window and so lives as long as the window does.
    window->set_data_table([view] { return law_table(view->law(), view->used()); });
    window->show();
    window->canvas()->replot();
    return window;
}

// ---- the PSF --------------------------------------------------------------------------------

figure::figure_window* open_psf_window(const fcs::psf_table& psf, const QString& file,
                                       const shell::dialog_seam& ask) {
    figure::figure_window* window =
        new_sheet_window(QStringLiteral("psf_window"), titled(QStringLiteral("PSF"), file), ask);
    QCustomPlot* plot = window->canvas();
    plot->xAxis->setLabel(QStringLiteral("Binning"));
    plot->yAxis->setLabel(QStringLiteral("D [um2/s]"));
    const QVector<double> keys(psf.binning.begin(), psf.binning.end());
    for (std::size_t s = 0; s < psf.series.size(); ++s) {
        const fcs::psf_series& series = psf.series[s];
        QCPGraph* graph = plot->addGraph();
        graph->setName(text_of(psf_series_name(series)));
        graph->setPen(QPen(series_color(s), 1.5));
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 6));
        // The final `true` tells QCustomPlot that the keys are already sorted, so it does not sort
        // them: psf.binning has to be in ascending order. The points then also keep the order of
        // series.sd, which the error bars rely on.
        graph->setData(keys, QVector<double>(series.d.begin(), series.d.end()), true);
        set_error_bars(graph, series.sd);
        graph->addToLegend();
    }
    plot->legend->setVisible(true);
    fit_axes(plot);
    // Captured by value: `psf` is a reference, and open_more_entry() passes a local that is gone
    // by the time an export is made.
    window->set_data_table([psf] { return psf_table(psf); });
    window->show();
    plot->replot();
    window->remember_home();
    return window;
}

// ---- the More button ------------------------------------------------------------------------

void open_more_entry(shell::app_state& state, const more_entry& entry) {
    // Tested here as well as in open_more(), since this function can be called without the menu
    // and goes on to use the model.
    if (!model::require_file(state)) return;
    const model::export_model& m = model::model_of(state);
    const QString file = file_name(state);
    figure::figure_window* window = nullptr;
    switch (entry.figure) {
        case sheet_figure::diffusion_law: {
            fcs::diffusion_law_table law = m.diffusion_law();
            // Counted before `law` is moved into the window. Five points with four in the fit are
            // traced as "DIFFUSION LAW: 5 4".
            const std::size_t points = law.aeff.size();
            window = open_law_window(std::move(law), file, state.ask);
            shell::trace("DIFFUSION LAW: " + std::to_string(points) + " " +
                         std::to_string(used_points(law_view::of(window)->used()).size()));
            break;
        }
        case sheet_figure::psf: {
            // The check is handed to the reader with the memory available now, so a sheet whose
            // labels span too large a matrix is refused with an exception and no window opens.
            const fcs::psf_table psf = m.psf(maps::sheet_matrix_check(maps::available_memory()));
            window = open_psf_window(psf, file, state.ask);
            shell::trace("PSF: " + std::to_string(psf.binning.size()) + " " +
                         std::to_string(psf.series.size()));
            break;
        }
        case sheet_figure::dccf: {
            const maps::grid g = dccf_grid(
                m.dccf(entry.direction, maps::sheet_matrix_check(maps::available_memory())));
            // The heatmap takes the colour map chosen in the main window. Without that list, or
            // with a name that has no table, the first map of the list is used, so `colors` can be
            // dereferenced below.
            const maps::colormap_table* colors =
                state.ui.cmap_box
                    ? maps::find_colormap(shell::shown_text(state.ui.cmap_box).toStdString())
                    : nullptr;
            if (!colors) colors = maps::find_colormap(maps::colormap_names().front());
            const QString name = text_of(entry.text);
            window = maps::open_heatmap_window(g, *colors, titled(name, file), name,
                                               fcs::areas_of(m.optics()).side, {}, state.ask);
            window->setObjectName(QStringLiteral("dccf_window"));
            window->setAccessibleName(name);
            // Rows come first here: a matrix of 32 columns and 16 rows is traced as "(16, 32)".
            shell::trace("DCCF: " + entry.direction + " double matrix (" + std::to_string(g.rows) +
                         ", " + std::to_string(g.cols) + ")");
            break;
        }
    }
}

// Found by its object name among the button's children, so open_more() must give the menu exactly
// this name and the button as parent.
QMenu* more_menu(const shell::app_state& state) {
    return state.ui.more_btn ? state.ui.more_btn->findChild<QMenu*>(QStringLiteral("more_menu"))
                             : nullptr;
}

void open_more(shell::app_state& state) {
    if (!model::require_file(state)) return;
    const std::vector<more_entry> entries = more_entries(model::model_of(state));
    if (entries.empty()) {
        state.ask.information(
            state.ui.window, QStringLiteral("More"),
            QStringLiteral("%1 holds no diffusion law, dCCF or PSF sheet.").arg(file_name(state)));
        return;
    }
    QWidget* anchor =
        state.ui.more_btn ? static_cast<QWidget*>(state.ui.more_btn) : state.ui.window;
    QMenu* menu = more_menu(state);
    if (!menu) {
        menu = new QMenu(anchor);
        menu->setObjectName(QStringLiteral("more_menu"));
        menu->setAccessibleName(QStringLiteral("More figures"));
    }
    // The menu is used again from one click to the next, and another workbook may hold other
    // sheets. clear() deletes the actions the menu owns, and their connections go with them.
    menu->clear();
    for (const more_entry& entry : entries) {
        QAction* action = menu->addAction(text_of(entry.text));
        action->setObjectName(text_of(entry.text));
        // `entry` is copied because popup() below returns at once and `entries` is gone before the
        // user chooses. `state` is held by reference and has to outlive the menu.
        QObject::connect(action, &QAction::triggered, menu, [&state, entry] {
            shell::run_command(state, "open_more", [&] { open_more_entry(state, entry); });
        });
    }
    if (anchor) menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

}  // namespace velmora::further_figures
