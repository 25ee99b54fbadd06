/*
 * Turns one sheet of correlation curves into entries of the plot area's curve_layer. draw_sheet
 * picks one of four drawing functions from the request's mode; each looks its rows up by pixel and
 * hands finished entries to the layer. Single, Range and All normalise a whole curve first and cut
 * it to the lag window afterwards, while the summary normalises the kept curves together and
 * leaves the cut to summarize. What the sheets of one Plot share travels in the plot_frame, and
 * nothing is remembered here between calls.
 */
#include "curves/ui/draw_modes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "curves/summary.h"
#include "fcs/views.h"
#include "shell/number_format.h"
#include "shell/trace.h"
#include "workbook/cell_text.h"

namespace velmora::curves {

// The correlation figure is drawn with the figure kit throughout.
using namespace figure;

namespace {

using fcs::pixel_coord;

QString trace_number(double v) { return QString::fromStdString(shell::number_in_full(v)); }

QString coord_text(const pixel_coord& p) { return QString::fromStdString(model::pixel_text(p)); }

// The per-curve pipeline of Single, Range and All: process the whole curve, then keep what the
// window shows.
std::vector<double> windowed_curve(const plot_frame& frame, const sheet_curves& curves,
                                   std::size_t row) {
    // The whole curve is normalised before the cut. Cut first, drawn_map would see only the
    // window's points, and the scale would change with the window.
    const std::vector<double> curve =
        process(frame.request, curves.curves.numbers(row), curves.scale);
    const line_points pts = windowed_line(*frame.x_vals, curve, frame.window);
    // The values go into a vector of their own, since the local curve ends with this call.
    return std::vector<double>(pts.y.begin(), pts.y.end());
}

// The entry shares its x axis with other lines but owns its y values. x_vals is already cut to the
// window, so y has to be cut to the same window for the points to pair up.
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
    e.workbook = workbook_label(frame);
    layer.add(std::move(e));
}

// ", whose pixels run over x 0 to 23, y 0 to 23": where the pixels a sheet holds lie.
std::string extent_text(std::span<const pixel_coord> pixels) {
    if (pixels.empty()) return ", which holds no pixel";
    // Seeding both ranges from the first pixel needs the empty check above. Pixels (3, 4) and (1,
    // 9) give x 1 to 3, y 4 to 9.
    std::int64_t x_lo = pixels[0].x, x_hi = x_lo, y_lo = pixels[0].y, y_hi = y_lo;
    for (const pixel_coord& p : pixels) {
        x_lo = std::min(x_lo, p.x);
        x_hi = std::max(x_hi, p.x);
        y_lo = std::min(y_lo, p.y);
        y_hi = std::max(y_hi, p.y);
    }
    return ", whose pixels run over x " + std::to_string(x_lo) + " to " + std::to_string(x_hi) +
           ", y " + std::to_string(y_lo) + " to " + std::to_string(y_hi);
}

// Callers need not test frame.gaps themselves. The sheet's name is passed apart from the words
// before and after it, and stays empty when the reason concerns the request or the pixel alone.
void note(const plot_frame& frame, std::string before, std::string sheet = {},
          std::string after = {}) {
    if (frame.gaps) frame.gaps->note(std::move(before), std::move(sheet), std::move(after));
}

}  // namespace

QString workbook_label(const plot_frame& frame) {
    return QString::fromStdString(frame.source.path().filename().string());
}

QString line_source(const std::string& sheet, const pixel_coord& pixel) {
    return QString::fromStdString(sheet) + QLatin1Char(' ') + coord_text(pixel);
}

affine_map drawn_map(const plot_request& request, std::span<const double> curve) {
    if (!request.normalize) return {};
    return normalization_of(curve, request.counts.n, request.counts.a, request.method);
}

std::vector<double> process(const plot_request& request, std::span<const double> curve,
                            const std::optional<affine_map>& scale) {
    if (!request.normalize) return std::vector<double>(curve.begin(), curve.end());
    // A given scale wins over the curve's own map, but only while the request normalises: with
    // normalising off the curve has already been returned unchanged, whatever the scale.
    return apply_map(curve, scale ? *scale : drawn_map(request, curve));
}

