// Tick positions of a base-10 logarithmic axis: labelled major ticks only at powers of ten, every
// `step`-th decade when labels would otherwise collide, and unlabelled minor ticks at 2..9 times
// every decade in range, skipped decades included.
#pragma once

#include <string>
#include <vector>

namespace velmora::figure {

struct log_tick_plan {
    std::vector<double> majors;  // ascending powers of ten inside [lo, hi]
    std::vector<int> exponents;  // the power of each major tick
    std::vector<double> minors;  // ascending, never on a labelled major tick
    int step = 1;                // decades between labelled ticks
};

// `axis_px`: the axis length in pixels; `label_px`: the room one label needs along the axis,
// padding included. An empty or non-positive range gives an empty plan.
log_tick_plan log_ticks(double lo, double hi, double axis_px, double label_px);

// The text parts of the label "10 with a raised exponent".
struct power_label {
    std::string mantissa;  // "10"
    std::string exponent;  // "-6"
};
power_label power_of_ten_label(int exponent);

// 10^k and m * 10^k as the nearest doubles, the same values a literal such as 1e-6 gives.
double power_of_ten(int k);
double times_power_of_ten(int m, int k);

}  // namespace velmora::figure
