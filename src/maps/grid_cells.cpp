/*
 * Translates between plot coordinates, grid cells and pixel labels, and builds row-major masks
 * over the cells. Positions are rounded to a cell, while labels are found by binary search in the
 * grid's ascending label lists. Failed fits take two steps: failed_fit_cells marks them, then
 * valid_fits_only blanks them or count_failed_fits counts them. Functions that blank cells work on
 * a grid taken by value and return it.
 */
#include "maps/grid_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::maps {

namespace {

// Needs ascending labels. In {10, 12, 15}, 12 gives 1; 13 stops at 15, which differs, so it gives
// none.
std::optional<std::size_t> rank_of(const std::vector<std::int64_t>& labels, std::int64_t label) {
    const auto it = std::lower_bound(labels.begin(), labels.end(), label);
    if (it == labels.end() || *it != label) return std::nullopt;
    return static_cast<std::size_t>(it - labels.begin());
}

std::size_t clamped_index(double position, std::size_t count) {
    const double r = std::round(position);
    if (!(r > 0.0)) return 0;  // NaN as well
    // The cap at 1e18 keeps the conversion to an integer defined for huge positions. `count` must
    // be at least 1, or count - 1 wraps around; both callers return early for a grid without
    // labels.
    return std::min(static_cast<std::size_t>(std::min(r, 1e18)), count - 1);
}

}  // namespace

std::optional<cell_index> cell_at(const grid& g, double key, double value) {
    if (g.x_labels.empty() || g.y_labels.empty()) return std::nullopt;
    const double cols = static_cast<double>(g.cols), rows = static_cast<double>(g.rows);
    // Half-open like the cells themselves: with 3 columns a key of 2.49 is column 2, and 2.5 is
    // outside. The negated test also turns NaN away.
    if (!(key >= -0.5 && key < cols - 0.5 && value >= -0.5 && value < rows - 0.5)) {
        return std::nullopt;
    }
    return cell_index{clamped_index(value, g.rows), clamped_index(key, g.cols)};
}

// With 3 columns and 2 rows, key 7.2 and value -4 give row 0, column 2.
std::optional<cell_index> nearest_cell(const grid& g, double key, double value) {
    if (g.x_labels.empty() || g.y_labels.empty()) return std::nullopt;
    return cell_index{clamped_index(value, g.rows), clamped_index(key, g.cols)};
}

fcs::pixel_coord pixel_of(const grid& g, cell_index cell) {
    // at() throws std::out_of_range for a cell beyond the labels, so a grid without labels has no
    // valid argument here.
    return {g.x_labels.at(cell.col), g.y_labels.at(cell.row)};
}

std::optional<cell_index> cell_of(const grid& g, const fcs::pixel_coord& pixel) {
    const auto col = rank_of(g.x_labels, pixel.x);
    const auto row = rank_of(g.y_labels, pixel.y);
    if (!col || !row) return std::nullopt;
    return cell_index{*row, *col};
}

std::vector<bool> cell_mask(const grid& g, const std::vector<fcs::pixel_coord>& pixels) {
    std::vector<bool> mask(g.rows * g.cols, false);
    for (const fcs::pixel_coord& p : pixels) {
        // The index must match grid::at, row * cols + col. Pixels without a cell are skipped, and
        // repeated ones set the same entry.
        if (const auto cell = cell_of(g, p)) mask[cell->row * g.cols + cell->col] = true;
    }
    return mask;
}

std::vector<bool> failed_fit_cells(const grid& g, std::span<const fcs::pixel_coord> pixels,
                                   const fcs::valid_pixels& valid) {
    std::vector<bool> mask(g.rows * g.cols, false);
    for (const fcs::pixel_coord& p : pixels) {
        // Only listed pixels can be marked, so a cell that no pixel falls on stays false and is
        // not taken for a failed fit.
        if (valid.contains(p)) continue;
        if (const auto cell = cell_of(g, p)) mask[cell->row * g.cols + cell->col] = true;
    }
    return mask;
}

grid valid_fits_only(grid g, const std::vector<bool>& mask) {
    if (mask.size() != g.cells.size()) return g;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i]) g.cells[i] = std::numeric_limits<double>::quiet_NaN();
    }
    return g;
}

