// From heatmap positions to pixels and back: the pixel under the mouse, the corners of a dragged
// rectangle, and the outline drawn around picked pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fcs/sheet_readers.h"
#include "maps/grid.h"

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
fcs::pixel_coord pixel_of(const grid& g, cell_index cell);

// The cell of a pixel, or none when its x or y label is not a column or row of the grid.
std::optional<cell_index> cell_of(const grid& g, const fcs::pixel_coord& pixel);

// Row-major mask of the grid's cells that hold one of the pixels.
std::vector<bool> cell_mask(const grid& g, const std::vector<fcs::pixel_coord>& pixels);

// The grid with every cell whose pixel is not among `passing` set to NaN: the holes that the pixel
// filter makes in a heatmap.
grid with_holes(grid g, const fcs::valid_pixels& passing);

// Row-major mask of the cells whose pixel is among `pixels` (those of the fit table the grid was
// built from) but has no valid fit (fit status not 1, so not in `valid`). The grid still maps
// their values, which the exporter fills in (often 0) for a failed fit.
std::vector<bool> failed_fit_cells(const grid& g, std::span<const fcs::pixel_coord> pixels,
                                   const fcs::valid_pixels& valid);

// The grid with the cells of `mask` set to NaN: the map of the valid fits only. A mask of another
// size (none) leaves the grid as it is.
grid valid_fits_only(grid g, const std::vector<bool>& mask);

// How many of the cells that hold a value are in `mask`; and of how many such cells.
struct failed_fit_count {
    std::size_t failed = 0;
    std::size_t with_value = 0;
};
failed_fit_count count_failed_fits(const grid& g, const std::vector<bool>& mask);

// What the status bar's statistics say of them: "2 of the 6 cells with a value have no valid fit
// (fit status not 1); their values are counted here, and the map hatches their cells."
std::string failed_fit_note(const failed_fit_count& count);
// The status bar's statistics explained: whose they are (`owner`), the failed fits among their
// cells, and which SD they give, since the Study window's is another.
std::string grid_status_tooltip(const std::string& owner, const failed_fit_count& count);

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
