// From heatmap positions to pixels and back: the pixel under the mouse, the corners of a dragged
// rectangle, and the outline drawn around picked pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "maps/grid.h"
#include "workbook/sheet_readers.h"

namespace velmora::maps {

struct cell_index {
    std::size_t row = 0;
    std::size_t col = 0;
    auto operator<=>(const cell_index&) const = default;
};

// The cell at plot coordinates (cell centres on the integer indices, columns across, rows
// upwards); none outside the grid or for the grid of a table without pixels.
std::optional<cell_index> cell_at(const grid& g, double key, double value);

// The same, clamped to the nearest cell: a drag that ends beyond the map still has a corner.
std::optional<cell_index> nearest_cell(const grid& g, double key, double value);

// The pixel whose labels name the cell's column and row.
workbook::pixel_coord pixel_of(const grid& g, cell_index cell);

// The cell of a pixel, or none when its x or y label is not a column or row of the grid.
std::optional<cell_index> cell_of(const grid& g, const workbook::pixel_coord& pixel);

// Row-major mask of the grid's cells that hold one of the pixels.
std::vector<bool> cell_mask(const grid& g, const std::vector<workbook::pixel_coord>& pixels);

// The grid with every cell whose pixel is not among `passing` set to NaN: the holes that the pixel
// filter makes in a heatmap.
grid with_holes(grid g, const workbook::valid_pixels& passing);

// A straight piece of an outline in plot coordinates.
struct outline_segment {
    double x1, y1, x2, y2;
};

// The border between masked and unmasked cells (and the grid's edge), as horizontal and vertical
// segments, each run of neighbouring cell edges joined into one. A rectangle of cells gives four
// segments; an empty mask none.
std::vector<outline_segment> outline_segments(std::size_t rows, std::size_t cols,
                                              const std::vector<bool>& mask);

}  // namespace velmora::maps
