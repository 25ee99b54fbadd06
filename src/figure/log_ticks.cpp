#include "figure/log_ticks.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmora::figure {

namespace {

// std::pow(10, k) can be off by an ulp; a tick that should sit exactly on the data's first lag
// (1e-6 read from the workbook) must compare equal to it.
double decimal(int m, int k) {
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%de%d", m, k);
    double v = 0.0;
    std::from_chars(buf, buf + len, v);
    return v;
}

int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

double power_of_ten(int k) { return decimal(1, k); }
double times_power_of_ten(int m, int k) { return decimal(m, k); }

log_tick_plan log_ticks(double lo, double hi, double axis_px, double label_px) {
    log_tick_plan plan;
    if (!(lo > 0) || !(hi >= lo) || !std::isfinite(lo) || !std::isfinite(hi)) return plan;

    // Decades whose powers or minor multiples can fall inside [lo, hi]; the +-1 absorbs log10's
    // rounding near exact powers, the bounds test below decides.
    const int first = static_cast<int>(std::floor(std::log10(lo))) - 1;
    const int last = static_cast<int>(std::floor(std::log10(hi))) + 1;

    const double span_decades = std::log10(hi) - std::log10(lo);
    if (span_decades > 0 && axis_px > 0 && label_px > 0) {
        const double px_per_decade = axis_px / span_decades;
        plan.step = std::max(1, static_cast<int>(std::ceil(label_px / px_per_decade)));
    }

    for (int k = first; k <= last; ++k) {
        const double p = power_of_ten(k);
        const bool labelled = k - floor_div(k, plan.step) * plan.step == 0;
        if (p >= lo && p <= hi) {
            if (labelled) {
                plan.majors.push_back(p);
                plan.exponents.push_back(k);
            } else {
                // An unlabelled decade still shows where it is, as a minor tick.
                plan.minors.push_back(p);
            }
        }
        for (int m = 2; m <= 9; ++m) {
            const double v = times_power_of_ten(m, k);
            if (v >= lo && v <= hi) plan.minors.push_back(v);
        }
    }
    return plan;
}

power_label power_of_ten_label(int exponent) { return {"10", std::to_string(exponent)}; }

}  // namespace velmora::figure
