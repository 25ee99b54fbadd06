// Distribution of one fit parameter over the pixels: summary statistics and a histogram whose bin
// width follows the Freedman-Diaconis rule, on a linear or a logarithmic value axis.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace velmora::param_views {

enum class value_scale { linear, log };

// N, mean, population standard deviation (as the heatmap status uses) and median of the values
// that are not NaN; mean, SD and median are NaN when N is 0.
struct value_stats {
    std::size_t n = 0;
    double mean = std::numeric_limits<double>::quiet_NaN();
    double sd = std::numeric_limits<double>::quiet_NaN();
    double median = std::numeric_limits<double>::quiet_NaN();
};
value_stats describe_values(std::span<const double> values);

// The q-quantile (0 <= q <= 1) of sorted values by linear interpolation between closest ranks,
// the usual default of numeric libraries. NaN for no values.
double quantile_sorted(std::span<const double> sorted, double q);

// The values a histogram on `scale` can place: finite ones, and on a log axis only those above 0.
std::vector<double> binnable_values(std::span<const double> values, value_scale scale);

// Most bins the automatic rule proposes and the bin-count control offers: an outlier far from
// the rest would otherwise ask for millions of bins of one pixel each.
inline constexpr std::size_t max_bins = 1000;

// The Freedman-Diaconis number of bins, bin width 2 IQR / n^(1/3), for the binnable values (on a
// log axis the rule works on log10 of the values). Falls back to Sturges' rule, log2(n) + 1 bins,
// when the interquartile range is 0 but the values are not all equal; 1 bin for one distinct
// value; 0 when there is nothing to bin. At most max_bins.
std::size_t freedman_diaconis_bins(std::span<const double> values, value_scale scale);

struct histogram {
    value_scale scale = value_scale::linear;
    // bins + 1 ascending edges in value units (on a log axis, evenly spaced in log10), the first
    // and last being the smallest and largest value themselves. Every bin is closed on the left;
    // the last is closed on the right too, so that the largest value counts. The counts are made
    // with exactly these edges, so a file of edges and counts recounts to the same numbers.
    std::vector<double> edges;
    std::vector<std::size_t> counts;
    std::size_t binned = 0;   // values placed in a bin
    std::size_t dropped = 0;  // values the scale cannot place: NaN, infinite, and on log <= 0
};

// `bins` bins between the smallest and the largest binnable value (0 gives the automatic
// number). One distinct value gets one bin of width 1 around it on a linear axis, of one decade
// on a log axis. No binnable value gives no edges and no bins.
histogram make_histogram(std::span<const double> values, std::size_t bins, value_scale scale);

}  // namespace velmora::param_views
