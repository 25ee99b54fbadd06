/*
 * Turns user input for a plot into checked values: a rectangle from two corners and a point count
 * from text.
 */
#include "curves/plot_request.h"

#include <algorithm>
#include <stdexcept>

namespace velmora::curves {

pixel_rect pixel_rect::from_corners(const workbook::pixel_coord& a,
                                    const workbook::pixel_coord& b) {
    // Corners may come in either order: (5, 1) and (2, 7) give x 2 to 5 and y 1 to 7.
    return {std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)};
}

summary_points summary_points::read(std::string_view text) {
    summary_points points{std::string(text), std::nullopt};
    try {
        points.count = summary_norm_points(text);
    } catch (const std::invalid_argument&) {
        // Left without a count: only the summary band needs one.
    }
    return points;
}

}  // namespace velmora::curves
