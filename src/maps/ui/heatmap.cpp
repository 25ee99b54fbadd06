#include "maps/ui/heatmap.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSharedPointer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "figure/ui/figure_title.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/view_controls.h"
#include "maps/grid_cells.h"
#include "maps/grid_export.h"
#include "maps/ui/grid_formats.h"

namespace velmora::maps {

namespace {

// Equal pixel sizes of one cell across and upwards. Whichever axis shows fewer units per pixel is
// widened, so the cells are square without hiding any part of what was in view; run after every
// layout, it follows resizes, zooms and Home alike.
void keep_square_cells(QCustomPlot* plot) {
    QCPAxis* x = plot->xAxis;
    QCPAxis* y = plot->yAxis;
    const int width = x->axisRect()->width();
    const int height = y->axisRect()->height();
    if (width <= 0 || height <= 0) return;
    const double x_units = x->range().size() / width;
    const double y_units = y->range().size() / height;
    // Without the tolerance, rounding would queue replot after replot.
    if (std::fabs(x_units - y_units) <= 1e-9 * std::max(x_units, y_units)) return;
    if (x_units > y_units) {
        y->setScaleRatio(x, 1.0);
    } else {
        x->setScaleRatio(y, 1.0);
    }
    // The ticks of this frame were laid out for the old ranges.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

// QCustomPlot swallows a failed allocation of a colour map's cells and then writes through the
// null pointer; this says whether the cells are there, so that a failure ends the command instead.
class checked_map_data : public QCPColorMapData {
public:
    using QCPColorMapData::QCPColorMapData;
    bool allocated() const { return mData != nullptr; }
};

// The two ways the rows can run, with what the window says of each: the heatmap's own, row 0 (the
// smallest y label) at the bottom, and the camera's, as image programs and the exported TIFF
// show it, smallest y at the top.
struct y_orientation {
    bool downwards;
    const char* says;
};
constexpr y_orientation y_orientations[] = {
    {false, "y runs upwards: smallest y label at the bottom"},
    {true, "y runs downwards: smallest y label at the top, as in the camera image and the TIFF"},
};

void set_y_orientation(figure::figure_window* window, QLabel* says, bool downwards) {
    for (const y_orientation& o : y_orientations) {
        if (o.downwards != downwards) continue;
        window->canvas()->yAxis->setRangeReversed(o.downwards);
        says->setText(QString::fromUtf8(o.says));
    }
    window->canvas()->replot();
}

// The strip above the map: the camera's orientation on offer, and which way y runs now.
void add_orientation_controls(figure::figure_window* window) {
    QWidget* strip = add_control_strip(window);
    auto* row = static_cast<QHBoxLayout*>(strip->layout());
    auto* box = new QCheckBox(QStringLiteral("&Camera orientation"), strip);
    box->setObjectName(QStringLiteral("camera_orientation_box"));
    box->setAccessibleName(QStringLiteral("Camera orientation"));
    box->setToolTip(
        QStringLiteral("Smallest y at the top, as the camera, ImageJ and the exported "
                       "TIFF have it"));
    auto* says = new QLabel(strip);
    says->setObjectName(QStringLiteral("y_direction_label"));
    row->addWidget(box);
    row->addWidget(says);
    row->addStretch(1);
    set_y_orientation(window, says, false);
    QObject::connect(box, &QCheckBox::toggled, says,
                     [window, says](bool on) { set_y_orientation(window, says, on); });
}

QSharedPointer<QCPAxisTicker> cell_index_ticker() {
    auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
    ticker->setTickStep(1.0);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    return ticker;
}

}  // namespace

QCPColorMap* add_grid_map(QCPAxis* key_axis, QCPAxis* value_axis, const grid& g) {
    // Cell centres sit on the integer indices. A single column or row is stored twice, a quarter
    // cell either side of its centre: QCustomPlot gives a map one cell wide no width at all.
    const int keys = g.cols == 1 ? 2 : static_cast<int>(g.cols);
    const int values = g.rows == 1 ? 2 : static_cast<int>(g.rows);
    const QCPRange key_range = g.cols == 1 ? QCPRange(-0.25, 0.25) : QCPRange(0, g.cols - 1.0);
    const QCPRange value_range = g.rows == 1 ? QCPRange(-0.25, 0.25) : QCPRange(0, g.rows - 1.0);
    auto cells = std::make_unique<checked_map_data>(keys, values, key_range, value_range);
    if (!cells->allocated()) throw std::bad_alloc();
    auto* map = new QCPColorMap(key_axis, value_axis);
    map->setData(cells.release());
    for (int v = 0; v < values; ++v) {
        const std::size_t row = g.rows == 1 ? 0 : static_cast<std::size_t>(v);
        for (int k = 0; k < keys; ++k) {
            const std::size_t col = g.cols == 1 ? 0 : static_cast<std::size_t>(k);
            map->data()->setCell(k, v, g.at(row, col));
        }
    }
    map->setInterpolate(false);
    map->setTightBoundary(false);
    return map;
}

QColor to_qcolor(const rgb& c) {
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g),
                            static_cast<float>(c.b));
}

