// Tick positions of a base-10 logarithmic axis: labelled major ticks only at powers of ten, every
// `step`-th decade when labels would otherwise collide, and unlabelled minor ticks at 2..9 times
// every decade in range, skipped decades included.
#pragma once

#include <functional>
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

// A labelled tick of a value axis: the value m * 10^k and its label's parts, the mantissa as
// decimal text ("2.5", "1") and the exponent.
struct value_tick {
    double value;
    std::string mantissa;
    int exponent;

    // "2.5e-12": the label in the form the plot draws as 2.5 x 10 with a raised -12.
    std::string text() const;
};

struct log_value_plan {
    std::vector<value_tick> majors;  // ascending, inside [lo, hi]
    std::vector<double> minors;      // ascending, never on a labelled tick
};

// Ticks of a base-10 logarithmic axis of measured values, whose range may be many decades or a
// sliver of one. Every label has the one form m x 10^k. Chosen is the densest of these that puts
// two labels or more on the axis without any two overlapping: 1..9 times each power of ten; fewer
// multiples (1, 2, 3, 4, 5, 6, 8; 1, 2, 3, 5; 1, 2, 5); powers of ten only (every `step`-th
// decade as log_ticks thins them); and, for a range too short for two of those, evenly spaced
// values 1, 2 or 5 x 10^j apart. A range too short for two labels of any kind gets one. `label_px`
// gives the room a label needs along the axis, padding included.
log_value_plan log_value_ticks(double lo, double hi, double axis_px,
                               const std::function<double(const value_tick&)>& label_px);

// Ticks of the lag axis: the labelled powers of ten of log_ticks (`power_label_px` the room one
// needs) while two or more of them are in range, their minor ticks unlabelled. Zoomed in to one
// decade or less, where one power or none would be labelled, the axis takes log_value_ticks'
// labels instead, so that its minor ticks are labelled m x 10^k.
log_value_plan lag_axis_ticks(double lo, double hi, double axis_px, double power_label_px,
                              const std::function<double(const value_tick&)>& label_px);

}  // namespace velmora::figure
