#include "figure/ui/curve_layer.h"

#include <algorithm>
#include <limits>

#include "figure/line_runs.h"
#include "figure/line_table.h"
#include "figure/ui/polyline_raster.h"

namespace velmora::figure {

namespace {

// Beyond this many lines antialiasing doubles the drawing time and shows no difference.
constexpr std::size_t kMaxAntialiasedLines = 256;

// Beyond this many lines a vector export draws the solid lines as one image (axes, text and legend
// stay vector): a path per curve would make files of hundreds of megabytes that take a minute to
// write and as long to open.
constexpr std::size_t kMaxVectorLines = kVectorLineLimit;
// Qt writes a translucent line to PDF as the outline of its stroke, ten times the bytes and time
// of an opaque one, so PDF takes an image from this many translucent lines on.
constexpr std::size_t kMaxTranslucentPdfLines = 500;
constexpr double kPrintScale = kVectorLineDpi / 72.0;
constexpr double kMaxPrintPixels = 16e6;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::size_t curve_entry::point_count() const {
    if (!x) return 0;
    std::size_t n = std::min(x->size(), y.size());
    if (band) n = std::min(n, y2.size());
    return n;
}

QPen curve_entry::pen() const {
    QPen p(color, width, style);
    p.setCapStyle(Qt::FlatCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

curve_layer::curve_layer(QCPAxis* key_axis, QCPAxis* value_axis)
    : QCPAbstractPlottable(key_axis, value_axis) {
    setSelectable(QCP::stNone);
    setAntialiased(true);
}

curve_layer* curve_layer::find(QCustomPlot* plot) {
    if (!plot) return nullptr;
    for (int i = 0; i < plot->plottableCount(); ++i) {
        if (auto* layer = qobject_cast<curve_layer*>(plot->plottable(i))) return layer;
    }
    return nullptr;
}

curve_layer* curve_layer::of(QCustomPlot* plot) {
    if (auto* layer = find(plot)) return layer;
    auto* layer = new curve_layer(plot->xAxis, plot->yAxis);
    // Legend entries are made per labelled line, never per layer.
    layer->removeFromLegend();
    return layer;
}

void curve_layer::add(curve_entry entry) {
    if (!entry.band) ++lines_;
    entries_.push_back(std::move(entry));
    changed();
}

void curve_layer::set_line_width(double width) {
    for (curve_entry& e : entries_) {
        if (!e.band && e.width != width) {
            e.width = width;
            changed();
        }
    }
}

void curve_layer::set_error_bars(std::size_t index, std::vector<double> half_heights,
                                 QString source) {
    if (index >= entries_.size()) return;
    entries_[index].err = std::move(half_heights);
    entries_[index].err_source = std::move(source);
    changed();
}

QColor flatten_onto(const QColor& color, const QColor& background) {
    if (color.alpha() == 255) return color;
    const double a = color.alphaF();
    auto mix = [a](double fg, double back) { return a * fg + (1.0 - a) * back; };
    return QColor::fromRgbF(mix(color.redF(), background.redF()),
                            mix(color.greenF(), background.greenF()),
                            mix(color.blueF(), background.blueF()));
}

QColor curve_layer::drawn_color(const QColor& color) const {
    return flatten_onto_ ? flatten_onto(color, *flatten_onto_) : color;
}

QPen curve_layer::drawn_pen(const curve_entry& entry) const {
    QPen p = entry.pen();
    p.setColor(drawn_color(entry.color));
    return p;
}

const std::vector<double>& curve_layer::key_pixels(const shared_axis& x,
                                                   key_pixel_cache& cache) const {
    if (cache.axis == x) return cache.pixels;
    cache.axis = x;
    cache.pixels.clear();
    QCPAxis* key = keyAxis();
    const bool log = key->scaleType() == QCPAxis::stLogarithmic;
    cache.pixels.reserve(x->size());
    for (double v : *x) {
        const bool usable = std::isfinite(v) && (!log || v > 0.0);
        cache.pixels.push_back(usable ? key->coordToPixel(v) : kNaN);
    }
    return cache.pixels;
}

namespace {

// Solid lines gathered into one image at a time and drawn with it: on screen at the device's
// resolution, in a vector export at print resolution, so that a figure of thousands of curves
// stays a file of a few megabytes that any viewer opens at once.
class raster_batch {
public:
    // `scale`: image pixels per logical pixel of the painter. `holes`: for an export whose lines
    // are opaque, the colour behind them.
    raster_batch(QCPPainter* painter, const QRect& clip, qreal scale, bool screen,
                 std::optional<QColor> holes = std::nullopt)
        : painter_(painter), scale_(scale), screen_(screen), holes_(holes), logical_(clip) {
        const QRect device(QPoint(qRound(clip.left() * scale_), qRound(clip.top() * scale_)),
                           QSize(qRound(clip.width() * scale_), qRound(clip.height() * scale_)));
        origin_ = device.topLeft();
        image_ = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
        image_.fill(Qt::transparent);
        raster_.emplace(&image_);
    }
    // `points` in the painter's (logical) pixels.
    void add(QPolygonF& points, const QColor& color, double width) {
        for (QPointF& p : points) p = p * scale_ - QPointF(origin_);
        raster_->draw(std::span<const QPointF>(points.constData(), points.size()),
                      qPremultiply(color.rgba()), width * scale_);
        drawn_ = true;
    }
    void flush() {
        if (!drawn_) return;
        if (screen_) {
            image_.setDevicePixelRatio(scale_);
            painter_->drawImage(QPointF(logical_.topLeft()), image_);
            image_.setDevicePixelRatio(1.0);
        } else {
            // Lossless: a vector device may otherwise store the lines as JPEG, with its fringes.
            const bool lossless = painter_->testRenderHint(QPainter::LosslessImageRendering);
            painter_->setRenderHint(QPainter::LosslessImageRendering, true);
            painter_->drawImage(QRectF(logical_), holes_ ? with_hole_colour(*holes_) : image_);
            painter_->setRenderHint(QPainter::LosslessImageRendering, lossless);
        }
        image_.fill(Qt::transparent);
        drawn_ = false;
    }

private:
    // Opaque lines reach the file as colours plus a one-bit mask, and a PostScript converter cuts
    // that mask a little generously: pixels outside the lines then show their colour, which is
    // black unless set to what lies behind.
    QImage with_hole_colour(const QColor& behind) const {
        QImage out = image_.convertToFormat(QImage::Format_ARGB32);
        const QRgb hole = behind.rgb() & 0x00ffffffu;
        for (int y = 0; y < out.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x) {
                if (qAlpha(row[x]) == 0) row[x] = hole;
            }
        }
        return out;
    }

    QCPPainter* painter_;
    qreal scale_;
    bool screen_;
    std::optional<QColor> holes_;
    QRect logical_;
    QPoint origin_;
    QImage image_;
    std::optional<polyline_raster> raster_;
    bool drawn_ = false;
};

// Image pixels per logical pixel of an export: a logical pixel is a point (1/72 inch) on the page.
// Lowered for very large figures to keep the image within bounds.
qreal print_scale(const QRect& clip) {
    const double pixels = std::max(1.0, double(clip.width()) * clip.height());
    return std::min(kPrintScale, std::sqrt(kMaxPrintPixels / pixels));
}

}  // namespace

bool curve_layer::exports_as_image(bool pdf) const {
    if (lines_ > kMaxVectorLines) return true;
    if (!pdf || lines_ <= kMaxTranslucentPdfLines) return false;
    std::size_t translucent = 0;
    for (const curve_entry& e : entries_) {
        translucent += !e.band && drawn_color(e.color).alpha() < 255;
    }
    return translucent > kMaxTranslucentPdfLines;
}

std::vector<line_data> curve_layer::data_lines() const {
    std::vector<line_data> lines;
    lines.reserve(lines_);
    std::size_t number = 0;
    for (const curve_entry& e : entries_) {
        if (e.band) continue;
        ++number;
        const QString& heading = !e.source.isEmpty() ? e.source : e.label;
        const std::string name =
            heading.isEmpty() ? "line " + std::to_string(number) : heading.toStdString();
        const std::string workbook = e.workbook.toStdString();
        lines.push_back({name, e.x.get(), e.y, workbook});
        if (!e.err.empty()) {
            lines.push_back({e.err_source.isEmpty() ? name + " SD" : e.err_source.toStdString(),
                             e.x.get(), e.err, workbook});
        }
    }
    return lines;
}

data_export::table curve_layer::data_table(const std::string& x_heading) const {
    return line_table(data_lines(), x_heading);
}

bool curve_layer::view_key::same_content(const view_key& o) const {
    return key_log == o.key_log && value_log == o.value_log && key_reversed == o.key_reversed &&
           value_reversed == o.value_reversed && key_horizontal == o.key_horizontal &&
           device == o.device && ratio == o.ratio && version == o.version;
}

bool curve_layer::view_key::operator==(const view_key& o) const {
    return same_content(o) && clip == o.clip && key == o.key && value == o.value;
}

curve_layer::view_key curve_layer::current_view(const QCPPainter* painter) const {
    view_key v;
    QCPAxis* key = keyAxis();
    QCPAxis* value = valueAxis();
    v.key = key->range();
    v.value = value->range();
    v.key_log = key->scaleType() == QCPAxis::stLogarithmic;
    v.value_log = value->scaleType() == QCPAxis::stLogarithmic;
    v.key_reversed = key->rangeReversed();
    v.value_reversed = value->rangeReversed();
    v.key_horizontal = key->orientation() == Qt::Horizontal;
    v.clip = clipRect();
    v.ratio = painter->device()->devicePixelRatioF();
    // The paint buffer covers the plot's viewport.
    v.device = parentPlot()->viewport().size() * v.ratio;
    v.version = version_;
    return v;
}

void curve_layer::draw(QCPPainter* painter) {
    if (!keyAxis() || !valueAxis()) return;
    const QCPPainter::PainterModes modes = painter->modes();
    const bool screen =
        !modes.testFlag(QCPPainter::pmVectorized) && !modes.testFlag(QCPPainter::pmNoCaching);
    const bool many = lines_ > kMaxAntialiasedLines;
    // Without antialiasing the painter drops its half-pixel shift, so that pictures and lines
    // sit on whole pixels.
    if (many) painter->setAntialiasing(false);
    if (screen && many && painter->device() &&
        painter->worldTransform().type() == QTransform::TxNone && clipRect().isValid()) {
        draw_on_screen(painter);
        return;
    }
    if (screen) last_drawing_ = drawing::exact;
    draw_lines(painter);
}

void curve_layer::draw_on_screen(QCPPainter* painter) {
    const view_key view = current_view(painter);
    for (const std::optional<picture>* kept : {&latest_, &first_}) {
        if (*kept && (*kept)->view == view) {
            show_picture(painter, **kept);
            last_drawing_ = drawing::kept;
            return;
        }
    }
    // The plot area itself may have moved a little (tick labels of another width): the
    // picture's lines still land where they go, and the plot area's clip keeps them inside.
    if (moving_ && latest_ && latest_->view.same_content(view)) {
        show_moved(painter, *latest_);
        last_drawing_ = drawing::moved;
        return;
    }
    picture fresh = exact_picture(view, painter);
    show_picture(painter, fresh);
    last_drawing_ = drawing::exact;
    if (!first_ || !first_->view.same_content(view)) first_ = fresh;
    latest_ = std::move(fresh);
}

curve_layer::picture curve_layer::exact_picture(const view_key& view, const QCPPainter* painter) {
    picture p;
    p.view = view;
    p.key_ends[0] = keyAxis()->coordToPixel(view.key.lower);
    p.key_ends[1] = keyAxis()->coordToPixel(view.key.upper);
    p.value_ends[0] = valueAxis()->coordToPixel(view.value.lower);
    p.value_ends[1] = valueAxis()->coordToPixel(view.value.upper);
    // The whole paint buffer, so that the layer draws at the coordinates it draws on screen.
    p.image = QImage(view.device, QImage::Format_ARGB32_Premultiplied);
    p.image.setDevicePixelRatio(view.ratio);
    p.image.fill(Qt::transparent);
    QCPPainter image_painter(&p.image);
    image_painter.setRenderHints(painter->renderHints());
    // The clip QCustomPlot gives a layerable, one pixel up.
    image_painter.setClipRect(view.clip.translated(0, -1));
    draw_lines(&image_painter);
    image_painter.end();
    return p;
}

void curve_layer::show_picture(QCPPainter* painter, const picture& p) const {
    const QRect drawn = p.view.clip.adjusted(0, -1, 0, 0);
    const QRectF source(QPointF(drawn.topLeft()) * p.view.ratio,
                        QSizeF(drawn.size()) * p.view.ratio);
    painter->drawImage(QRectF(drawn), p.image, source);
}

void curve_layer::show_moved(QCPPainter* painter, const picture& p) const {
    // Pixels are affine in the value on a linear axis and in its logarithm on a log axis, so a
    // picture of one view maps onto another by a scale and a shift along each axis: from where
    // the ends of the old ranges were drawn to where they fall now.
    const auto line = [](const double(&was)[2], double now0, double now1) {
        const double scale = was[1] != was[0] ? (now1 - now0) / (was[1] - was[0]) : 1.0;
        return std::pair(scale, now0 - was[0] * scale);
    };
    const auto [ks, kt] = line(p.key_ends, keyAxis()->coordToPixel(p.view.key.lower),
                               keyAxis()->coordToPixel(p.view.key.upper));
    const auto [vs, vt] = line(p.value_ends, valueAxis()->coordToPixel(p.view.value.lower),
                               valueAxis()->coordToPixel(p.view.value.upper));
    const QTransform moved =
        p.view.key_horizontal ? QTransform(ks, 0, 0, vs, kt, vt) : QTransform(vs, 0, 0, ks, vt, kt);
    painter->save();
    painter->setTransform(moved, true);
    show_picture(painter, p);
    painter->restore();
}

void curve_layer::draw_lines(QCPPainter* painter) {
    QCPAxis* key = keyAxis();
    QCPAxis* value = valueAxis();
    if (!key || !value) return;
    const bool many = lines_ > kMaxAntialiasedLines;
    if (many) painter->setAntialiasing(false);
    const QRect clip = clipRect();
    std::optional<raster_batch> batch;
    if (painter->modes().testFlag(QCPPainter::pmVectorized)) {
        const QPaintEngine* engine = painter->paintEngine();
        if (clip.isValid() && exports_as_image(engine && engine->type() == QPaintEngine::Pdf)) {
            batch.emplace(painter, clip, print_scale(clip), false, flatten_onto_);
        }
    } else if (many && painter->worldTransform().type() == QTransform::TxNone && clip.isValid()) {
        batch.emplace(painter, clip, painter->device()->devicePixelRatioF(), true);
    }

    key_pixel_cache cache;
    QPolygonF poly;
    for (const curve_entry& e : entries_) {
        if (!e.x) continue;
        const std::vector<double>& px = key_pixels(e.x, cache);
        const std::size_t n = e.point_count();
        if (e.band) {
            if (batch) batch->flush();
            painter->setPen(Qt::NoPen);
            painter->setBrush(drawn_color(e.color));
            // One polygon per stretch between gaps: filled across a gap, the band would show
            // values that no curve has.
            const auto drawable = [&](std::size_t i) {
                return std::isfinite(px[i]) && std::isfinite(e.y[i]) && std::isfinite(e.y2[i]);
            };
            for_each_run(n, drawable, [&](std::size_t first, std::size_t last) {
                poly.clear();
                for (std::size_t i = first; i < last; ++i)
                    poly.append(QPointF(px[i], value->coordToPixel(e.y2[i])));
                for (std::size_t i = last; i-- > first;)
                    poly.append(QPointF(px[i], value->coordToPixel(e.y[i])));
                painter->drawPolygon(poly);
            });
            continue;
        }
        if (!e.err.empty()) {
            if (batch) batch->flush();
            draw_error_bars(painter, e, px);
        }
        const bool rastered = batch && e.style == Qt::SolidLine;
        if (batch && !rastered) batch->flush();
        const QColor color = drawn_color(e.color);
        if (!rastered) {
            painter->setPen(drawn_pen(e));
            painter->setBrush(Qt::NoBrush);
        }
        // A value that is not a number leaves a gap, as it does on paper.
        const auto drawable = [&](std::size_t i) {
            return std::isfinite(px[i]) && std::isfinite(e.y[i]);
        };
        for_each_run(n, drawable, [&](std::size_t first, std::size_t last) {
            poly.clear();
            for (std::size_t i = first; i < last; ++i)
                poly.append(QPointF(px[i], value->coordToPixel(e.y[i])));
            if (rastered) {
                batch->add(poly, color, e.width);
            } else {
                painter->drawPolyline(poly);
            }
        });
    }
    if (batch) batch->flush();
}

void curve_layer::draw_error_bars(QCPPainter* painter, const curve_entry& e,
                                  const std::vector<double>& px) const {
    QCPAxis* value = valueAxis();
    const std::size_t n = std::min(e.point_count(), e.err.size());
    QVector<QLineF> bars;
    bars.reserve(static_cast<qsizetype>(3 * n));
    constexpr double cap = 2.5;  // half the width of a bar's end, in pixels
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(px[i]) || !std::isfinite(e.y[i]) || !std::isfinite(e.err[i])) continue;
        const double top = value->coordToPixel(e.y[i] + e.err[i]);
        const double bottom = value->coordToPixel(e.y[i] - e.err[i]);
        bars.append(QLineF(px[i], top, px[i], bottom));
        bars.append(QLineF(px[i] - cap, top, px[i] + cap, top));
        bars.append(QLineF(px[i] - cap, bottom, px[i] + cap, bottom));
    }
    QColor faint = drawn_color(e.color);
    faint.setAlphaF(faint.alphaF() * 0.6f);
    painter->setPen(QPen(faint, 1.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawLines(bars);
}

void curve_layer::drawLegendIcon(QCPPainter*, const QRectF&) const {}

double curve_layer::selectTest(const QPointF&, bool, QVariant*) const { return -1.0; }

namespace {

bool in_domain(double v, QCP::SignDomain domain) {
    if (!std::isfinite(v)) return false;
    if (domain == QCP::sdPositive) return v > 0.0;
    if (domain == QCP::sdNegative) return v < 0.0;
    return true;
}

struct range_builder {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    QCPRange result(bool& found) const {
        found = lo <= hi;
        return found ? QCPRange(lo, hi) : QCPRange();
    }
};

}  // namespace

QCPRange curve_layer::getKeyRange(bool& found, QCP::SignDomain domain) const {
    range_builder r;
    for (const curve_entry& e : entries_) {
        const std::size_t n = e.point_count();
        for (std::size_t i = 0; i < n; ++i) {
            const double k = (*e.x)[i];
            if (in_domain(k, domain) && std::isfinite(e.y[i])) r.add(k);
        }
    }
    return r.result(found);
}

QCPRange curve_layer::getValueRange(bool& found, QCP::SignDomain domain,
                                    const QCPRange& key_range) const {
    const bool restrict_keys = key_range != QCPRange();
    range_builder r;
    for (const curve_entry& e : entries_) {
        const std::size_t n = e.point_count();
        for (std::size_t i = 0; i < n; ++i) {
            const double k = (*e.x)[i];
            if (!std::isfinite(k) || (restrict_keys && !key_range.contains(k))) continue;
            if (in_domain(e.y[i], domain)) r.add(e.y[i]);
            if (e.band && in_domain(e.y2[i], domain)) r.add(e.y2[i]);
            if (i < e.err.size() && std::isfinite(e.y[i]) && std::isfinite(e.err[i])) {
                for (double end : {e.y[i] - e.err[i], e.y[i] + e.err[i]}) {
                    if (in_domain(end, domain)) r.add(end);
                }
            }
        }
    }
    return r.result(found);
}

line_legend_item::line_legend_item(QCPLegend* legend, curve_layer* layer, std::size_t index)
    : QCPAbstractLegendItem(legend), layer_(layer), index_(index) {
    setAntialiased(true);
}

namespace {

QRect label_rect(const QFontMetrics& metrics, const QSize& icon, const QString& text) {
    return metrics.boundingRect(0, 0, 0, icon.height(), Qt::TextDontClip, text);
}

}  // namespace

void line_legend_item::draw(QCPPainter* painter) {
    if (!layer_ || index_ >= layer_->entries().size()) return;
    const curve_entry& e = layer_->entries()[index_];
    const QSize icon = mParentLegend->iconSize();
    painter->setFont(mFont);
    painter->setPen(QPen(mTextColor));
    const QRect text = label_rect(painter->fontMetrics(), icon, e.label);
    const int height = std::max(text.height(), icon.height());
    painter->drawText(mRect.x() + icon.width() + mParentLegend->iconTextPadding(), mRect.y(),
                      text.width(), height, Qt::TextDontClip, e.label);

    const QRectF icon_rect(mRect.topLeft() + QPoint(0, (height - icon.height()) / 2), icon);
    painter->save();
    painter->setClipRect(icon_rect, Qt::IntersectClip);
    painter->setPen(layer_->drawn_pen(e));
    const double mid = icon_rect.center().y();
    painter->drawLine(QLineF(icon_rect.left(), mid, icon_rect.right(), mid));
    painter->restore();
}

QSize line_legend_item::minimumOuterSizeHint() const {
    const QString label =
        layer_ && index_ < layer_->entries().size() ? layer_->entries()[index_].label : QString();
    const QSize icon = mParentLegend->iconSize();
    const QRect text = label_rect(QFontMetrics(mFont), icon, label);
    QSize result(icon.width() + mParentLegend->iconTextPadding() + text.width(),
                 std::max(text.height(), icon.height()));
    result += QSize(mMargins.left() + mMargins.right(), mMargins.top() + mMargins.bottom());
    return result;
}

QString image_export_note(QCustomPlot* plot) {
    const curve_layer* layer = curve_layer::find(plot);
    if (!layer) return {};
    const QString dpi = QString::number(kVectorLineDpi);
    if (layer->exports_as_image(false)) {
        return QStringLiteral("PDF, SVG and PostScript hold its %1 lines as one %2 dpi image")
            .arg(layer->line_count())
            .arg(dpi);
    }
    if (layer->exports_as_image(true)) {
        return QStringLiteral("PDF holds its %1 lines as one %2 dpi image")
            .arg(layer->line_count())
            .arg(dpi);
    }
    return {};
}

}  // namespace velmora::figure
