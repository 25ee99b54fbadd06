// The 3-D surface window.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "fcs/sheet_readers.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/view_registry.h"
#include "maps/colormaps.h"
#include "maps/grid.h"

class Q3DSurface;
class QAction;

namespace velmora::workbook {
class workbook;
}

namespace velmora::maps {

// Why no surface can be drawn here, or none when it can. Qt's 3-D graphs abort the process
// without an OpenGL context (the offscreen platform has none), so the command asks first.
std::optional<QString> surface_unavailable_reason();

// Grids with more cells than this are drawn without the wireframe, which would hide the colours.
inline constexpr std::size_t wireframe_cell_limit = 2500;

// The window of one surface: the title and the graph under the toolbar of the figure windows,
// with the same icons, tooltips and keys: Save (as an image, the graph being one), Export Data
// (the grid drawn, as the heatmap writes it), Copy, and Ctrl+W to close. Deletes itself when
// closed.
class surface_window : public QWidget {
    Q_OBJECT
public:
    // Takes `graph` (a window of its own) into a container that owns it from then on; below it,
    // the key to the colour of pixels without a value.
    // `pixel_size_um`, when the settings give it, goes into the TIFF as the heatmap's does.
    // `failed` (failed_fit_cells), when known, adds the key to the hatching of failed fits and
    // Export Data's formats of the valid fits only.
    surface_window(std::unique_ptr<Q3DSurface> graph, const QString& title, const QString& metric,
                   std::optional<double> pixel_size_um = std::nullopt,
                   const std::vector<bool>& failed = {});

    Q3DSurface* graph() const { return graph_; }
    // The grid as drawn (holes of the filter included), what Export Data writes.
    const std::shared_ptr<grid>& drawn() const { return drawn_; }

    // The file choosers and error report, replaceable so that tests answer them, as in the
    // figure windows.
    figure::file_chooser choose_save_file;
    figure::file_chooser choose_data_file;
    figure::error_report report_error;

    void save();
    void export_data();
    void copy_image();
    // The graph as an image at its size on screen.
    QImage image() const;

    const std::vector<figure::data_format>& data_formats() const { return formats_; }
    QAction* save_action() const { return save_; }
    QAction* export_action() const { return export_; }
    QAction* copy_action() const { return copy_; }
    QAction* close_action() const { return close_; }

private:
    Q3DSurface* graph_;
    std::shared_ptr<grid> drawn_;
    std::vector<figure::data_format> formats_;
    QAction* save_ = nullptr;
    QAction* export_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* close_ = nullptr;
};

// The size a surface window opens at: large enough for its axis labels to be read, within the
// room the screen offers.
QSize surface_window_size(const QRect& available);

// A new surface window with the grid as a surface coloured by height, shown; with `passing`,
// the pixels not in it are holes, which show the floor in the colour of pixels without a value.
// The window keeps the whole grid and its workbook so that a later filter can be put on it; with
// `views`, it joins them and follows the filter from then on. Export Data writes the grid drawn,
// naming `metric` and the pixel size in its TIFF. Throws std::runtime_error when
// surface_unavailable_reason() gives a reason, std::bad_alloc when memory runs out (the window then
// goes with what it took).
surface_window* open_surface_window(const grid& g, const fcs::valid_pixels* passing,
                                    std::weak_ptr<const model::export_model> source,
                                    const colormap_table& colors, const QString& title,
                                    const QString& metric = QString(),
                                    figure::view_registry* views = nullptr,
                                    std::optional<double> pixel_size_um = std::nullopt,
                                    std::vector<bool> failed = {});

// The image a surface with failed fits is painted with instead of its height gradient: each cell
// in the colour of its value in `colors` over `low` to `high` (as the gradient would give it), the
// cells of `failed` hatched as on the heatmap. Texel (0, 0) is the smallest x and y. Cells sit
// where the surface's vertices are, a half cell at its edges.
QImage surface_texture(const grid& g, const colormap_table& colors, double low, double high,
                       const std::vector<bool>& failed);

}  // namespace velmora::maps
