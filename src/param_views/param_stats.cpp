#include "param_views/param_stats.h"

#include <algorithm>
#include <cmath>

namespace velmora::param_views {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The numbers the bins are spaced evenly in.
std::vector<double> binning_axis(std::span<const double> values, value_scale scale) {
    std::vector<double> out = binnable_values(values, scale);
    if (scale == value_scale::log) {
        for (double& v : out) v = std::log10(v);
    }
    return out;
}

std::size_t clamp_bins(double bins) {
    if (!(bins >= 1.0)) return 1;
    return bins >= static_cast<double>(max_bins) ? max_bins : static_cast<std::size_t>(bins);
}

}  // namespace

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
    if (!(iqr > 0.0)) return clamp_bins(std::ceil(std::log2(n) + 1.0));
    const double width = 2.0 * iqr / std::cbrt(n);
    return clamp_bins(std::ceil(span / width));
}

histogram make_histogram(std::span<const double> values, std::size_t bins, value_scale scale) {
    histogram h;
    h.scale = scale;
    const std::vector<double> kept = binnable_values(values, scale);
    h.dropped = values.size() - kept.size();
    if (kept.empty()) return h;
    if (bins == 0) bins = freedman_diaconis_bins(values, scale);
    bins = std::clamp<std::size_t>(bins, 1, max_bins);

    const auto [min_it, max_it] = std::minmax_element(kept.begin(), kept.end());
    const double min = *min_it, max = *max_it;
    const bool log = scale == value_scale::log;
    h.edges.resize(bins + 1);
    if (!(max > min)) {
        // One distinct value: a bin around it, of one decade on a log axis.
        if (log) {
            const double l = std::log10(min);
            h.edges = {std::pow(10.0, l - 0.5), std::pow(10.0, l + 0.5)};
        } else {
            const double half = min != 0.0 ? std::fabs(min) / 2 : 0.5;
            h.edges = {min - half, min + half};
        }
        bins = 1;
    } else {
        // The outer edges are the extreme values themselves, never a power of their logarithm
        // (10^log10(1.1e-12) is not 1.1e-12), so that the first and last value sit on them.
        const double lo = log ? std::log10(min) : min;
        const double hi = log ? std::log10(max) : max;
        const double width = (hi - lo) / static_cast<double>(bins);
        h.edges.front() = min;
        h.edges.back() = max;
        for (std::size_t i = 1; i < bins; ++i) {
            const double e = lo + width * static_cast<double>(i);
            // Rounding must not step an edge outside its neighbours.
            h.edges[i] = std::clamp(log ? std::pow(10.0, e) : e, h.edges[i - 1], max);
        }
    }

    // Counted against exactly the edges kept, so that the exported edges and the counts agree:
    // a value belongs to the last bin whose lower edge is not above it, and the largest value
    // to the last bin.
    h.counts.assign(bins, 0);
    for (double v : kept) {
        const auto above = std::upper_bound(h.edges.begin(), h.edges.end(), v);
        const auto bin =
            static_cast<std::size_t>(std::max<std::ptrdiff_t>(above - h.edges.begin() - 1, 0));
        ++h.counts[std::min(bin, bins - 1)];
    }
    h.binned = kept.size();
    return h;
}

}  // namespace velmora::param_views
