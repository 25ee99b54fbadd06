/*
 * Picks the points of a plane that lie in a dragged rectangle or a lasso. Both selections return
 * ascending indices into the points given, so a caller can carry them over to arrays parallel to
 * those points. The lasso selection first discards points outside the polygon's bounding box and
 * then runs the even-odd test on the rest.
 */
#include "param_views/point_selection.h"

#include <algorithm>

namespace velmora::param_views {

std::vector<std::size_t> points_in_rectangle(std::span<const plane_point> points, plane_point a,
                                             plane_point b) {
    // The corners may come in either order: (3, 1) and (1, 4) give x from 1 to 3 and y from 1 to
    // 4. minmax returns references, which hold because a and b live for the whole call.
    const auto [x_lo, x_hi] = std::minmax(a.x, b.x);
    const auto [y_lo, y_hi] = std::minmax(a.y, b.y);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const plane_point& p = points[i];
        if (p.x >= x_lo && p.x <= x_hi && p.y >= y_lo && p.y <= y_hi) out.push_back(i);
    }
    return out;
}

bool inside_polygon(plane_point p, std::span<const plane_point> polygon) {
    if (polygon.size() < 3) return false;
    bool inside = false;
    // j trails i by one vertex and starts at the last, so the closing edge is tested without
    // repeating the first vertex.
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const plane_point& a = polygon[i];
        const plane_point& b = polygon[j];
        // Half-open in y, so that a ray through a vertex counts the vertex once.
        if ((a.y > p.y) != (b.y > p.y)) {
            // The ends lie on different sides of p.y, so b.y - a.y cannot be zero and horizontal
            // edges never reach this division.
            const double cross_x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            // Only crossings to the right of p count, and an odd number means inside. In the
            // square from (0, 0) to (4, 4), the point (2, 2) has crossings at x = 0 and x = 4;
            // only the second toggles.
            if (p.x < cross_x) inside = !inside;
        }
    }
    return inside;
}

std::vector<std::size_t> points_in_polygon(std::span<const plane_point> points,
                                           std::span<const plane_point> polygon) {
    std::vector<std::size_t> out;
    // This must come before polygon[0] is read below, which an empty polygon does not have.
    if (polygon.size() < 3) return out;
    // The bounding box rules out most points of a small lasso cheaply.
    double x_lo = polygon[0].x, x_hi = x_lo, y_lo = polygon[0].y, y_hi = y_lo;
    for (const plane_point& v : polygon) {
        x_lo = std::min(x_lo, v.x);
        x_hi = std::max(x_hi, v.x);
        y_lo = std::min(y_lo, v.y);
        y_hi = std::max(y_hi, v.y);
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const plane_point& p = points[i];
        if (p.x < x_lo || p.x > x_hi || p.y < y_lo || p.y > y_hi) continue;
        if (inside_polygon(p, polygon)) out.push_back(i);
    }
    return out;
}

}  // namespace velmora::param_views
