#include "curves/ui/commands.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "curves/figure_data.h"
#include "curves/fit_report.h"
#include "curves/ui/draw_modes.h"
#include "curves/ui/fit_report_panel.h"
#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "fcs/views.h"
#include "figure/legend_placement.h"
#include "figure/line_table.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_title.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/log_ticker.h"
#include "model/export_model.h"
#include "model/ui/loaded_model.h"
#include "model/ui/select_file.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "workbook/ui/guards.h"
#include "workbook/workbook.h"

namespace velmora::curves {

// The correlation figure is drawn with the figure kit throughout.
using namespace figure;

namespace {

// A later fit's curve and residuals, apart from the measured and the export's fit colours.
constexpr const char* report_fit_color = "#2ca02c";

// ---- the plot area -------------------------------------------------------------------------

// Lines, band, legend, title, axis labels, scales and ticks: everything a Plot formats afresh.
void clear_plot_area(QCustomPlot* plot) {
    plot->clearPlottables();
    plot->clearItems();
    remove_residual_panel(plot);
    plot->legend->clearItems();
    plot->legend->setVisible(false);
    if (QCPTextElement* title = title_element(plot)) {
        plot->plotLayout()->remove(title);
        plot->plotLayout()->simplify();
    }
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setLabel(QString());
        axis->setScaleType(QCPAxis::stLinear);
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        axis->setNumberFormat(QStringLiteral("gb"));
        axis->setRange(0.0, 1.0);
    }
}

// Every line of the figure as Export Data writes it: those of the plot area, each followed by its
// error bars, then the residuals of a fit report.
std::vector<line_data> figure_lines(QCustomPlot* canvas) {
    std::vector<line_data> lines;
    if (const curve_layer* layer = curve_layer::find(canvas)) lines = layer->data_lines();
    for (line_data& residual : residual_lines(canvas)) lines.push_back(std::move(residual));
    return lines;
}

bool figure_open(const shell::app_state& state) {
    if (!state.current_fig) return false;
    const figure_window* fig = state.current_fig->data();
    return fig && !fig->closed();
}

figure_window* new_figure(shell::app_state& state) {
    static int number = 0;
    figure_window* fig =
        figure::make_figure_window(QStringLiteral("correlation_figure"),
                                   QStringLiteral("Figure %1").arg(++number), state.ask)
            .release();
    fig->set_data_table([fig] { return line_table(figure_lines(fig->canvas()), lag_heading); });
    // A spreadsheet takes at most 16,384 columns: All mode of a large export needs the long form.
    fig->add_data_format({QStringLiteral("CSV table, one value per line (*.csv)"),
                          QStringLiteral("csv"),
                          {},
                          [fig](const std::filesystem::path& path) {
                              data_export::save_csv(path, long_table(figure_lines(fig->canvas())));
                          }});
    fig->has_data = [fig] { return !figure_lines(fig->canvas()).empty(); };
    fig->set_readout(correlation_readout);
    fig->set_save_note([fig] { return figure::image_export_note(fig->canvas()); });
    QCustomPlot* canvas = fig->canvas();
    canvas->legend->setVisible(false);
    // The plot area is framed on all four sides; the top and right edges carry no ticks.
    for (QCPAxis* edge : {canvas->xAxis2, canvas->yAxis2}) {
        edge->setVisible(true);
        edge->setTicks(false);
        edge->setTickLabels(false);
    }
    fig->show();
    state.current_fig = QPointer<figure_window>(fig);
    return fig;
}

// ---- axis limits and legend ----------------------------------------------------------------

// Linear limits with a twentieth of the span to spare on each side, as plots usually have; a
// flat curve gets a small span around its value.
QCPRange padded(QCPRange r) {
    double span = r.upper - r.lower;
    if (!(span > 1e-300)) {
        const double half = std::max(std::abs(r.lower) * 0.05, 0.05);
        return QCPRange(r.lower - half, r.upper + half);
    }
    return QCPRange(r.lower - span * 0.05, r.upper + span * 0.05);
}

Qt::Alignment alignment_of(legend_spot spot) {
    switch (spot) {
        case legend_spot::upper_right:
            return Qt::AlignTop | Qt::AlignRight;
        case legend_spot::upper_left:
            return Qt::AlignTop | Qt::AlignLeft;
        case legend_spot::lower_left:
            return Qt::AlignBottom | Qt::AlignLeft;
        case legend_spot::lower_right:
            return Qt::AlignBottom | Qt::AlignRight;
        case legend_spot::center_right:
            return Qt::AlignVCenter | Qt::AlignRight;
        case legend_spot::center_left:
            return Qt::AlignVCenter | Qt::AlignLeft;
        case legend_spot::lower_center:
            return Qt::AlignBottom | Qt::AlignHCenter;
        case legend_spot::upper_center:
            return Qt::AlignTop | Qt::AlignHCenter;
        case legend_spot::center:
            return Qt::AlignCenter;
    }
    return Qt::AlignTop | Qt::AlignRight;
}

// The layout that replot would compute, so that pixel positions are final before the legend is
// placed.
void lay_out(QCustomPlot* plot) {
    plot->plotLayout()->update(QCPLayoutElement::upPreparation);
    plot->plotLayout()->update(QCPLayoutElement::upMargins);
    plot->plotLayout()->update(QCPLayoutElement::upLayout);
}

void place_legend(QCustomPlot* plot, curve_layer* layer) {
    QCPLegend* legend = plot->legend;
    legend->clearItems();
    if (layer) {
        const auto& entries = layer->entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].band && !entries[i].label.isEmpty())
                legend->addItem(new line_legend_item(legend, layer, i));
        }
    }
    legend->setVisible(true);
    legend->setBorderPen(QPen(QColor(0xcc, 0xcc, 0xcc)));
    legend->setBrush(QColor(255, 255, 255, 204));

    lay_out(plot);
    QCPAxisRect* rect = plot->axisRect();
    QCPLayoutInset* inset = rect->insetLayout();
    const int index = inset->elements(false).indexOf(legend);
    if (index < 0) return;
    inset->setInsetPlacement(index, QCPLayoutInset::ipBorderAligned);
    const QRect area = rect->rect();
    point_grid grid = make_point_grid(area.width(), area.height());
    if (layer) {
        const double left = area.left(), top = area.top();
        layer->for_each_pixel([&](double px, double py) { add_point(grid, px - left, py - top); });
    }
    // Each placement is scored by the box the plot really draws there: inset by the layout's
    // margins, and where its rounding puts it, a pixel further right or down.
    spot_boxes boxes;
    for (std::size_t i = 0; i < legend_spots.size(); ++i) {
        inset->setInsetAlignment(index, alignment_of(legend_spots[i]));
        inset->update(QCPLayoutElement::upLayout);
        const QRect r = legend->outerRect();
        boxes[i] = {double(r.left() - area.left()), double(r.top() - area.top()), double(r.width()),
                    double(r.height())};
    }
    const legend_choice choice = best_legend_spot(grid, boxes);
    inset->setInsetAlignment(index, alignment_of(choice.spot));
    inset->update(QCPLayoutElement::upLayout);
}