// The checks run from the request to the sheet to the fit: a pixel was given, the sheet holds it,
// its fit is valid. Each failure leaves a note and returns with the layer untouched, so the first
// obstacle is the one reported.
void draw_single(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    if (!frame.request.pixel) {
        note(frame, frame.request.pixel_problem);
        return;
    }
    const pixel_coord pixel = *frame.request.pixel;
    const auto row = curves.curves.find(pixel);
    if (!row) {
        note(frame, "pixel " + coord_text(pixel).toStdString() + " is not in ",
             curves.curves.sheet(), extent_text(curves.curves.pixels()));
        return;
    }
    if (!frame.valid.contains(pixel)) {
        shell::trace("Skipping invalid pixel");
        note(frame,
             "pixel " + coord_text(pixel).toStdString() + " has no valid fit (status not 1)");
        return;
    }
    // Processed here rather than through windowed_curve, because the emptiness check and the
    // traced extremes below cover the whole curve and not just the window.
    const std::vector<double> curve =
        process(frame.request, curves.curves.numbers(*row), curves.scale);
    shell::trace(("Found curve: " + coord_text(pixel)).toStdString());
    shell::trace(frame.request.normalize ? "Normalize: True" : "Normalize: False");
    // Has to come before front() is called below, which is undefined for an empty vector.
    if (curve.empty()) {
        throw workbook::workbook_error(frame.source.path().string(),
                                       "the curve of pixel " + coord_text(pixel).toStdString() +
                                           " is empty, so it has no smallest or largest value",
                                       curves.curves.sheet());
    }
    // As numeric libraries report them: one not-a-number makes both not-a-number.
    double lo = curve.front(), hi = curve.front();
    for (double v : curve) {
        // Testing lo as well makes a not-a-number stick once met. Without this branch std::min and
        // std::max would pass over it, as comparisons with it are false: 1, NaN, 3 would trace as
        // 1 and 3 instead of NaN twice.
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
    // none_of is true for an empty range too, so this one test covers both a window without points
    // and one without finite values; the note tells them apart. The line is still added
    // afterwards.
    if (std::none_of(pts.y.begin(), pts.y.end(), [](double v) { return std::isfinite(v); })) {
        note(frame, "the curve of pixel " + coord_text(pixel).toStdString() + " in ",
             curves.curves.sheet(),
             pts.y.empty() ? " has no point in the lag window"
                           : " holds no number in the lag window");
    }
    // One pass over the pattern: a chained arg() would also fill markers such as %2 that happen
    // to be part of the file name. The legend names y before x; the exported heading, like every
    // other, names the sheet and the pixel as (x, y).
    add_line(frame, layer, frame.x_vals, std::vector<double>(pts.y.begin(), pts.y.end()),
             curves.color,
             QStringLiteral("%1 (%2,%3)")
                 .arg(QString::fromStdString(frame.request.file_label), QString::number(pixel.y),
                      QString::number(pixel.x)),
             Qt::SolidLine, line_source(curves.curves.sheet(), pixel));
}

void draw_range(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    if (!frame.request.rect) return;
    const pixel_rect& rect = *frame.request.rect;
    // Turns false only once a line has been added, so the label goes to the first row drawn, not
    // the first row of the sheet. If rows 0 and 1 are passed over, row 2 carries it and later
    // lines have an empty label.
    bool first = true;
    const model::curve_matrix& m = curves.curves;
    for (std::size_t row = 0; row < m.size(); ++row) {
        const pixel_coord& pixel = m.pixels()[row];
        if (!frame.valid.contains(pixel) || !rect.contains(pixel) || !frame.kept(pixel)) continue;
        QString label;
        if (first) {
            label = QString::fromUtf8(fcs::range_label(
                curves.in_cf_color ? fcs::curve_role::measured : fcs::curve_role::fit));
        }
        add_line(frame, layer, frame.x_vals, windowed_curve(frame, curves, row), curves.color,
                 label, Qt::SolidLine, line_source(m.sheet(), pixel));
        first = false;
    }
}

void draw_all(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    // A copy, so the sheet's own colour keeps its opacity. The translucency lets overlapping lines
    // show through one another.
    QColor translucent = curves.color;
    translucent.setAlphaF(0.6f);
    const model::curve_matrix& m = curves.curves;
    for (std::size_t row = 0; row < m.size(); ++row) {
        const pixel_coord& pixel = m.pixels()[row];
        if (!frame.valid.contains(pixel) || !frame.kept(pixel)) continue;
        add_line(frame, layer, frame.x_vals, windowed_curve(frame, curves, row), translucent,
                 QString(), Qt::SolidLine, line_source(m.sheet(), pixel));
    }
}

void draw_summary(const plot_frame& frame, const sheet_curves& curves, curve_layer& layer) {
    const summary_points& n = frame.request.summary_n;
    // Tested before anything else, so a bad count throws even for an empty sheet or with
    // normalising off.
    if (!n.count) {
        throw std::runtime_error("\"N Points\" holds \"" + n.text +
                                 "\", which is not a whole number");
    }
    const model::curve_matrix& m = curves.curves;
    if (m.empty()) return;
    std::vector<std::vector<double>> all;
    all.reserve(m.size());
    for (std::size_t row = 0; row < m.size(); ++row) {
        if (!frame.kept(m.pixels()[row])) continue;
        const std::span<const double> curve = m.numbers(row);
        // Copied out of the matrix, which is const here, because apply_global_norm changes the
        // curves in place.
        all.emplace_back(curve.begin(), curve.end());
    }
    // Every pixel left out: nothing to summarise, as for a sheet without pixels.
    if (all.empty()) return;
    if (frame.request.normalize) {
        // One set of parameters is worked out from all the kept curves and applied to each of
        // them. Pixels left out by the limit therefore have no influence on the scale, and
        // curves.scale plays no part.
        apply_global_norm(all, compute_global_norm_params(all, *n.count, frame.request.counts.a));
    }
    summary_stats stats = summarize(all, *frame.x_vals, frame.window);
    // The band and the three lines share this one axis, which comes from the summary rather than
    // from frame.x_vals.
    const auto band_x = std::make_shared<const std::vector<double>>(std::move(stats.x));
    curve_entry band;
    band.band = true;
    band.x = band_x;
    // Minimum and maximum are copied into the band because the dashed lines below move them out of
    // stats; moving them here would leave those lines empty.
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
    // Each case returns, so none falls through to the next mode.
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