QCPColorGradient make_gradient(const colormap_table& table) {
    QCPColorGradient gradient;
    gradient.clearColorStops();
    for (std::size_t i = 0; i < table.size(); ++i) {
        gradient.setColorStopAt(static_cast<double>(i) / (table.size() - 1), to_qcolor(table[i]));
    }
    gradient.setLevelCount(static_cast<int>(table.size()));
    gradient.setColorInterpolation(QCPColorGradient::ciRGB);
    // Not transparent: over the white background a hole would read as afmhot's highest value.
    gradient.setNanHandling(QCPColorGradient::nhNanColor);
    gradient.setNanColor(no_value_qcolor());
    return gradient;
}

QColor no_value_qcolor() { return to_qcolor(no_value_color); }

namespace {

const QString no_value_text = QStringLiteral("no value /\nfiltered out");
const QString failed_fit_text = QStringLiteral("no valid fit\n(value shown)");

// The mark of a cell without a valid fit: two diagonal strokes across its corners, which join into
// stripes over neighbouring cells and leave the cell's centre in its colour; dark over light, so
// that they show on the palest and the darkest colours alike.
void draw_cross(QPainter* painter, const QRectF& cell, bool heavy) {
    const QPointF mid = cell.center();
    const QLineF lines[2] = {QLineF(cell.left(), mid.y(), mid.x(), cell.top()),
                             QLineF(mid.x(), cell.bottom(), cell.right(), mid.y())};
    painter->setPen(QPen(QColor(255, 255, 255), heavy ? 3.0 : 2.0));
    painter->drawLines(lines, 2);
    painter->setPen(QPen(QColor(0, 0, 0), heavy ? 1.5 : 1.0));
    painter->drawLines(lines, 2);
}

QPixmap swatch_pixmap(int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(no_value_qcolor());
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x55, 0x55, 0x55));
    painter.drawRect(0, 0, side - 1, side - 1);
    return pixmap;
}

}  // namespace

no_value_key::no_value_key(QCustomPlot* plot, kind k) : QCPLayoutElement(plot), kind_(k) {
    setObjectName(k == kind::no_value ? QStringLiteral("no_value_key")
                                      : QStringLiteral("failed_fit_key"));
    setMargins(QMargins(4, 6, 4, 2));
}

QString no_value_key::text() const {
    return QString(kind_ == kind::no_value ? no_value_text : failed_fit_text).replace('\n', ' ');
}

QSize no_value_key::swatch() const {
    const int side = QFontMetrics(mParentPlot->font()).height();
    return {side, side};
}

QSize no_value_key::minimumOuterSizeHint() const {
    const QFontMetrics metrics(mParentPlot->font());
    const QRect words = metrics.boundingRect(
        QRect(), Qt::AlignLeft, kind_ == kind::no_value ? no_value_text : failed_fit_text);
    const QSize inner(swatch().width() + 4 + words.width(),
                      std::max(swatch().height(), words.height()));
    return inner + QSize(mMargins.left() + mMargins.right(), mMargins.top() + mMargins.bottom());
}

QSize no_value_key::maximumOuterSizeHint() const {
    return {QWIDGETSIZE_MAX, minimumOuterSizeHint().height()};
}

void no_value_key::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    applyAntialiasingHint(painter, false, QCP::aeOther);
}