void format_plot(const shell::app_state& state, figure_window* fig, const QString& title,
                 const QString& value_label) {
    QCustomPlot* plot = fig->canvas();
    set_title(plot, title);
    plot->xAxis->setLabel(QStringLiteral("tau [s]"));
    plot->yAxis->setLabel(value_label);
    set_log_axis(plot->xAxis);
    plot->yAxis->setScaleType(QCPAxis::stLinear);

    curve_layer* layer = curve_layer::find(plot);
    bool found_x = false, found_y = false;
    const QCPRange x = layer ? layer->getKeyRange(found_x, QCP::sdPositive) : QCPRange();
    const QCPRange y = layer ? layer->getValueRange(found_y) : QCPRange();
    // No x margin: the axis spans exactly the drawn lag times.
    if (found_x) {
        plot->xAxis->setRange(x.lower == x.upper ? QCPRange(x.lower / 10, x.upper * 10) : x);
    } else {
        plot->xAxis->setRange(1e-6, 1.0);
    }
    plot->yAxis->setRange(found_y ? padded(y) : QCPRange(0.0, 1.0));

    if (state.show_legend_global) place_legend(plot, layer);
    fig->remember_home();
}

// ---- reading the request and drawing -------------------------------------------------------

// What the window's controls hold; a control the window lacks reads as empty or unchecked, as
// stand-in windows give only some of them.
std::string text_of(const QLineEdit* entry) {
    return entry ? entry->text().toStdString() : std::string();
}

