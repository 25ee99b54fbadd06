// Choosing points of a scatter plot by a rectangle or a free-hand lasso. Coordinates are those the
// user drew in (screen pixels), so that a log axis bends nothing.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velmora::param_views {

struct plane_point {
    double x = 0.0;
    double y = 0.0;
};

// Indices of the points inside the rectangle spanned by two opposite corners, edges included.
std::vector<std::size_t> points_in_rectangle(std::span<const plane_point> points, plane_point a,
                                             plane_point b);

// Whether p lies inside the closed polygon (the last vertex joins the first) by the even-odd rule,
// so that a lasso crossing itself leaves its overlap out, as drawing programs do. Fewer than three
// vertices enclose nothing.
bool inside_polygon(plane_point p, std::span<const plane_point> polygon);

// Indices of the points inside the polygon.
std::vector<std::size_t> points_in_polygon(std::span<const plane_point> points,
                                           std::span<const plane_point> polygon);

}  // namespace velmora::param_views
