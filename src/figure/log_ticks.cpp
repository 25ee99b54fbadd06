#include "figure/log_ticks.h"

#include <algorithm>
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

std::string value_tick::text() const { return mantissa + "e" + std::to_string(exponent); }

namespace {

// digits x 10^shift, the digits a whole number above 0: the exact decimal a tick stands for.
value_tick decimal_tick(long long digits, int shift) {
    std::string d = std::to_string(digits);
    const int exponent = shift + static_cast<int>(d.size()) - 1;
    std::string mantissa = d.substr(0, 1);
    std::string rest = d.substr(1);
    while (!rest.empty() && rest.back() == '0') rest.pop_back();
    if (!rest.empty()) mantissa += "." + rest;
    // Parsed from its decimal text, so that the tick is the double a literal gives, as on the data.
    const std::string literal = d + "e" + std::to_string(shift);
    double v = 0.0;
    std::from_chars(literal.data(), literal.data() + literal.size(), v);
    return {v, mantissa, exponent};
}

struct axis_scale {
    double log_lo, px_per_decade;
    double at(double v) const { return (std::log10(v) - log_lo) * px_per_decade; }
};

bool labels_fit(const std::vector<value_tick>& ticks, const axis_scale& scale,
                const std::function<double(const value_tick&)>& label_px) {
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double room = scale.at(ticks[i].value) - scale.at(ticks[i - 1].value);
        if (room < (label_px(ticks[i]) + label_px(ticks[i - 1])) / 2.0) return false;
    }
    return true;
}

// m x 10^k for every m of `multipliers` and every decade that reaches into [lo, hi].
std::vector<value_tick> decade_ticks(double lo, double hi, std::initializer_list<int> multipliers) {
    std::vector<value_tick> out;
    const int first = static_cast<int>(std::floor(std::log10(lo))) - 1;
    const int last = static_cast<int>(std::floor(std::log10(hi))) + 1;
    for (int k = first; k <= last; ++k) {
        for (int m : multipliers) {
            value_tick t = decimal_tick(m, k);
            if (t.value >= lo && t.value <= hi) out.push_back(std::move(t));
        }
    }
    return out;
}

// The 1..9 multiples in range that carry no label.
std::vector<double> unlabelled_multiples(double lo, double hi,
                                         const std::vector<value_tick>& majors) {
    std::vector<double> out;
    for (const value_tick& t : decade_ticks(lo, hi, {1, 2, 3, 4, 5, 6, 7, 8, 9})) {
        const bool labelled = std::any_of(majors.begin(), majors.end(),
                                          [&](const value_tick& m) { return m.value == t.value; });
        if (!labelled) out.push_back(t.value);
    }
    return out;
}

// Multiples of step x 10^shift inside [lo, hi], at most `limit` of them (none when more).
std::vector<value_tick> step_ticks(double lo, double hi, long long step, int shift,
                                   std::size_t limit) {
    const double unit = step * std::pow(10.0, shift);
    const double first = std::ceil(lo / unit), last = std::floor(hi / unit);
    if (!(last - first < static_cast<double>(limit)) || !(first >= 1.0) || last > 1e15) return {};
    std::vector<value_tick> out;
    // One further multiple on either side absorbs the rounding of the division.
    for (auto n = static_cast<long long>(first) - 1; n <= static_cast<long long>(last) + 1; ++n) {
        if (n < 1) continue;
        value_tick t = decimal_tick(n * step, shift);
        if (t.value >= lo && t.value <= hi) out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

log_value_plan log_value_ticks(double lo, double hi, double axis_px,
                               const std::function<double(const value_tick&)>& label_px) {
    log_value_plan plan;
    if (!(lo > 0) || !(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || !(axis_px > 0)) {
        return plan;
    }
    const axis_scale scale{std::log10(lo), axis_px / (std::log10(hi) - std::log10(lo))};

    // Whole decades and their multiples, densest first.
    const std::initializer_list<int> sets[] = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 8}, {1, 2, 3, 5}, {1, 2, 5}, {1}};
    std::size_t powers = 0;
    for (const auto& set : sets) {
        std::vector<value_tick> ticks = decade_ticks(lo, hi, set);
        if (set.size() == 1) powers = ticks.size();
        if (ticks.size() >= 2 && labels_fit(ticks, scale, label_px)) {
            plan.minors = unlabelled_multiples(lo, hi, ticks);
            plan.majors = std::move(ticks);
            return plan;
        }
    }
    if (powers >= 2) {
        // Many decades: every step-th power, as the lag axis has them.
        double widest = 0.0;
        for (const value_tick& t : decade_ticks(lo, hi, {1}))
            widest = std::max(widest, label_px(t));
        const log_tick_plan decades = log_ticks(lo, hi, axis_px, widest);
        for (int k : decades.exponents) plan.majors.push_back(decimal_tick(1, k));
        plan.minors = decades.minors;
        return plan;
    }

    // A sliver of a decade or two: evenly spaced values, the finest spacing whose labels fit.
    const int top = static_cast<int>(std::floor(std::log10(hi)));
    const int finest = static_cast<int>(std::floor(std::log10(hi - lo))) - 2;
    std::vector<value_tick> fallback;
    for (int shift = finest; shift <= top + 1 && plan.majors.empty(); ++shift) {
        for (long long step : {1LL, 2LL, 5LL}) {
            std::vector<value_tick> ticks = step_ticks(lo, hi, step, shift, 100);
            if (ticks.empty()) continue;
            if (ticks.size() >= 2 && labels_fit(ticks, scale, label_px)) {
                // Minor ticks split each step in five (in four for a step of 2).
                const long long sub = step == 2 ? 5 : 2 * step;
                for (const value_tick& m : step_ticks(lo, hi, sub, shift - 1, 1000)) {
                    const bool labelled =
                        std::any_of(ticks.begin(), ticks.end(),
                                    [&](const value_tick& t) { return t.value == m.value; });
                    if (!labelled) plan.minors.push_back(m.value);
                }
                plan.majors = std::move(ticks);
                break;
            }
            // No two labels fit anywhere: one label, the last that did not crowd.
            if (ticks.size() == 1) fallback = std::move(ticks);
        }
    }
    if (plan.majors.empty()) plan.majors = std::move(fallback);
    return plan;
}

log_value_plan lag_axis_ticks(double lo, double hi, double axis_px, double power_label_px,
                              const std::function<double(const value_tick&)>& label_px) {
    const log_tick_plan powers = log_ticks(lo, hi, axis_px, power_label_px);
    if (powers.majors.size() < 2) {
        log_value_plan zoomed = log_value_ticks(lo, hi, axis_px, label_px);
        if (!zoomed.majors.empty()) return zoomed;
    }
    log_value_plan plan;
    for (std::size_t i = 0; i < powers.majors.size(); ++i)
        plan.majors.push_back({powers.majors[i], "1", powers.exponents[i]});
    plan.minors = powers.minors;
    return plan;
}

}  // namespace velmora::figure
