// The 3-D surface window.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "maps/colormaps.h"
#include "maps/grid.h"
#include "maps/ui/linked_view.h"
#include "workbook/sheet_readers.h"

namespace velmora::workbook {
class workbook;
}

namespace velmora::maps {

// Why no surface can be drawn here, or none when it can. Qt's 3-D graphs abort the process
// without an OpenGL context (the offscreen platform has none), so the command asks first.
std::optional<QString> surface_unavailable_reason();

// Grids with more cells than this are drawn without the wireframe, which would hide the colours.
inline constexpr std::size_t wireframe_cell_limit = 2500;

// A new top-level window with the grid as a surface coloured by height, shown; with `passing`,
// the pixels not in it are holes, which show the floor in the colour of pixels without a value.
// The window keeps the whole grid and its workbook so that a later filter can be put on it; with
// `views`, it joins them and follows the filter from then on. Throws std::runtime_error when
// surface_unavailable_reason() gives a reason, std::bad_alloc when memory runs out (the window
// then goes with what it took).
QWidget* open_surface_window(const grid& g, const workbook::valid_pixels* passing,
                             std::weak_ptr<const workbook::workbook> source,
                             const colormap_table& colors, const QString& title,
                             view_registry* views = nullptr);

}  // namespace velmora::maps
