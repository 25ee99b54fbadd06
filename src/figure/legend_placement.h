// Where a legend box covers the fewest drawn data points, among nine placements inside the plot
// area. Points are counted once into a grid with a summed-area table, so that each placement
// costs four look-ups however many curves are drawn.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::figure {

// In the order of preference: a tie goes to the earlier one.
enum class legend_spot : std::uint8_t {
    upper_right,
    upper_left,
    lower_left,
    lower_right,
    center_right,
    center_left,
    lower_center,
    upper_center,
    center,
};
inline constexpr std::array<legend_spot, 9> legend_spots = {
    legend_spot::upper_right,  legend_spot::upper_left,   legend_spot::lower_left,
    legend_spot::lower_right,  legend_spot::center_right, legend_spot::center_left,
    legend_spot::lower_center, legend_spot::upper_center, legend_spot::center,
};
std::string_view spot_name(legend_spot spot);  // "upper right", ...

// Counts of drawn points per cell of the plot area, pixel coordinates with (0, 0) at the top
// left. Cells are one pixel unless the area is very large.
struct point_grid {
    double width = 0, height = 0;  // plot area in pixels
    double cell = 1;               // cell side in pixels
    std::uint32_t cols = 0, rows = 0;
    std::vector<std::uint32_t> counts;  // rows x cols
};

point_grid make_point_grid(double width, double height);

// Points outside the area, or not finite, are not counted: no placement can cover them. A point
// on the right or bottom edge is drawn (the last lag time lies there when the axis has no margin)
// and counts in the last cell.
inline void add_point(point_grid& g, double x, double y) {
    if (!(x >= 0 && y >= 0 && x <= g.width && y <= g.height)) return;
    const auto c = std::min(static_cast<std::uint32_t>(x / g.cell), g.cols - 1);
    const auto r = std::min(static_cast<std::uint32_t>(y / g.cell), g.rows - 1);
    ++g.counts[static_cast<std::size_t>(r) * g.cols + c];
}

struct legend_box {
    double left = 0, top = 0, width = 0, height = 0;
};

// The box of a placement, `margin` pixels in from the area's edges.
legend_box spot_box(legend_spot spot, double area_w, double area_h, double box_w, double box_h,
                    double margin);

struct legend_choice {
    legend_spot spot = legend_spot::upper_right;
    std::uint64_t covered = 0;  // points under the chosen box
};

// Points in the cells that `box` touches at all: what a legend drawn there covers.
std::uint64_t points_under(const point_grid& grid, const legend_box& box);

// The box of each placement, in the order of legend_spots, as the plot will draw it.
using spot_boxes = std::array<legend_box, legend_spots.size()>;

// The placement whose box covers the fewest points. Give the boxes where the legend will really be
// drawn: a box scored anywhere else can cover curves it counted as clear.
legend_choice best_legend_spot(const point_grid& grid, const spot_boxes& boxes);

// The same with the boxes of spot_box.
legend_choice best_legend_spot(const point_grid& grid, double box_w, double box_h, double margin);

// The same for points given as x/y pairs.
struct pixel_point {
    double x = 0, y = 0;
};
legend_choice best_legend_spot(std::span<const pixel_point> points, double area_w, double area_h,
                               double box_w, double box_h, double margin);

}  // namespace velmora::figure
