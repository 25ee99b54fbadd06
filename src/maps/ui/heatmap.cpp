#include "maps/ui/heatmap.h"

#include <QSharedPointer>
#include <cmath>
#include <memory>

#include "figure/ui/figure_title.h"
#include "figure/ui/figure_window.h"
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

QSharedPointer<QCPAxisTicker> cell_index_ticker() {
    auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
    ticker->setTickStep(1.0);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    return ticker;
}

}  // namespace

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
    gradient.setNanHandling(QCPColorGradient::nhTransparent);
    return gradient;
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
        .arg(std::isnan(v) ? QStringLiteral("no value") : QString::number(v, 'g', 6));
}

heatmap_cells::heatmap_cells(QObject* window, std::shared_ptr<grid> g)
    : QObject(window), cells(std::move(g)) {
    setObjectName(QStringLiteral("heatmap_cells"));
}

heatmap_cells* heatmap_cells::of(const QObject* window) {
    return window ? window->findChild<heatmap_cells*>(QStringLiteral("heatmap_cells"),
                                                      Qt::FindDirectChildrenOnly)
                  : nullptr;
}

figure::figure_window* open_heatmap_window(const grid& g, const colormap_table& colors,
                                           const QString& title, const QString& metric) {
    auto* window = new figure::figure_window();
    window->setWindowTitle(title);
    QCustomPlot* plot = window->canvas();

    QFont title_font = plot->font();
    title_font.setPointSize(title_font.pointSize() + 2);
    title_font.setBold(true);
    figure::add_title(plot, title, title_font);

    // Cell centres sit on the integer indices. A single column or row is stored twice, a quarter
    // cell either side of its centre: QCustomPlot gives a map one cell wide no width at all.
    const int keys = g.cols == 1 ? 2 : static_cast<int>(g.cols);
    const int values = g.rows == 1 ? 2 : static_cast<int>(g.rows);
    const QCPRange key_range = g.cols == 1 ? QCPRange(-0.25, 0.25) : QCPRange(0, g.cols - 1.0);
    const QCPRange value_range_ = g.rows == 1 ? QCPRange(-0.25, 0.25) : QCPRange(0, g.rows - 1.0);
    auto* map = new QCPColorMap(plot->xAxis, plot->yAxis);
    map->data()->setSize(keys, values);
    map->data()->setRange(key_range, value_range_);
    for (int v = 0; v < values; ++v) {
        const std::size_t row = g.rows == 1 ? 0 : static_cast<std::size_t>(v);
        for (int k = 0; k < keys; ++k) {
            const std::size_t col = g.cols == 1 ? 0 : static_cast<std::size_t>(k);
            map->data()->setCell(k, v, g.at(row, col));
        }
    }
    map->setInterpolate(false);
    map->setTightBoundary(false);

    auto* scale = new QCPColorScale(plot);
    plot->plotLayout()->addElement(1, 1, scale);
    scale->setType(QCPAxis::atRight);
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

    auto shared = (new heatmap_cells(window, std::make_shared<grid>(g)))->cells;
    window->set_readout(
        [shared](double key, double value) { return readout_text(*shared, key, value); });
    window->set_data_table([shared] { return grid_table(*shared); });
    window->add_data_format(grid_tiff_format(shared, metric));
    window->show();
    plot->replot();
    // Home returns to the whole grid rather than to the fitted data ranges.
    window->remember_home();
    return window;
}

}  // namespace velmora::maps
