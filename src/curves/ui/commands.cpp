#include "curves/ui/commands.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "curves/legend_placement.h"
#include "curves/summary.h"
#include "curves/ui/curve_layer.h"
#include "curves/ui/figure_title.h"
#include "curves/ui/figure_window.h"
#include "curves/ui/log_ticker.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "workbook/cell_text.h"
#include "workbook/ui/guards.h"

namespace velmora::curves {

namespace {

using workbook::cell_list;
using workbook::pixel_coord;

std::string entry_text(const QLineEdit* entry) {
    return entry ? entry->text().toStdString() : std::string();
}

QString trace_number(double v) { return QString::fromStdString(workbook::number_text(v)); }

QString coord_text(const pixel_coord& p) { return QStringLiteral("(%1, %2)").arg(p.x).arg(p.y); }

// ---- the plot area -------------------------------------------------------------------------

// Lines, band, legend, title, axis labels, scales and ticks: everything a Plot formats afresh.
void clear_plot_area(QCustomPlot* plot) {
    plot->clearPlottables();
    plot->clearItems();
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

bool figure_open(const shell::app_state& state) {
    if (!state.current_fig) return false;
    const figure_window* fig = state.current_fig->data();
    return fig && !fig->closed();
}

figure_window* new_figure(shell::app_state& state) {
    static int number = 0;
    auto* fig = new figure_window();
    fig->setWindowTitle(QStringLiteral("Figure %1").arg(++number));
    fig->report_error = state.ask.error;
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
    const QRect area = rect->rect();
    const QSize box = legend->minimumOuterSizeHint();
    point_grid grid = make_point_grid(area.width(), area.height());
    if (layer) {
        const double left = area.left(), top = area.top();
        layer->for_each_pixel([&](double px, double py) { add_point(grid, px - left, py - top); });
    }
    const legend_choice choice = best_legend_spot(grid, box.width(), box.height(), 0.0);
    QCPLayoutInset* inset = rect->insetLayout();
    const int index = inset->elements(false).indexOf(legend);
    if (index >= 0) {
        inset->setInsetPlacement(index, QCPLayoutInset::ipBorderAligned);
        inset->setInsetAlignment(index, alignment_of(choice.spot));
    }
}

void format_plot(const shell::app_state& state, figure_window* fig, const QString& title) {
    QCustomPlot* plot = fig->canvas();
    set_title(plot, title);
    plot->xAxis->setLabel(QStringLiteral("tau [s]"));
    plot->yAxis->setLabel(QStringLiteral("G (tau)"));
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

// ---- converting curves ---------------------------------------------------------------------

// The cell of a curve value, found again only when a value fails: the table keeps neither. The
// pixel's last row holds it, as its non-empty cells from column B on less the first one.
std::string locate_value(const workbook::sheet& sheet, const pixel_coord& pixel,
                         std::size_t index) {
    std::optional<std::uint32_t> row;
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        const workbook::row_view rv = sheet.row(r);
        if (rv.size() == 0) continue;
        if (const auto p = workbook::parse_coord(rv.at(0)); p && *p == pixel) row = r;
    }
    if (!row) return {};
    const workbook::row_view rv = sheet.row(*row);
    std::size_t k = 0;
    for (const workbook::stored_cell& c : rv) {
        if (c.col == 0 || rv.value(c).empty()) continue;
        if (k == index + 1) return workbook::cell_name(*row, c.col);
        ++k;
    }
    return {};
}

std::vector<double> to_numbers(const cell_list& values, const curve_origin& origin) {
    std::vector<double> out;
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto v = workbook::to_number(values[i]);
        if (!v) {
            const bool d1904 = origin.wb && origin.wb->date1904();
            throw workbook::workbook_error(
                origin.wb ? origin.wb->path().string() : std::string(),
                "the curve of pixel " + coord_text(origin.pixel).toStdString() + " holds \"" +
                    workbook::cell_text(values[i], d1904) + "\", which is not a number",
                origin.sheet ? origin.sheet->name() : std::string(),
                origin.sheet ? locate_value(*origin.sheet, origin.pixel, i) : std::string());
        }
        out.push_back(*v);
    }
    return out;
}

struct norm_setting {
    bool on = false;
    norm_counts counts;
    std::string method;
};

norm_setting norm_setting_of(const shell::app_state& state) {
    return {state.normalize_mode, _norm_points(state), state.norm_method.toStdString()};
}

std::vector<double> process_with(const norm_setting& norm, const cell_list& values,
                                 const curve_origin& origin) {
    std::vector<double> curve = to_numbers(values, origin);
    if (!norm.on) return curve;
    return normalize_cf(curve, norm.counts.n, norm.counts.a, norm.method);
}

// ---- the view table ------------------------------------------------------------------------

struct draw_call {
    const char* sheet;
    bool fit;  // drawn in fit_color, else cf_color
    const char* label;
};

std::vector<draw_call> draw_calls(const QString& view) {
    static const struct {
        const char* view;
        std::vector<draw_call> calls;
    } table[] = {
        {"CF", {{"CF", false, "CF"}}},
        {"CF - Fit Functions", {{"CF - Fit Functions", true, "Fit Functions"}}},
        {"CF + Fit Functions",
         {{"CF", false, "CF"}, {"CF - Fit Functions", true, "Fit Functions"}}},
        {"ACF1", {{"ACF1", false, "ACF1"}}},
        {"ACF1 - Fit Functions", {{"ACF1 - Fit Functions", true, "Fit Functions"}}},
        {"ACF1 + Fit Functions",
         {{"ACF1", false, "ACF1"}, {"ACF1 - Fit Functions", true, "Fit Functions"}}},
        {"ACF2", {{"ACF2", false, "ACF2"}}},
        {"ACF2 - Fit Functions", {{"ACF2 - Fit Functions", true, "Fit Functions"}}},
        {"ACF2 + Fit Functions",
         {{"ACF2", false, "ACF2"}, {"ACF2 - Fit Functions", true, "Fit Functions"}}},
    };
    for (const auto& row : table) {
        if (view == QLatin1String(row.view)) return row.calls;
    }
    return {};
}

}  // namespace

lag_window _lag_window_indices(const shell::app_state& state, std::span<const double> x_vals) {
    const bool enabled = state.ui.lag_limit_var && state.ui.lag_limit_var->isChecked();
    return lag_window_indices(x_vals, enabled, entry_text(state.ui.lag_from_entry),
                              entry_text(state.ui.lag_to_entry));
}

norm_counts _norm_points(const shell::app_state& state) {
    return norm_points(entry_text(state.ui.norm_points_entry),
                       entry_text(state.ui.anorm_points_entry));
}

std::vector<double> process(const shell::app_state& state, const cell_list& values,
                            const curve_origin& origin) {
    return process_with(norm_setting_of(state), values, origin);
}

void plot(shell::app_state& state) {
    const shell::main_controls& ui = state.ui;
    const bool overlay = ui.plot_on_top_var && ui.plot_on_top_var->isChecked();
    if (!workbook::require_file(state) || !workbook::require_settings_sheet(state)) return;
    const QString view = ui.sheet_box ? shell::shown_text(ui.sheet_box) : QString();
    if (view.isEmpty()) return;
    const workbook::workbook& wb = *state.wb;

    const std::vector<double> lag_axis = workbook::read_lag_axis(wb);
    const lag_window window = _lag_window_indices(state, lag_axis);
    const auto x_vals = std::make_shared<const std::vector<double>>(
        lag_axis.begin() + static_cast<std::ptrdiff_t>(window.lo),
        lag_axis.begin() + static_cast<std::ptrdiff_t>(window.hi));
    const QString mode = ui.mode_box ? shell::shown_text(ui.mode_box) : QString();

    figure_window* fig = nullptr;
    if (!figure_open(state) || state.current_fig->data()->canvas()->axisRectCount() == 0) {
        shell::trace("NEW FIGURE");
        fig = new_figure(state);
    } else {
        shell::trace("REUSING FIGURE");
        fig = state.current_fig->data();
        if (!overlay) clear_plot_area(fig->canvas());
    }

    const workbook::valid_pixels valid = workbook::build_valid_pixels(wb);
    const QString title = state.plot_title_global.isEmpty() ? view : state.plot_title_global;
    set_title(fig->canvas(), title);

    const norm_setting norm = norm_setting_of(state);
    const double width = state.line_width_global;

    auto draw = [&](const char* sheet_name, const QString& colour, const QString& label,
                    QCustomPlot* area) {
        const workbook::sheet& sheet = wb.sheet_by_name(sheet_name);
        const workbook::curve_table table = workbook::build_lookup(sheet);
        curve_layer* layer = curve_layer::of(area);
        const QColor color(colour);

        auto add_line = [&](std::vector<double> y, QColor c, const QString& line_label,
                            Qt::PenStyle style = Qt::SolidLine) {
            curve_entry e;
            e.x = x_vals;
            e.y = std::move(y);
            e.color = c;
            e.width = width;
            e.style = style;
            e.label = line_label;
            layer->add(std::move(e));
        };
        // The per-curve pipeline: process the whole curve, then keep what the window shows.
        auto windowed = [&](const std::vector<double>& curve) {
            const line_points pts = windowed_line(*x_vals, curve, window);
            return std::vector<double>(pts.y.begin(), pts.y.end());
        };
        auto curve_of = [&](const pixel_coord& p, const cell_list& values) {
            return process_with(norm, values, {&wb, &sheet, p});
        };

        if (mode == QLatin1String("Single")) {
            const auto x = workbook::safe_int(ui.x_entry);
            const auto y = workbook::safe_int(ui.y_entry);
            if (!x || !y) return;
            const pixel_coord pixel{*x, *y};
            const cell_list* values = table.find(pixel);
            if (!values) return;
            if (!valid.contains(pixel)) {
                shell::trace("Skipping invalid pixel");
                return;
            }
            const std::vector<double> curve = curve_of(pixel, *values);
            shell::trace(("Found curve: " + coord_text(pixel)).toStdString());
            shell::trace(state.normalize_mode ? "Normalize: True" : "Normalize: False");
            if (curve.empty()) {
                throw workbook::workbook_error(
                    wb.path().string(),
                    "the curve of pixel " + coord_text(pixel).toStdString() +
                        " is empty, so it has no smallest or largest value",
                    sheet.name());
            }
            // As numeric libraries report them: one not-a-number makes both not-a-number.
            double lo = curve.front(), hi = curve.front();
            for (double v : curve) {
                if (std::isnan(v) || std::isnan(lo)) {
                    lo = hi = std::numeric_limits<double>::quiet_NaN();
                    continue;
                }
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            shell::trace(QStringLiteral("Min/Max: %1 %2")
                             .arg(trace_number(lo), trace_number(hi))
                             .toStdString());
            const QString file = ui.file_box ? shell::shown_text(ui.file_box) : QString();
            // One pass over the pattern: a chained arg() would also fill markers such as %2 that
            // happen to be part of the file name.
            add_line(windowed(curve), color,
                     QStringLiteral("%1 (%2,%3)")
                         .arg(file, QString::number(pixel.y), QString::number(pixel.x)));
        } else if (mode == QLatin1String("Range")) {
            const auto x1 = workbook::safe_int(ui.x_entry), y1 = workbook::safe_int(ui.y_entry);
            const auto x2 = workbook::safe_int(ui.x2_entry), y2 = workbook::safe_int(ui.y2_entry);
            if (!x1 || !y1 || !x2 || !y2) return;
            const auto [x_lo, x_hi] = std::minmax(*x1, *x2);
            const auto [y_lo, y_hi] = std::minmax(*y1, *y2);
            bool first = true;
            for (const auto& [pixel, values] : table) {
                if (!valid.contains(pixel)) continue;
                if (pixel.x < x_lo || pixel.x > x_hi || pixel.y < y_lo || pixel.y > y_hi) continue;
                QString line_label;
                if (first) {
                    line_label = colour == state.cf_color ? QStringLiteral("CF")
                                                          : QStringLiteral("Fit Functions");
                }
                add_line(windowed(curve_of(pixel, values)), color, line_label);
                first = false;
            }
        } else if (mode == QLatin1String("All")) {
            QColor translucent = color;
            translucent.setAlphaF(0.6f);
            for (const auto& [pixel, values] : table) {
                if (!valid.contains(pixel)) continue;
                add_line(windowed(curve_of(pixel, values)), translucent, QString());
            }
        } else if (mode == QLatin1String("All (Summary)")) {
            std::int64_t n = 0;
            try {
                n = summary_norm_points(entry_text(ui.norm_points_entry));
            } catch (const std::invalid_argument&) {
                throw std::runtime_error("\"N Points\" holds \"" +
                                         entry_text(ui.norm_points_entry) +
                                         "\", which is not a whole number");
            }
            if (table.empty()) return;
            std::vector<std::vector<double>> curves;
            curves.reserve(table.size());
            for (const auto& [pixel, values] : table) {
                curves.push_back(to_numbers(values, {&wb, &sheet, pixel}));
            }
            if (state.normalize_mode) {
                apply_global_norm(curves, compute_global_norm_params(curves, n, norm.counts.a));
            }
            summary_stats stats = summarize(curves, *x_vals, window);
            const auto band_x = std::make_shared<const std::vector<double>>(std::move(stats.x));
            curve_entry band;
            band.band = true;
            band.x = band_x;
            band.y = stats.min;
            band.y2 = stats.max;
            band.color = color;
            band.color.setAlphaF(0.2f);
            layer->add(std::move(band));
            auto add_stat = [&](std::vector<double> y, const QString& suffix, Qt::PenStyle style) {
                curve_entry e;
                e.x = band_x;
                e.y = std::move(y);
                e.color = color;
                e.width = width;
                e.style = style;
                e.label = label + suffix;
                layer->add(std::move(e));
            };
            // The central line is the point-by-point median, and says so.
            add_stat(std::move(stats.median), QStringLiteral(" Median"), Qt::SolidLine);
            add_stat(std::move(stats.min), QStringLiteral(" Min"), Qt::DashLine);
            add_stat(std::move(stats.max), QStringLiteral(" Max"), Qt::DashLine);
        }
    };

    for (const draw_call& call : draw_calls(view)) {
        draw(call.sheet, call.fit ? state.fit_color : state.cf_color,
             QString::fromLatin1(call.label), fig->canvas());
    }

    format_plot(state, fig, title);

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
    state.norm_method = state.norm_method == QLatin1String("Mean") ? QStringLiteral("G(0)")
                                                                   : QStringLiteral("Mean");
    if (state.ui.norm_method_btn)
        state.ui.norm_method_btn->setText(QStringLiteral("Norm: ") + state.norm_method);
    if (state.normalize_mode && state.current_fig) plot(state);
}

}  // namespace velmora::curves