void no_value_key::draw(QCPPainter* painter) {
    const QRect area = mRect;
    const QRect box(area.topLeft(), swatch());
    painter->setPen(QColor(0x55, 0x55, 0x55));
    painter->setBrush(kind_ == kind::no_value ? no_value_qcolor() : QColor(0xbb, 0xbb, 0xbb));
    painter->drawRect(box.adjusted(0, 0, -1, -1));
    if (kind_ == kind::failed_fit) draw_cross(painter, QRectF(box).adjusted(2, 2, -3, -3), false);
    painter->setFont(mParentPlot->font());
    painter->setPen(Qt::black);
    painter->drawText(
        QRect(box.right() + 5, area.top(), area.width() - box.width() - 5, area.height()),
        Qt::AlignLeft | Qt::AlignTop, kind_ == kind::no_value ? no_value_text : failed_fit_text);
}

failed_fit_marks::failed_fit_marks(QCustomPlot* plot, std::size_t rows, std::size_t cols,
                                   std::vector<bool> mask)
    : QCPLayerable(plot, QStringLiteral("main")),
      rect_(plot->axisRect()),
      rows_(rows),
      cols_(cols),
      mask_(std::move(mask)) {
    setObjectName(QStringLiteral("failed_fit_marks"));
}

std::size_t failed_fit_marks::count() const {
    return static_cast<std::size_t>(std::count(mask_.begin(), mask_.end(), true));
}

void failed_fit_marks::applyDefaultAntialiasingHint(QCPPainter* painter) const {
    applyAntialiasingHint(painter, true, QCP::aeOther);
}

QRect failed_fit_marks::clipRect() const { return rect_ ? rect_->rect() : QRect(); }

void failed_fit_marks::draw(QCPPainter* painter) {
    if (!rect_ || mask_.size() != rows_ * cols_) return;
    QCPAxis* x = rect_->axis(QCPAxis::atBottom);
    QCPAxis* y = rect_->axis(QCPAxis::atLeft);
    // Finer strokes where cells are small, so that the stripes do not hide their colours.
    const double side = std::min(std::fabs(x->coordToPixel(1) - x->coordToPixel(0)),
                                 std::fabs(y->coordToPixel(1) - y->coordToPixel(0)));
    painter->setBrush(Qt::NoBrush);
    for (std::size_t r = 0; r < rows_; ++r) {
        for (std::size_t c = 0; c < cols_; ++c) {
            if (!mask_[r * cols_ + c]) continue;
            const QPointF a(x->coordToPixel(c - 0.5), y->coordToPixel(r - 0.5));
            const QPointF b(x->coordToPixel(c + 0.5), y->coordToPixel(r + 0.5));
            draw_cross(painter, QRectF(a, b).normalized(), side > 24);
        }
    }
}

QWidget* make_no_value_key(QWidget* parent, bool failed_fits) {
    auto* key = new QWidget(parent);
    key->setObjectName(QStringLiteral("no_value_key"));
    auto* row = new QHBoxLayout(key);
    row->setContentsMargins(0, 0, 0, 0);
    auto* box = new QLabel(key);
    box->setPixmap(swatch_pixmap(QFontMetrics(key->font()).height()));
    auto* words = new QLabel(QStringLiteral("no value / filtered out (the floor seen through a "
                                            "hole in the surface)"),
                             key);
    words->setObjectName(QStringLiteral("no_value_text"));
    key->setAccessibleName(QStringLiteral("no value / filtered out"));
    row->addWidget(box);
    row->addWidget(words);
    if (failed_fits) {
        QPixmap crossed(box->pixmap().size());
        crossed.fill(QColor(0xbb, 0xbb, 0xbb));
        QPainter painter(&crossed);
        painter.setRenderHint(QPainter::Antialiasing);
        draw_cross(&painter, QRectF(crossed.rect()).adjusted(2, 2, -3, -3), false);
        painter.end();
        auto* mark = new QLabel(key);
        mark->setPixmap(crossed);
        auto* said = new QLabel(
            QStringLiteral("hatched: no valid fit (fit status not 1), value shown"), key);
        said->setObjectName(QStringLiteral("failed_fit_text"));
        row->addSpacing(16);
        row->addWidget(mark);
        row->addWidget(said);
        key->setAccessibleName(
            QStringLiteral("no value / filtered out; hatched: no valid fit, value shown"));
    }
    row->addStretch(1);
    return key;
}

QLinearGradient make_linear_gradient(const colormap_table& table) {
    QLinearGradient gradient;
    for (std::size_t i = 0; i < table.size(); ++i) {
        gradient.setColorAt(static_cast<double>(i) / (table.size() - 1), to_qcolor(table[i]));
    }
    return gradient;
}

