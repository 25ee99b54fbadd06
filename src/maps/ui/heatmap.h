// The 2-D heatmap window and the colour gradients built from the colour-map tables.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QLinearGradient>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "maps/colormaps.h"
#include "maps/grid.h"
#include "shell/ui/dialogs.h"

namespace velmora::figure {
class figure_window;
}

namespace velmora::maps {

QColor to_qcolor(const rgb& c);

// Every table entry is a stop and a level, so the image shows the published colours themselves
// rather than a blend of a few of them. NaN takes no_value_color.
QCPColorGradient make_gradient(const colormap_table& table);

// The colour of cells without a value or filtered out.
QColor no_value_qcolor();

// What the grey of the holes means, beside the colour bar: a swatch and "no value / filtered out".
// Drawn by the plot, so it goes into every saved image with the map.
class no_value_key : public QCPLayoutElement {
    Q_OBJECT
public:
    // The grey of the holes, or the hatching that marks a cell without a valid fit.
    enum class kind { no_value, failed_fit };
    explicit no_value_key(QCustomPlot* plot, kind k = kind::no_value);
    QString text() const;
    QSize minimumOuterSizeHint() const override;
    QSize maximumOuterSizeHint() const override;

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    void draw(QCPPainter* painter) override;

private:
    QSize swatch() const;
    kind kind_;
};

// Hatching over every cell of `mask` (row-major over the grid's cells): the pixels whose fit
// failed, whose values are mapped all the same. Drawn over the colour map, in plot coordinates, so
// that it follows zooms and goes into saved images.
class failed_fit_marks : public QCPLayerable {
    Q_OBJECT
public:
    failed_fit_marks(QCustomPlot* plot, std::size_t rows, std::size_t cols, std::vector<bool> mask);
    std::size_t count() const;

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
    QRect clipRect() const override;
    void draw(QCPPainter* painter) override;

private:
    QPointer<QCPAxisRect> rect_;
    std::size_t rows_, cols_;
    std::vector<bool> mask_;
};

// The same key as a widget, for the 3-D surface's window; with `failed_fits`, the key to the
// hatching of failed fits beside it.
QWidget* make_no_value_key(QWidget* parent, bool failed_fits = false);

// From 0 (lowest value) to 1 (highest), for the 3-D surface.
QLinearGradient make_linear_gradient(const colormap_table& table);

// A colour map of `g` on the two axes, one cell per pixel centred on its index, drawn as blocks.
// Throws std::bad_alloc when its cells could not be allocated.
QCPColorMap* add_grid_map(QCPAxis* key_axis, QCPAxis* value_axis, const grid& g);

// Range of the colour bar over the cells that are not NaN, widened when it would be empty
// (QCustomPlot ignores a range whose ends are equal).
QCPRange value_range(const grid_stats& stats);

// "(x, y) value" of the cell under plot coordinates (cell indices), x and y being the pixel
// labels; empty outside the cells or for the grid of a table without pixels.
QString readout_text(const grid& g, double key, double value);

// The grid a heatmap window draws, shared by its read-out and its Export Data, so that what is
// drawn later instead (the pixel filter's holes) reaches both. A child of the window.
class heatmap_cells : public QObject {
    Q_OBJECT
public:
    heatmap_cells(QObject* window, std::shared_ptr<grid> g);
    std::shared_ptr<grid> cells;

    static heatmap_cells* of(const QObject* window);
};

// A new figure window with the grid as an image, its colour bar and the title, shown. Export Data
// writes the grid as CSV or as a 32-bit TIFF that names `metric` and, when known, the side of a
// cell on the sample in microns.
// `failed` (failed_fit_cells), when known, marks the cells without a valid fit with a key to the
// marks, and Export Data offers the valid fits only besides.
figure::figure_window* open_heatmap_window(
    const grid& g, const colormap_table& colors, const QString& title,
    const QString& metric = QString(), std::optional<double> pixel_size_um = std::nullopt,
    std::vector<bool> failed = {}, const shell::dialog_seam& ask = shell::desktop_dialogs());

}  // namespace velmora::maps