std::string shown_of(const QComboBox* box) {
    return box ? shell::shown_text(box).toStdString() : std::string();
}

bool checked(const QCheckBox* box) { return box && box->isChecked(); }

std::optional<std::int64_t> whole_number(const QLineEdit* entry) {
    if (!entry) return std::nullopt;
    return workbook::safe_int(entry);
}

// The figure a Plot draws into: the recorded one while its window is open, cleared unless the
// request overlays; otherwise a new one.
figure_window* figure_for(shell::app_state& state, bool overlay) {
    if (!figure_open(state) || state.current_fig->data()->canvas()->axisRectCount() == 0) {
        shell::trace("NEW FIGURE");
        return new_figure(state);
    }
    shell::trace("REUSING FIGURE");
    figure_window* fig = state.current_fig->data();
    if (!overlay) clear_plot_area(fig->canvas());
    return fig;
}

// The sheet of one row of the view, with its curves; throws when the workbook lacks the sheet.
sheet_curves curves_of(const shell::app_state& state, const model::export_model& m,
                       const fcs::view_sheet& row) {
    const QString& colour =
        row.role == fcs::curve_role::measured ? state.cf_color : state.fit_color;
    return {m.curves(row.sheet), QColor(colour), colour == state.cf_color,
            QString::fromUtf8(row.label), std::nullopt};
}

// The fit report's measured curve's map, which the fit, its error bars and the residuals share;
// none when the measured curve was not drawn.
std::optional<affine_map> measured_map(const plot_frame& frame, const sheet_curves& measured) {
    if (!frame.request.pixel || !frame.valid.contains(*frame.request.pixel)) return std::nullopt;
    const auto row = measured.curves.find(*frame.request.pixel);
    if (!row) return std::nullopt;
    return drawn_map(frame.request, measured.curves.numbers(*row));
}

// The fit parameters of the report's pixel beside the plot, from the view's parameter sheet when
// the export has it.
void show_report_parameters(const model::export_model& m, const fcs::view& v,
                            const fcs::pixel_coord& pixel, QCustomPlot* canvas) {
    const auto g = model::group_of_fit_sheet(v.parameter_sheet);
    if (!g || !m.has_group(*g)) return;
    const fcs::fit_row* row = m.fit_table(*g).find(pixel);
    if (!row) return;
    show_fit_parameters(canvas,
                        QString::fromUtf8(v.parameter_sheet.data(),
                                          static_cast<qsizetype>(v.parameter_sheet.size())) +
                            QLatin1Char(' ') + QString::fromStdString(model::pixel_text(pixel)),
                        fit_parameter_lines(*row, m.columns(*g), m.date1904()));
}

// Steps 11 to 14 of a Plot: format, report, redraw, and widen every line to the current width.
void finish_plot(shell::app_state& state, figure_window* fig, const QString& title,
                 const QString& value_label) {
    format_plot(state, fig, title, value_label);
    if (residual_panel(fig->canvas())) {
        arrange_residual_panel(fig->canvas());
        fig->remember_home();
    }

    const curve_layer* layer = curve_layer::find(fig->canvas());
    shell::trace("Number of lines: " + std::to_string(layer ? layer->line_count() : 0));
    shell::trace(fig->description().toStdString());
    shell::trace(!fig->closed() ? "True" : "False");

    // Events handled here may close the window or run another Plot on it.
    QPointer<figure_window> guard(fig);
    fig->canvas()->replot();
    QCoreApplication::processEvents();
    if (guard && !guard->closed()) {
        if (curve_layer* l = curve_layer::find(guard->canvas()))
            l->set_line_width(state.line_width_global);
    }
}

