// The 3-D surface window.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "maps/colormaps.h"
#include "maps/grid.h"

namespace velmora::maps {

// Why no surface can be drawn here, or none when it can. Qt's 3-D graphs abort the process
// without an OpenGL context (the offscreen platform has none), so the command asks first.
std::optional<QString> surface_unavailable_reason();

// Grids with more cells than this are drawn without the wireframe, which would hide the colours.
inline constexpr std::size_t wireframe_cell_limit = 2500;

// A new top-level window with the grid as a surface coloured by height, shown. Throws
// std::runtime_error when surface_unavailable_reason() gives a reason.
QWidget* open_surface_window(const grid& g, const colormap_table& colors, const QString& title);

}  // namespace velmora::maps
