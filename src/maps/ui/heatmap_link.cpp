/*
 * Turns mouse gestures on a heatmap into pixel picks, and shows the current filter and picks on
 * it. Plot signals run through press, move and release, which share pressed_at_ and range_drag_
 * and end in on_pick or on_range; set_passing and set_outline carry state the other way, into the
 * image and the overlay. Hit testing uses built_, which keeps the values as built, while drawn_ is
 * derived from it afresh at each filter change, so filters do not accumulate.
 */
#include "maps/ui/heatmap_link.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <cmath>

#include "figure/ui/figure_window.h"
#include "maps/ui/heatmap.h"

namespace velmora::maps {

// The outline of the picked cells, drawn on the overlay layer: that layer has a buffer of its
// own, so a new outline repaints only itself and not the colour map below.
class outline_layer : public QCPLayerable {
public:
    explicit outline_layer(QCustomPlot* plot)
        : QCPLayerable(plot, QStringLiteral("overlay")), rect_(plot->axisRect()) {}

    void set_segments(std::vector<outline_segment> segments) { segments_ = std::move(segments); }
    bool empty() const { return segments_.empty(); }

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override {
        applyAntialiasingHint(painter, false, QCP::aeOther);
    }
    // Keeps segments of cells zoomed out of view from being painted over the axes and the colour
    // bar; rect_ turns null if the axis rect is destroyed.
    QRect clipRect() const override { return rect_ ? rect_->rect() : QRect(); }