// What Range, All and the summary band may draw besides the fit status: the pixels passing the
// filter in use, narrowed to the request's own choice. None when neither limits them; Single mode
// never asks.
std::optional<fcs::valid_pixels> pixel_limit(shell::app_state& state, const plot_request& request) {
    if (request.mode == plot_mode::single) return std::nullopt;
    std::optional<fcs::valid_pixels> limit = request.only;
    const auto passing = model::filter_result_of(state);
    if (!passing) return limit;
    if (!limit) return passing->passing;
    std::erase_if(*limit, [&](const fcs::pixel_coord& p) { return !passing->passing.contains(p); });
    return limit;
}

}  // namespace

plot_request read_plot_request(const shell::app_state& state) {
    const shell::main_controls& ui = state.ui;
    plot_request r;
    r.view = shown_of(ui.sheet_box);
    r.mode = find_plot_mode(shown_of(ui.mode_box));
    const auto x1 = whole_number(ui.x_entry), y1 = whole_number(ui.y_entry);
    if (x1 && y1) r.pixel = fcs::pixel_coord{*x1, *y1};
    const auto x2 = whole_number(ui.x2_entry), y2 = whole_number(ui.y2_entry);
    if (x1 && y1 && x2 && y2) r.rect = pixel_rect::from_corners({*x1, *y1}, {*x2, *y2});
    r.lags = read_lag_limits(checked(ui.lag_limit_var), text_of(ui.lag_from_entry),
                             text_of(ui.lag_to_entry));
    r.overlay = checked(ui.plot_on_top_var);
    r.normalize = state.normalize_mode;
    r.method = find_norm_method(state.norm_method.toStdString());
    r.counts = _norm_points(state);
    r.summary_n = summary_points::read(text_of(ui.norm_points_entry));
    r.file_label = shown_of(ui.file_box);
    if (!r.pixel) r.pixel_problem = pixel_entry_problem(text_of(ui.x_entry), text_of(ui.y_entry));
    r.lag_notice = decimal_comma_notice(QLocale().decimalPoint() == QLatin1Char(','),
                                        checked(ui.lag_limit_var), text_of(ui.lag_from_entry),
                                        text_of(ui.lag_to_entry));
    return r;
}

lag_window _lag_window_indices(const plot_request& request, std::span<const double> x_vals) {
    return lag_window_indices(x_vals, request.lags);
}

norm_counts _norm_points(const shell::app_state& state) {
    return norm_points(text_of(state.ui.norm_points_entry), text_of(state.ui.anorm_points_entry));
}

void plot(shell::app_state& state) { plot(state, read_plot_request(state)); }

