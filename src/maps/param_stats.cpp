/*
 * Computes summary statistics, quantiles and histograms of a set of values. describe_values leaves
 * out only NaN; the histogram path also drops infinities and, on a log scale, whatever is not
 * above zero. make_histogram places values on a linear or log10 axis, has the bin count computed
 * when given 0, and turns the edges back into the values' own units.
 */
#include "maps/param_stats.h"

#include <algorithm>
#include <cmath>

namespace velmora::maps {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The numbers the bins are spaced evenly in.
std::vector<double> binning_axis(std::span<const double> values, value_scale scale) {
    // Filtering comes before the logarithm, which would turn 0 into minus infinity and negative
    // numbers into NaN.
    std::vector<double> out = binnable_values(values, scale);
    if (scale == value_scale::log) {
        for (double& v : out) v = std::log10(v);
    }
    return out;
}

std::size_t clamp_bins(double bins) {
    // The negated test sends NaN to 1 as well. The upper limit is compared as a double, before a
    // conversion that would be undefined for huge numbers.
    if (!(bins >= 1.0)) return 1;
    return bins >= static_cast<double>(max_bins) ? max_bins : static_cast<std::size_t>(bins);
}

}  // namespace

// Infinite values are kept: the mean is then not finite and the SD is NaN, while the median can
// still be finite.
value_stats describe_values(std::span<const double> values) {
    std::vector<double> kept;
    kept.reserve(values.size());
    for (double v : values) {
        if (!std::isnan(v)) kept.push_back(v);
    }
    value_stats stats;
    stats.n = kept.size();
    if (kept.empty()) return stats;
    double sum = 0.0;
    for (double v : kept) sum += v;
    stats.mean = sum / static_cast<double>(kept.size());
    double squares = 0.0;
    for (double v : kept) squares += (v - stats.mean) * (v - stats.mean);
    stats.sd = std::sqrt(squares / static_cast<double>(kept.size()));
    std::sort(kept.begin(), kept.end());
    stats.median = quantile_sorted(kept, 0.5);
    return stats;
}

double quantile_sorted(std::span<const double> sorted, double q) {
    if (sorted.empty()) return nan;
    // The position may fall between two values: for four values and q = 0.5 it is 1.5, halfway
    // between the second and third.
    const double pos = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(pos));
    if (below + 1 >= sorted.size()) return sorted.back();
    const double frac = pos - static_cast<double>(below);
    // Equal neighbours give that value exactly, infinite ones included.
    if (frac == 0.0 || sorted[below] == sorted[below + 1]) return sorted[below];
    return sorted[below] + frac * (sorted[below + 1] - sorted[below]);
}

std::vector<double> binnable_values(std::span<const double> values, value_scale scale) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        if (scale == value_scale::log && !(v > 0.0)) continue;
        out.push_back(v);
    }
    return out;
}

std::size_t freedman_diaconis_bins(std::span<const double> values, value_scale scale) {
    std::vector<double> axis = binning_axis(values, scale);
    if (axis.empty()) return 0;
    std::sort(axis.begin(), axis.end());
    const double span = axis.back() - axis.front();
    if (!(span > 0.0)) return 1;
    const double n = static_cast<double>(axis.size());
    const double iqr = quantile_sorted(axis, 0.75) - quantile_sorted(axis, 0.25);
    // When the middle half of the values coincide, the width below would be 0, so the count comes
    // from n alone: 8 values give log2(8) + 1 = 4 bins.
    if (!(iqr > 0.0)) return clamp_bins(std::ceil(std::log2(n) + 1.0));
    // For 1 to 8 on a linear scale the quartiles are 2.75 and 6.25, so the width is 2 * 3.5 / 2 =
    // 3.5 and the span of 7 gives 2 bins.
    const double width = 2.0 * iqr / std::cbrt(n);
    return clamp_bins(std::ceil(span / width));
}

histogram make_histogram(std::span<const double> values, std::size_t bins, value_scale scale) {
    histogram h;
    h.scale = scale;
    const std::vector<double> axis = binning_axis(values, scale);
    h.dropped = values.size() - axis.size();
    if (axis.empty()) return h;
    if (bins == 0) bins = freedman_diaconis_bins(values, scale);
    bins = std::min(bins, max_bins);

    const auto [lo_it, hi_it] = std::minmax_element(axis.begin(), axis.end());
    double lo = *lo_it, hi = *hi_it;
    if (!(hi > lo)) {
        // One distinct value: a bin around it, of one decade on a log axis.
        const double half = scale == value_scale::log ? 0.5 : (lo != 0.0 ? std::fabs(lo) / 2 : 0.5);
        // A lone 4 on a linear axis gets edges from 2 to 6; without the widening the bin width
        // would be 0 and the division below would fail.
        lo -= half;
        hi += half;
    }
    const double width = (hi - lo) / static_cast<double>(bins);
    h.edges.resize(bins + 1);
    for (std::size_t i = 0; i <= bins; ++i) {
        const double e = i == bins ? hi : lo + width * static_cast<double>(i);
        h.edges[i] = scale == value_scale::log ? std::pow(10.0, e) : e;
    }
    h.counts.assign(bins, 0);
    for (double v : axis) {
        auto bin = static_cast<std::size_t>(std::max(0.0, std::floor((v - lo) / width)));
        // The largest value sits on the last edge and would land in bin `bins`, so it is counted
        // in the last bin.
        ++h.counts[std::min(bin, bins - 1)];
    }
    h.binned = axis.size();
    return h;
}

}  // namespace velmora::maps
