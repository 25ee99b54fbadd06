// The correlation figure's lines and bands, kept as one QCustomPlot plottable per plot area.
//
// A QCPGraph per curve costs ten times the memory and makes QCustomPlot's legend bookkeeping
// quadratic; All mode draws tens of thousands of curves. Here a line stays what the user counts,
// labels and widens, while the drawing walks plain arrays sharing one lag axis.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QPointer>
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "data_export/table.h"
#include "figure/line_table.h"

namespace velmora::figure {

using shared_axis = std::shared_ptr<const std::vector<double>>;

// The opaque colour that `color` gives when laid over `background`; opaque colours stay as they
// are.
QColor flatten_onto(const QColor& color, const QColor& background);

// A plot area with more lines than this is saved to PDF, SVG and PostScript with its solid lines
// as one embedded image of kVectorLineDpi dots per inch at the figure's size on the page; axes,
// ticks, labels, legend and dashed lines stay vector. (PDF does so from 500 translucent lines on.)
// 200 dpi is finer than a cloud of thousands of curves shows, and keeps saving the 16,384 curves of
// a 128 x 128 export to about a second; 300 dpi would take twice as long.
constexpr std::size_t kVectorLineLimit = 2000;
constexpr double kVectorLineDpi = 200.0;

// One line or one filled band, in drawing order. A line draws min(|x|, |y|) points; a band fills
// between `y` (lower) and `y2` (upper) and is not a line.
struct curve_entry {
    bool band = false;
    shared_axis x;
    std::vector<double> y;
    std::vector<double> y2;
    QColor color;
    double width = 1.5;
    Qt::PenStyle style = Qt::SolidLine;
    QString label;   // empty: not listed in a legend
    QString source;  // sheet and pixel of a line among many, as "CF (3, 4)"; heads its data
    // Error-bar half heights, one per point (a fit report's standard deviations); empty: none.
    std::vector<double> err;
    QString err_source;  // where the half heights come from, as `source`; heads their data
    QString workbook;    // the file the line was read from, named in its data's heading

    std::size_t point_count() const;
    QPen pen() const;
};

class curve_layer : public QCPAbstractPlottable {
    Q_OBJECT
public:
    // Registers itself with the axes' plot, which owns it from then on.
    curve_layer(QCPAxis* key_axis, QCPAxis* value_axis);

    // The plot area's layer, created on first use.
    static curve_layer* of(QCustomPlot* plot);
    // The plot area's layer or null; never creates one.
    static curve_layer* find(QCustomPlot* plot);

    void add(curve_entry entry);
    const std::vector<curve_entry>& entries() const { return entries_; }
    std::size_t line_count() const { return lines_; }
    void set_line_width(double width);
    // Error bars for the entry at `index` (one half height per point), and where they come from.
    void set_error_bars(std::size_t index, std::vector<double> half_heights,
                        QString source = QString());

    // While set, translucent colours are drawn as the opaque colour they give over `background`,
    // for outputs that would otherwise rasterise the page.
    void set_flatten_onto(std::optional<QColor> background) { flatten_onto_ = background; }

    // On screen, a layer of many lines keeps its last exact drawings as pictures: a view drawn
    // before (Home, the figure shown again) is a copy of its picture; while the view moves (a
    // wheel turn, a drag), the last picture is shown moved and scaled to the new view instead of
    // drawing every line; set_view_moving(false) and a replot then draw the view exactly. Saving,
    // Copy and every export draw each line afresh.
    void set_view_moving(bool moving) { moving_ = moving; }
    bool view_moving() const { return moving_; }

    // How the last drawing on screen was made.
    enum class drawing { none, exact, kept, moved };
    drawing last_drawing() const { return last_drawing_; }
    QColor drawn_color(const QColor& color) const;
    QPen drawn_pen(const curve_entry& entry) const;

    // Whether a vector export (`pdf`: a PDF one) draws the solid lines as one image.
    bool exports_as_image(bool pdf) const;

    // The lines as Export Data writes them: one block per x axis, headed by the owner's name for
    // the x values, each line headed by where it comes from when it is one of many, else by its
    // label, else by its number, and followed by its error bars' half heights when it has them.
    // Bands are left out: their edges are the Min and Max lines drawn with them.
    data_export::table data_table(const std::string& x_heading) const;
    // The same columns as lines of a table, for a figure that joins several plot areas.
    std::vector<line_data> data_lines() const;

