// Where a drawn line or band breaks. A point that is not a number, or a lag that has no place on
// the log axis, leaves a gap; a band must break exactly where its lines do, or it would be filled
// across the gap with values no curve has.
#pragma once

#include <cstddef>

namespace velmora::figure {

// Calls run(first, last) for every stretch [first, last) of two or more points in a row that
// drawable(i) accepts, in order. A lone drawable point between gaps draws nothing.
template <class Drawable, class Run>
void for_each_run(std::size_t count, Drawable&& drawable, Run&& run) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        if (i < count && drawable(i)) continue;
        if (i - start >= 2) run(start, i);
        start = i + 1;
    }
}

}  // namespace velmora::figure
