// The numbers behind the histogram and scatter windows, as Export Data hands them on.
#pragma once

#include <string_view>

#include "data_export/table.h"
#include "param_views/param_samples.h"
#include "param_views/param_stats.h"

namespace velmora::param_views {

// One row per bin: its lower and upper edge and its count of pixels, headed "<metric> from",
// "<metric> to" and "pixels".
data_export::table histogram_table(const histogram& h, std::string_view metric);

// One row per pixel in sheet order: its x and y label, the metric (drawn up) and the second
// metric (drawn across), headed "x", "y" and the two names.
data_export::table scatter_table(const param_samples& s, std::string_view metric,
                                 std::string_view second);

}  // namespace velmora::param_views
