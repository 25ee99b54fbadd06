#include "curves/ui/draw_modes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "curves/summary.h"
#include "shell/trace.h"
#include "workbook/cell_text.h"
#include "workbook/views.h"

namespace velmora::curves {

// The correlation figure is drawn with the figure kit throughout.
using namespace figure;

namespace {

using workbook::cell_list;
using workbook::pixel_coord;

QString trace_number(double v) { return QString::fromStdString(workbook::number_text(v)); }

QString coord_text(const pixel_coord& p) { return QStringLiteral("(%1, %2)").arg(p.x).arg(p.y); }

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

// The per-curve pipeline of Single, Range and All: process the whole curve, then keep what the
// window shows.
std::vector<double> windowed_curve(const plot_frame& frame, const sheet_curves& curves,
                                   const pixel_coord& pixel, const cell_list& values) {
    const std::vector<double> curve =
        process(frame.request, values, {&frame.wb, &curves.sheet, pixel});
    const line_points pts = windowed_line(*frame.x_vals, curve, frame.window);
    return std::vector<double>(pts.y.begin(), pts.y.end());
}

// "CF (3, 4)": the sheet and pixel of a line drawn among many, for its column of exported data.
QString line_source(const sheet_curves& curves, const pixel_coord& pixel) {
    return QString::fromStdString(curves.sheet.name()) + QLatin1Char(' ') + coord_text(pixel);
}

void add_line(const plot_frame& frame, curve_layer& layer, shared_axis x, std::vector<double> y,
              const QColor& color, const QString& label, Qt::PenStyle style = Qt::SolidLine,
              QString source = QString()) {
    curve_entry e;
    e.x = std::move(x);
    e.y = std::move(y);
    e.color = color;
    e.width = frame.line_width;
    e.style = style;
    e.label = label;
    e.source = std::move(source);
    layer.add(std::move(e));
}

}  // namespace

std::vector<double> curve_numbers(const cell_list& values, const curve_origin& origin) {
    return to_numbers(values, origin);
}

std::vector<double> process(const plot_request& request, const cell_list& values,
                            const curve_origin& origin) {
    std::vector<double> curve = to_numbers(values, origin);
    if (!request.normalize) return curve;
    return normalize_cf(curve, request.counts.n, request.counts.a, request.method);
}

void draw_single(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    if (!frame.request.pixel) return;
    const pixel_coord pixel = *frame.request.pixel;
    const cell_list* values = curves.table.find(pixel);
    if (!values) return;
    if (!frame.valid.contains(pixel)) {
        shell::trace("Skipping invalid pixel");
        return;
    }
    const std::vector<double> curve =
        process(frame.request, *values, {&frame.wb, &curves.sheet, pixel});
    shell::trace(("Found curve: " + coord_text(pixel)).toStdString());
    shell::trace(frame.request.normalize ? "Normalize: True" : "Normalize: False");
    if (curve.empty()) {
        throw workbook::workbook_error(frame.wb.path().string(),
                                       "the curve of pixel " + coord_text(pixel).toStdString() +
                                           " is empty, so it has no smallest or largest value",
                                       curves.sheet.name());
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
    shell::trace(
        QStringLiteral("Min/Max: %1 %2").arg(trace_number(lo), trace_number(hi)).toStdString());
    const line_points pts = windowed_line(*frame.x_vals, curve, frame.window);
    // One pass over the pattern: a chained arg() would also fill markers such as %2 that happen
    // to be part of the file name.
    add_line(frame, layer, frame.x_vals, std::vector<double>(pts.y.begin(), pts.y.end()),
             curves.color,
             QStringLiteral("%1 (%2,%3)")
                 .arg(QString::fromStdString(frame.request.file_label), QString::number(pixel.y),
                      QString::number(pixel.x)));
}

void draw_range(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    if (!frame.request.rect) return;
    const pixel_rect& rect = *frame.request.rect;
    bool first = true;
    for (const auto& [pixel, values] : curves.table) {
        if (!frame.valid.contains(pixel) || !rect.contains(pixel) || !frame.kept(pixel)) continue;
        QString label;
        if (first) {
            label = QString::fromUtf8(workbook::range_label(
                curves.in_cf_color ? workbook::curve_role::measured : workbook::curve_role::fit));
        }
        add_line(frame, layer, frame.x_vals, windowed_curve(frame, curves, pixel, values),
                 curves.color, label, Qt::SolidLine, line_source(curves, pixel));
        first = false;
    }
}

void draw_all(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    QColor translucent = curves.color;
    translucent.setAlphaF(0.6f);
    for (const auto& [pixel, values] : curves.table) {
        if (!frame.valid.contains(pixel) || !frame.kept(pixel)) continue;
        add_line(frame, layer, frame.x_vals, windowed_curve(frame, curves, pixel, values),
                 translucent, QString(), Qt::SolidLine, line_source(curves, pixel));
    }
}

void draw_summary(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    const summary_points& n = frame.request.summary_n;
    if (!n.count) {
        throw std::runtime_error("\"N Points\" holds \"" + n.text +
                                 "\", which is not a whole number");
    }
    if (curves.table.empty()) return;
    std::vector<std::vector<double>> all;
    all.reserve(curves.table.size());
    for (const auto& [pixel, values] : curves.table) {
        if (!frame.kept(pixel)) continue;
        all.push_back(to_numbers(values, {&frame.wb, &curves.sheet, pixel}));
    }
    // Every pixel left out: nothing to summarise, as for a sheet without pixels.
    if (all.empty()) return;
    if (frame.request.normalize) {
        apply_global_norm(all, compute_global_norm_params(all, *n.count, frame.request.counts.a));
    }
    summary_stats stats = summarize(all, *frame.x_vals, frame.window);
    const auto band_x = std::make_shared<const std::vector<double>>(std::move(stats.x));
    curve_entry band;
    band.band = true;
    band.x = band_x;
    band.y = stats.min;
    band.y2 = stats.max;
    band.color = curves.color;
    band.color.setAlphaF(0.2f);
    layer.add(std::move(band));
    // The central line is the point-by-point median, and says so.
    add_line(frame, layer, band_x, std::move(stats.median), curves.color,
             curves.label + QStringLiteral(" Median"));
    add_line(frame, layer, band_x, std::move(stats.min), curves.color,
             curves.label + QStringLiteral(" Min"), Qt::DashLine);
    add_line(frame, layer, band_x, std::move(stats.max), curves.color,
             curves.label + QStringLiteral(" Max"), Qt::DashLine);
}

void draw_sheet(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    if (!frame.request.mode) return;
    switch (*frame.request.mode) {
        case plot_mode::single:
            return draw_single(frame, curves, layer);
        case plot_mode::range:
            return draw_range(frame, curves, layer);
        case plot_mode::all:
            return draw_all(frame, curves, layer);
        case plot_mode::summary:
            return draw_summary(frame, curves, layer);
    }
}

}  // namespace velmora::curves
