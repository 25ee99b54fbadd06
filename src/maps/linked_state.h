// What links the maps and the scatter plots: the pixels last picked on a map or chosen among a
// scatter plot's points.
#pragma once

#include <vector>

#include "workbook/sheet_readers.h"

namespace velmora::maps {

struct linked_state {
    // Outlined on every open heatmap of the loaded workbook, and on those opened later.
    std::vector<workbook::pixel_coord> picked;
};

}  // namespace velmora::maps