    void draw(QCPPainter* painter) override {
        if (segments_.empty() || !rect_) return;
        QCPAxis* x = rect_->axis(QCPAxis::atBottom);
        QCPAxis* y = rect_->axis(QCPAxis::atLeft);
        QVector<QLineF> lines;
        // Segments stay in plot coordinates and become pixels at each draw, so the outline follows
        // zooms and pans without new segments.
        lines.reserve(static_cast<qsizetype>(segments_.size()));
        for (const outline_segment& s : segments_) {
            lines.append(QLineF(x->coordToPixel(s.x1), y->coordToPixel(s.y1), x->coordToPixel(s.x2),
                                y->coordToPixel(s.y2)));
        }
        // Dark under light: visible on every colour map, the palest and darkest cells alike.
        painter->setBrush(Qt::NoBrush);
        // The 1.5 wide white line drawn over this 3.5 wide black one leaves a dark edge of (3.5 -
        // 1.5) / 2 = 1 on either side.
        painter->setPen(QPen(QColor(0, 0, 0), 3.5, Qt::SolidLine, Qt::SquareCap));
        painter->drawLines(lines);
        painter->setPen(QPen(QColor(255, 255, 255), 1.5, Qt::SolidLine, Qt::SquareCap));
        painter->drawLines(lines);
    }

private:
    QPointer<QCPAxisRect> rect_;
    std::vector<outline_segment> segments_;
};

namespace {

QCPColorMap* color_map_in(QCustomPlot* plot) {
    for (int i = 0; i < plot->plottableCount(); ++i) {
        if (auto* map = qobject_cast<QCPColorMap*>(plot->plottable(i))) return map;
    }
    return nullptr;
}

}  // namespace

// The colour map must already be in the window's plot, as it is looked up just once, here; without
// one, map_ stays null and set_passing leaves the image alone. drawn_ is copied from built_, which
// therefore has to be declared before it.
heatmap_link::heatmap_link(figure::figure_window* window, grid g,
                           std::weak_ptr<const model::export_model> shown)
    : QObject(window),
      window_(window),
      shown_(std::move(shown)),
      built_(std::move(g)),
      drawn_(built_) {
    setObjectName(QStringLiteral("heatmap_link"));
    outlined_.assign(built_.rows * built_.cols, false);
    QCustomPlot* plot = window->canvas();
    map_ = color_map_in(plot);
    // The plot owns the outline and the band; the link only keeps pointers to them.
    outline_ = new outline_layer(plot);
    band_ = new QCPItemRect(plot);
    band_->setLayer(QStringLiteral("overlay"));
    band_->setPen(QPen(Qt::white, 1.5, Qt::DashLine));
    band_->setBrush(QColor(255, 255, 255, 60));
    band_->setVisible(false);

    // The text comes from built_, so a filtered cell still tells its value. The suffix needs NaN
    // in drawn_ and a number in built_: a cell that never had a value does not get it.
    window->set_readout([this](double key, double value) {
        const QString text = readout_text(built_, key, value);
        const auto cell = cell_at(drawn_, key, value);
        if (cell && std::isnan(drawn_.at(cell->row, cell->col)) &&
            !std::isnan(built_.at(cell->row, cell->col))) {
            return text + QStringLiteral(" (filtered out)");
        }
        return text;
    });
    connect(plot, &QCustomPlot::mousePress, this, &heatmap_link::press);
    connect(plot, &QCustomPlot::mouseMove, this, &heatmap_link::move);
    connect(plot, &QCustomPlot::mouseRelease, this, &heatmap_link::release);
}

heatmap_link* heatmap_link::of(const figure::figure_window* window) {
    return window ? window->findChild<heatmap_link*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool heatmap_link::closed() const { return window_->closed(); }

// Locking first matters: once the old export is freed, a new one at the same address cannot be
// mistaken for it. A null argument matches nothing.
bool heatmap_link::shows(const model::export_model* shown) const {
    const auto mine = shown_.lock();
    return mine && mine.get() == shown;
}

// Starts from built_ each time, so a looser filter brings values back and null restores them all.
void heatmap_link::set_passing(const fcs::valid_pixels* passing) {
    drawn_ = passing ? with_holes(built_, *passing) : built_;
    if (map_) {
        QCPColorMapData* data = map_->data();
        // A single row or column is stored twice (see the heatmap): both copies change.
        for (int v = 0; v < data->valueSize(); ++v) {
            // With one row, v runs over 0 and 1 and both read row 0; taking v itself would index
            // past the grid.
            const std::size_t row = drawn_.rows == 1 ? 0 : static_cast<std::size_t>(v);
            for (int k = 0; k < data->keySize(); ++k) {
                const std::size_t col = drawn_.cols == 1 ? 0 : static_cast<std::size_t>(k);
                data->setCell(k, v, drawn_.at(row, col));
            }
        }
        if (QCPColorScale* scale = map_->colorScale()) {
            // The range is taken from the cells left, so a filtered-out extreme no longer
            // stretches the colours.
            scale->setDataRange(value_range(summarize(drawn_)));
        }
    }
    // Export Data hands on what is drawn.
    if (heatmap_cells* shown = heatmap_cells::of(window_)) *shown->cells = drawn_;
    window_->canvas()->replot();
}

// Replaces the earlier outline, and an empty list removes it. The mask is made over built_, so the
// filter's holes can be outlined too.
void heatmap_link::set_outline(const std::vector<fcs::pixel_coord>& pixels) {
    outlined_ = cell_mask(built_, pixels);
    // Without x labels the cells stand for no pixels, so the mask is cleared but keeps its length.
    if (built_.x_labels.empty()) outlined_.assign(outlined_.size(), false);
    outline_->set_segments(outline_segments(built_.rows, built_.cols, outlined_));
    // Only the overlay's buffer is drawn again.
    outline_->layer()->replot();
}

// Pan and zoom use the left drag themselves, so a Shift-drag selects a range only while both are
// off.
bool heatmap_link::mode_free() const {
    return !window_->pan_action()->isChecked() && !window_->zoom_action()->isChecked();
}

// The kind of gesture is settled here: letting go of Shift halfway does not end a range drag.
// Calling move at once shows the band over the first cell before the mouse has moved.
void heatmap_link::press(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_at_ = event->position();
    range_drag_ = (event->modifiers() & Qt::ShiftModifier) && mode_free();
    if (range_drag_) move(event);
}

void heatmap_link::move(QMouseEvent* event) {
    if (!pressed_at_ || !range_drag_) return;
    QCustomPlot* plot = window_->canvas();
    const auto a = nearest_cell(built_, plot->xAxis->pixelToCoord(pressed_at_->x()),
                                plot->yAxis->pixelToCoord(pressed_at_->y()));
    const auto b = nearest_cell(built_, plot->xAxis->pixelToCoord(event->position().x()),
                                plot->yAxis->pixelToCoord(event->position().y()));
    if (!a || !b) return;
    // Cells are centred on their indices, so half a cell is added on each side to cover them
    // whole. A drag from column 4, row 1 to column 2, row 3 gives left 1.5, right 4.5, top 3.5 and
    // bottom 0.5, whichever corner came first.
    band_->topLeft->setCoords(std::min(a->col, b->col) - 0.5, std::max(a->row, b->row) + 0.5);
    band_->bottomRight->setCoords(std::max(a->col, b->col) + 0.5, std::min(a->row, b->row) - 0.5);
    band_->setVisible(true);
    band_->layer()->replot();
}

void heatmap_link::release(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_at_) return;
    const QPointF from = *pressed_at_, to = event->position();
    // Cleared before the callbacks run, so the gesture is already over for whatever they set off.
    pressed_at_.reset();
    QCustomPlot* plot = window_->canvas();
    if (range_drag_) {
        range_drag_ = false;
        band_->setVisible(false);
        band_->layer()->replot();
        const auto a = nearest_cell(built_, plot->xAxis->pixelToCoord(from.x()),
                                    plot->yAxis->pixelToCoord(from.y()));
        const auto b = nearest_cell(built_, plot->xAxis->pixelToCoord(to.x()),
                                    plot->yAxis->pixelToCoord(to.y()));
        // A Shift-drag that ends in its first cell is still a range, with both corners equal, and
        // does not become a pick. An unset callback is skipped, as calling an empty std::function
        // throws.
        if (a && b && on_range) on_range(pixel_of(built_, *a), pixel_of(built_, *b));
        return;
    }
    // A click, not the end of a pan: the mouse barely moved. Zoom's rectangle is never a pick.
    if ((to - from).manhattanLength() >= QApplication::startDragDistance()) return;
    // Pan has no such test: with a drag distance of 10, a press that slips 4 pixels right and 3
    // down measures 7 and still picks.
    if (window_->zoom_action()->isChecked()) return;
    // A click outside the cells finds none and picks nothing, while a filtered-out cell can still
    // be picked.
    const auto cell =
        cell_at(built_, plot->xAxis->pixelToCoord(to.x()), plot->yAxis->pixelToCoord(to.y()));
    if (cell && on_pick) on_pick(pixel_of(built_, *cell));
}

}  // namespace velmora::maps