    // Calls f(px, py) for every drawable point of every line (bands excluded), in pixels.
    template <class F>
    void for_each_pixel(F&& f) const;

    double selectTest(const QPointF& pos, bool only_selectable,
                      QVariant* details = nullptr) const override;
    QCPRange getKeyRange(bool& found, QCP::SignDomain domain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool& found, QCP::SignDomain domain = QCP::sdBoth,
                           const QCPRange& key_range = QCPRange()) const override;

protected:
    void draw(QCPPainter* painter) override;
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

private:
    // Pixel positions of a lag axis within one pass over the entries. Nearly every curve shares
    // one axis, so transforming it once per pass saves most of the work.
    struct key_pixel_cache {
        shared_axis axis;
        std::vector<double> pixels;
    };
    const std::vector<double>& key_pixels(const shared_axis& x, key_pixel_cache& cache) const;
    void draw_error_bars(QCPPainter* painter, const curve_entry& e,
                         const std::vector<double>& px) const;

    // What a screen drawing shows: the view, the plot area it fills, the paint buffer and the
    // content. Pictures of the same content show each other's lines moved and scaled.
    struct view_key {
        QCPRange key, value;
        bool key_log = false, value_log = false, key_reversed = false, value_reversed = false;
        bool key_horizontal = true;
        QRect clip;
        QSize device;  // of the paint buffer, in device pixels
        qreal ratio = 1.0;
        std::uint64_t version = 0;

        bool same_content(const view_key& o) const;
        bool operator==(const view_key& o) const;
    };
    // One exact drawing of the layer alone, on a transparent image the size of the paint buffer,
    // and where the ends of its key and value ranges were drawn.
    struct picture {
        view_key view;
        QImage image;
        double key_ends[2] = {0, 0}, value_ends[2] = {0, 0};
    };

    // What is drawn changed: the pictures show what was.
    void changed() {
        ++version_;
        latest_.reset();
        first_.reset();
    }
    void draw_lines(QCPPainter* painter);
    void draw_on_screen(QCPPainter* painter);
    view_key current_view(const QCPPainter* painter) const;
    picture exact_picture(const view_key& view, const QCPPainter* painter);
    void show_picture(QCPPainter* painter, const picture& p) const;
    void show_moved(QCPPainter* painter, const picture& p) const;

    std::vector<curve_entry> entries_;
    std::size_t lines_ = 0;
    std::optional<QColor> flatten_onto_;
    std::uint64_t version_ = 0;
    bool moving_ = false;
    drawing last_drawing_ = drawing::none;
    // The last exact picture, and the first of this content in this frame (the view the figure
    // opened at, where Home returns).
    std::optional<picture> latest_, first_;
};

// What Save's file chooser says when vector formats will hold the plot's lines as one image;
// empty when everything stays vector or the plot has no line layer.
QString image_export_note(QCustomPlot* plot);

// A legend entry for one labelled line of a layer.
class line_legend_item : public QCPAbstractLegendItem {
    Q_OBJECT
public:
    line_legend_item(QCPLegend* legend, curve_layer* layer, std::size_t index);

protected:
    void draw(QCPPainter* painter) override;
    QSize minimumOuterSizeHint() const override;

private:
    QPointer<curve_layer> layer_;
    std::size_t index_;
};

template <class F>
void curve_layer::for_each_pixel(F&& f) const {
    QCPAxis* key = keyAxis();
    QCPAxis* value = valueAxis();
    if (!key || !value) return;
    key_pixel_cache cache;
    for (const curve_entry& e : entries_) {
        if (e.band || !e.x) continue;
        const std::vector<double>& px = key_pixels(e.x, cache);
        const std::size_t n = e.point_count();
        for (std::size_t i = 0; i < n; ++i) {
            const double y = e.y[i];
            if (!std::isfinite(px[i]) || !std::isfinite(y)) continue;
            f(px[i], value->coordToPixel(y));
        }
    }
}

}  // namespace velmora::figure