failed_fit_count count_failed_fits(const grid& g, const std::vector<bool>& mask) {
    failed_fit_count count;
    for (std::size_t i = 0; i < g.cells.size(); ++i) {
        // Cells already blanked, by with_holes for instance, count in neither number, so the
        // result depends on which grid is passed. Cells beyond a shorter mask count as not failed.
        if (std::isnan(g.cells[i])) continue;
        ++count.with_value;
        if (i < mask.size() && mask[i]) ++count.failed;
    }
    return count;
}

std::string failed_fit_note(const failed_fit_count& count) {
    const std::string of = std::to_string(count.failed) + " of the " +
                           std::to_string(count.with_value) +
                           (count.with_value == 1 ? " cell" : " cells") + " with a value";
    if (count.failed == 0) return of + " have no valid fit (fit status not 1).";
    return of + (count.failed == 1 ? " has" : " have") +
           " no valid fit (fit status not 1); their values are counted here, and the map hatches "
           "their cells.";
}

std::string grid_status_tooltip(const std::string& owner, const failed_fit_count& count) {
    return owner + "\n" + failed_fit_note(count) +
           "\nSD: of the population (divided by the number of cells, as the histogram's); the "
           "Study window's divides by n - 1.";
}

grid with_holes(grid g, const fcs::valid_pixels& passing) {
    // The grid without labels still has one cell, so the loops below would read past its empty
    // label lists.
    if (g.x_labels.empty() || g.y_labels.empty()) return g;
    for (std::size_t r = 0; r < g.rows; ++r) {
        for (std::size_t c = 0; c < g.cols; ++c) {
            if (!passing.contains({g.x_labels[c], g.y_labels[r]})) {
                g.at(r, c) = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
    return g;
}

// Each grid line is scanned once, and a run of borders becomes one segment. In a 2 x 3 grid with
// columns 1 and 2 of row 0 masked, line r = 0 starts a run at c = 1 and ends it at c = 3, giving
// (0.5, -0.5) to (2.5, -0.5).
std::vector<outline_segment> outline_segments(std::size_t rows, std::size_t cols,
                                              const std::vector<bool>& mask) {
    std::vector<outline_segment> out;
    if (mask.size() != rows * cols) return out;
    // Cells outside the grid read as unmasked, which gives masked cells at the edge their border.
    // The indices are signed because r - 1 and c - 1 reach -1.
    auto at = [&](std::ptrdiff_t r, std::ptrdiff_t c) {
        if (r < 0 || c < 0 || r >= static_cast<std::ptrdiff_t>(rows) ||
            c >= static_cast<std::ptrdiff_t>(cols))
            return false;
        return static_cast<bool>(mask[static_cast<std::size_t>(r) * cols + c]);
    };
    const auto R = static_cast<std::ptrdiff_t>(rows), C = static_cast<std::ptrdiff_t>(cols);
    // Horizontal borders: the line below row r, between rows r - 1 and r.
    for (std::ptrdiff_t r = 0; r <= R; ++r) {
        std::ptrdiff_t start = -1;
        // The extra step at c == C is never a border, so it closes a run that reaches the last
        // column.
        for (std::ptrdiff_t c = 0; c <= C; ++c) {
            const bool border = c < C && at(r - 1, c) != at(r, c);
            if (border && start < 0) start = c;
            if (!border && start >= 0) {
                out.push_back({start - 0.5, r - 0.5, c - 0.5, r - 0.5});
                start = -1;
            }
        }
    }
    // Vertical borders: the line left of column c.
    for (std::ptrdiff_t c = 0; c <= C; ++c) {
        std::ptrdiff_t start = -1;
        for (std::ptrdiff_t r = 0; r <= R; ++r) {
            const bool border = r < R && at(r, c - 1) != at(r, c);
            if (border && start < 0) start = r;
            if (!border && start >= 0) {
                out.push_back({c - 0.5, start - 0.5, c - 0.5, r - 0.5});
                start = -1;
            }
        }
    }
    return out;
}

}  // namespace velmora::maps
