/*
 * Bins drawn points into a grid of counts and picks the candidate box with the fewest points under
 * it. make_point_grid sizes the grid, add_point fills it, and best_legend_spot turns the counts
 * into cumulative sums to score the boxes. Its overloads feed one another: points become a grid, a
 * box size becomes nine boxes, and the overload taking both chooses. All points must be added
 * before choosing, since the sums are built from the counts as they stand at that call.
 * points_under gets the same count for a single box by adding its cells directly.
 */
#include "figure/legend_placement.h"

#include <algorithm>
#include <cmath>

namespace velmora::figure {

namespace {

// Beyond this many cells a side the grid gets coarser: a 4K figure would otherwise need a table
// of tens of megabytes for a decision that a pixel or two does not change.
constexpr double max_cells_per_side = 2048;

// Cells along one side that a box from `from` of `size` pixels touches at all, clipped to the
// grid: [first, last).
std::pair<std::size_t, std::size_t> cell_range(const point_grid& grid, double from, double size,
                                               std::uint32_t cells) {
    // Clamping comes before the cast, since converting a negative double to an unsigned type is
    // undefined. The lower bound a on b turns a box beyond the area into an empty range. With
    // one-pixel cells, from 10.5 and size 20 give floor 10 and ceil 31, so [10, 31).
    const double a = std::clamp(std::floor(from / grid.cell), 0.0, double(cells));
    const double b = std::clamp(std::ceil((from + size) / grid.cell), a, double(cells));
    return {static_cast<std::size_t>(a), static_cast<std::size_t>(b)};
}

}  // namespace

std::string_view spot_name(legend_spot spot) {
    switch (spot) {
        case legend_spot::upper_right:
            return "upper right";
        case legend_spot::upper_left:
            return "upper left";
        case legend_spot::lower_left:
            return "lower left";
        case legend_spot::lower_right:
            return "lower right";
        case legend_spot::center_right:
            return "center right";
        case legend_spot::center_left:
            return "center left";
        case legend_spot::lower_center:
            return "lower center";
        case legend_spot::upper_center:
            return "upper center";
        case legend_spot::center:
            return "center";
    }
    return {};
}

point_grid make_point_grid(double width, double height) {
    point_grid g;
    // The negated test also rejects NaN. The grid returned here has no counts, which the queries
    // below take as nothing to score.
    if (!(width >= 1 && height >= 1) || !std::isfinite(width) || !std::isfinite(height)) return g;
    g.width = width;
    g.height = height;
    // The longer side sets the cell for both directions: 4096 by 1000 pixels gives cells of 2
    // pixels, 2048 columns and 500 rows.
    g.cell = std::max(1.0, std::max(width, height) / max_cells_per_side);
    g.cols = static_cast<std::uint32_t>(std::ceil(width / g.cell));
    g.rows = static_cast<std::uint32_t>(std::ceil(height / g.cell));
    g.counts.assign(static_cast<std::size_t>(g.cols) * g.rows, 0);
    return g;
}

legend_box spot_box(legend_spot spot, double area_w, double area_h, double box_w, double box_h,
                    double margin) {
    // In an area 400 wide, a box of 100 with margin 10 has left 10, right 290 and mid_x 150;
    // centring ignores the margin.
    const double left = margin, right = area_w - margin - box_w, mid_x = (area_w - box_w) / 2;
    const double top = margin, bottom = area_h - margin - box_h, mid_y = (area_h - box_h) / 2;
    legend_box b{0, 0, box_w, box_h};
    switch (spot) {
        case legend_spot::upper_right:
            b.left = right, b.top = top;
            break;
        case legend_spot::upper_left:
            b.left = left, b.top = top;
            break;
        case legend_spot::lower_left:
            b.left = left, b.top = bottom;
            break;
        case legend_spot::lower_right:
            b.left = right, b.top = bottom;
            break;
        case legend_spot::center_right:
            b.left = right, b.top = mid_y;
            break;
        case legend_spot::center_left:
            b.left = left, b.top = mid_y;
            break;
        case legend_spot::lower_center:
            b.left = mid_x, b.top = bottom;
            break;
        case legend_spot::upper_center:
            b.left = mid_x, b.top = top;
            break;
        case legend_spot::center:
            b.left = mid_x, b.top = mid_y;
            break;
    }
    return b;
}

std::uint64_t points_under(const point_grid& grid, const legend_box& box) {
    if (grid.counts.empty()) return 0;
    const auto [c0, c1] = cell_range(grid, box.left, box.width, grid.cols);
    const auto [r0, r1] = cell_range(grid, box.top, box.height, grid.rows);
    std::uint64_t n = 0;
    for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) n += grid.counts[r * grid.cols + c];
    }
    return n;
}

legend_choice best_legend_spot(const point_grid& grid, const spot_boxes& boxes) {
    if (grid.counts.empty()) return {};
    // Summed-area table with a zero row and column in front: sat[r][c] = points in cells above
    // and left of (r, c).
    const std::size_t w = grid.cols + 1;
    std::vector<std::uint64_t> sat(w * (grid.rows + 1), 0);
    for (std::uint32_t r = 0; r < grid.rows; ++r) {
        std::uint64_t row_sum = 0;
        for (std::uint32_t c = 0; c < grid.cols; ++c) {
            row_sum += grid.counts[static_cast<std::size_t>(r) * grid.cols + c];
            // Counts of 1 2 above 3 4 give 3 at the end of the first row and 3 + 7 = 10 at the end
            // of the second.
            sat[(r + 1) * w + c + 1] = sat[r * w + c + 1] + row_sum;
        }
    }
    legend_choice best;
    for (std::size_t i = 0; i < legend_spots.size(); ++i) {
        const legend_box& b = boxes[i];
        const auto [c0, c1] = cell_range(grid, b.left, b.width, grid.cols);
        const auto [r0, r1] = cell_range(grid, b.top, b.height, grid.rows);
        // In that example the bottom right cell alone is 10 - 3 - 4 + 1 = 4. A subtraction may
        // wrap below zero on the way, but the last addition wraps it back.
        const std::uint64_t covered =
            sat[r1 * w + c1] - sat[r0 * w + c1] - sat[r1 * w + c0] + sat[r0 * w + c0];
        // The first box is taken unconditionally, because best starts with 0 covered and no count
        // is below that.
        if (i == 0 || covered < best.covered) best = {legend_spots[i], covered};
    }
    return best;
}

legend_choice best_legend_spot(const point_grid& grid, double box_w, double box_h, double margin) {
    spot_boxes boxes;
    for (std::size_t i = 0; i < legend_spots.size(); ++i) {
        boxes[i] = spot_box(legend_spots[i], grid.width, grid.height, box_w, box_h, margin);
    }
    return best_legend_spot(grid, boxes);
}

legend_choice best_legend_spot(std::span<const pixel_point> points, double area_w, double area_h,
                               double box_w, double box_h, double margin) {
    point_grid g = make_point_grid(area_w, area_h);
    for (const pixel_point& p : points) add_point(g, p.x, p.y);
    return best_legend_spot(g, box_w, box_h, margin);
}

}  // namespace velmora::figure