void plot(shell::app_state& state, const plot_request& request) {
    if (!model::require_file(state) || !model::require_settings_sheet(state)) return;
    if (request.view.empty()) return;
    const model::export_model& m = model::model_of(state);

    const std::vector<double>& lag_axis = m.lag_axis();
    const lag_window window = _lag_window_indices(request, lag_axis);
    const auto x_vals = std::make_shared<const std::vector<double>>(
        lag_axis.begin() + static_cast<std::ptrdiff_t>(window.lo),
        lag_axis.begin() + static_cast<std::ptrdiff_t>(window.hi));

    figure_window* fig = figure_for(state, request.overlay);
    const QString view = QString::fromStdString(request.view);
    const QString title = state.plot_title_global.isEmpty() ? view : state.plot_title_global;
    const QPointer<figure_window> shown(fig);
    nothing_drawn gaps;
    try {
        const fcs::valid_pixels& valid = m.valid();
        set_title(fig->canvas(), title);

        const std::optional<fcs::valid_pixels> limit = pixel_limit(state, request);
        const plot_frame frame{
            request, m, x_vals, window, valid, state.line_width_global, limit ? &*limit : nullptr,
            &gaps};
        if (const fcs::view* v = fcs::find_view(request.view)) {
            const bool report = v->fit_report() && request.mode == plot_mode::single;
            std::optional<affine_map> report_map;
            // A computed export's report has no fit of its own: its curves and deviations, and
            // the fit run since beside them.
            const bool own_fit = !m.from_arrays();
            for (const fcs::view_sheet& row : v->sheets) {
                if (!own_fit && row.role == fcs::curve_role::fit && !m.has_sheet(row.sheet))
                    continue;
                sheet_curves curves = curves_of(state, m, row);
                if (report && row.role == fcs::curve_role::fit) curves.scale = report_map;
                curve_layer& layer = *curve_layer::of(fig->canvas());
                const std::size_t drawn_before = layer.entries().size();
                draw_sheet(frame, curves, layer);
                if (report && row.role == fcs::curve_role::measured) {
                    const model::curve_matrix& deviations = m.curves(v->deviation_sheet);
                    report_map = measured_map(frame, curves);
                    add_error_bars(frame, curves, deviations, layer, drawn_before,
                                   report_map.value_or(affine_map{}));
                }
            }
            if (report) {
                if (own_fit || m.has_sheet(v->residual_sheet)) {
                    draw_residuals(frame, m.curves(v->residual_sheet), QColor(state.cf_color),
                                   fig->canvas(), report_map.value_or(affine_map{}));
                } else {
                    // The panel alone, for the residuals of the fit run since.
                    add_residual_panel(fig->canvas());
                }
                if (report_map && (own_fit || m.has_sheet(v->parameter_sheet)))
                    show_report_parameters(m, *v, *request.pixel, fig->canvas());
                // A fit run since the export was loaded is drawn beside the export's own.
                if (report_map && state.report_fit) {
                    if (const auto later = state.report_fit(m, v->parameter_sheet, *request.pixel))
                        draw_report_fit(frame, *later, QColor(report_fit_color), fig->canvas(),
                                        *report_map);
                }
            }
        }
    } catch (...) {
        // What this Plot changed before the error stays, unformatted; drawn again, the window
        // shows that rather than the picture from before the Plot.
        if (shown) shown->canvas()->replot();
        throw;
    }
    const fcs::view* shown_view = fcs::find_view(request.view);
    const std::string_view value_label =
        shown_view ? shown_view->value_label : fcs::view{}.value_label;
    finish_plot(state, fig, title,
                QString::fromUtf8(value_label.data(), static_cast<qsizetype>(value_label.size())));
    // The figure is formatted as ever; the red line says why it holds no new curve, and what a
    // lag limit typed with a comma needs.
    std::vector<std::string> notes;
    if (!gaps.empty()) notes.push_back("Plot drew nothing: " + gaps.text());
    if (!request.lag_notice.empty()) notes.push_back("Plot: " + request.lag_notice);
    if (!notes.empty()) {
        std::string text;
        for (const std::string& n : notes) text += (text.empty() ? "" : ". ") + n;
        shell::show_notice(state, QString::fromStdString(text));
    }
}

void clear_plot(shell::app_state& state) {
    if (!figure_open(state)) return;
    QCustomPlot* canvas = state.current_fig->data()->canvas();
    clear_plot_area(canvas);
    canvas->replot();
}

void toggle_normalize(shell::app_state& state) {
    state.normalize_mode = !state.normalize_mode;
    plot(state);
}

void toggle_norm_method(shell::app_state& state) {
    const norm_method next = next_norm_method(find_norm_method(state.norm_method.toStdString()));
    state.norm_method = QString::fromUtf8(norm_method_name(next));
    if (state.ui.norm_method_btn)
        state.ui.norm_method_btn->setText(norm_button_text(state.norm_method));
    if (state.normalize_mode && state.current_fig) plot(state);
}

QString correlation_readout(double tau, double g) {
    return QStringLiteral("tau=%1  G=%2")
        .arg(figure::readout_number(tau), figure::readout_number(g));
}

QString norm_button_text(const QString& method) { return QStringLiteral("Norm: ") + method; }

}  // namespace velmora::curves