QCPRange value_range(const grid_stats& stats) {
    if (!std::isfinite(stats.min) || !std::isfinite(stats.max)) return QCPRange(0.0, 1.0);
    if (stats.max > stats.min) return QCPRange(stats.min, stats.max);
    const double half = std::fabs(stats.min) > 1e-200 ? std::fabs(stats.min) / 2 : 0.5;
    return QCPRange(stats.min - half, stats.max + half);
}

QString readout_text(const grid& g, double key, double value) {
    if (g.x_labels.size() != g.cols || g.y_labels.size() != g.rows) return {};
    const auto col = cell_at(key, g.cols);
    const auto row = cell_at(value, g.rows);
    if (!col || !row) return {};
    const double v = g.at(*row, *col);
    return QStringLiteral("(%1, %2) %3")
        .arg(g.x_labels[*col])
        .arg(g.y_labels[*row])
        .arg(std::isnan(v) ? QStringLiteral("no value") : figure::readout_number(v, 6));
}

heatmap_cells::heatmap_cells(QObject* window, std::shared_ptr<grid> g)
    : QObject(window), cells(std::move(g)) {
    setObjectName(QStringLiteral("heatmap_cells"));
}

heatmap_cells* heatmap_cells::of(const QObject* window) {
    return window ? window->findChild<heatmap_cells*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

figure::figure_window* open_heatmap_window(const grid& g, const colormap_table& colors,
                                           const QString& title, const QString& metric,
                                           std::optional<double> pixel_size_um,
                                           std::vector<bool> failed,
                                           const shell::dialog_seam& ask) {
    // Owned here until it is shown, so that a failed allocation takes the window with it.
    auto owned = figure::make_figure_window(QStringLiteral("heatmap_window"), title, ask);
    figure::figure_window* window = owned.get();
    QCustomPlot* plot = window->canvas();

    QFont title_font = plot->font();
    title_font.setPointSize(title_font.pointSize() + 2);
    title_font.setBold(true);
    figure::add_title(plot, title, title_font);

    QCPColorMap* map = add_grid_map(plot->xAxis, plot->yAxis, g);

    auto* scale = new QCPColorScale(plot);
    plot->plotLayout()->addElement(1, 1, scale);
    // Below the colour bar, the key to the holes' grey; the bar keeps the map's height.
    plot->plotLayout()->addElement(2, 1, new no_value_key(plot));
    if (std::find(failed.begin(), failed.end(), true) != failed.end()) {
        new failed_fit_marks(plot, g.rows, g.cols, failed);
        plot->plotLayout()->addElement(3, 1,
                                       new no_value_key(plot, no_value_key::kind::failed_fit));
    }
    scale->setType(QCPAxis::atRight);
    scale->axis()->setLabel(QString::fromStdString(parameter_label(metric.toStdString())));
    map->setColorScale(scale);
    scale->setGradient(make_gradient(colors));
    // QCustomPlot would seed the range from cell (0, 0), which may well be NaN.
    scale->setDataRange(value_range(summarize(g)));

    auto* margins = new QCPMarginGroup(plot);
    plot->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);

    // Grid lines would run through the cell centres and show across every NaN cell.
    plot->xAxis->grid()->setVisible(false);
    plot->yAxis->grid()->setVisible(false);
    plot->xAxis->setTicker(cell_index_ticker());
    plot->yAxis->setTicker(cell_index_ticker());
    plot->xAxis->setRange(-0.5, g.cols - 0.5);
    plot->yAxis->setRange(-0.5, g.rows - 0.5);
    QObject::connect(plot, &QCustomPlot::afterLayout, plot, [plot] { keep_square_cells(plot); });
    add_orientation_controls(window);

    auto shared = (new heatmap_cells(window, std::make_shared<grid>(g)))->cells;
    window->set_readout(
        [shared](double key, double value) { return readout_text(*shared, key, value); });
    window->set_data_table([shared] { return grid_table(*shared); });
    window->add_data_format(grid_tiff_format(shared, metric, pixel_size_um, !failed.empty()));
    if (!failed.empty()) {
        window->add_data_format(grid_valid_csv_format(shared, failed));
        window->add_data_format(grid_valid_tiff_format(shared, failed, metric, pixel_size_um));
    }
    window->show();
    owned.release();
    plot->replot();
    // Home returns to the whole grid rather than to the fitted data ranges.
    window->remember_home();
    return window;
}

}  // namespace velmora::maps
