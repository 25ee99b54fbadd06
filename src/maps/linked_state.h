// What links the maps, the histogram and scatter windows and Plot: the pixel filter in use and
// the pixels last picked on a map or chosen in a scatter plot.
#pragma once

#include <vector>

#include "maps/pixel_filter.h"
#include "workbook/sheet_readers.h"

namespace velmora::maps {

struct linked_state {
    pixel_filter filter;
    // Outlined on every open heatmap of the loaded workbook, and on those opened later.
    std::vector<workbook::pixel_coord> picked;
};

}  // namespace velmora::maps
