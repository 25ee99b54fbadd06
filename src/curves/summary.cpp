/*
 * Reduces many curves to the lines of a summary band, point by point along the lag axis.
 * apply_global_norm rescales the caller's curves in place over their full length; summarize only
 * reads them, through views cut to the lag window. Scaling, when wanted, therefore has to come
 * first.
 */
#include "curves/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::curves {

// With base 1 and top 3, a value of 2 becomes 0.5. A NaN reference fails the flat test and turns
// every value NaN.
void apply_global_norm(std::vector<std::vector<double>>& curves, norm_refs r) {
    const double d = r.top - r.base;
    const bool flat = std::abs(d) < 1e-12;
    for (std::vector<double>& c : curves) {
        for (double& v : c) v = flat ? 0.0 : (v - r.base) / d;
    }
}

summary_stats summarize(std::span<const std::vector<double>> curves,
                        std::span<const double> x_windowed, lag_window w) {
    summary_stats s;
    if (curves.empty()) return s;
    std::size_t m = x_windowed.size();
    std::vector<std::span<const double>> cut;
    cut.reserve(curves.size());
    for (const std::vector<double>& c : curves) {
        cut.push_back(cut_to_window(c, w));
        // One curve with nothing inside the window brings m to 0 and empties all the statistics.
        m = std::min(m, cut.back().size());
    }
    s.x.assign(x_windowed.begin(), x_windowed.begin() + static_cast<std::ptrdiff_t>(m));
    s.median.resize(m);
    s.min.resize(m);
    s.max.resize(m);

    // Columns are gathered a block at a time: reading each curve once per block keeps the
    // memory traffic sequential, where one column at a time would touch every curve per point.
    const std::size_t count = cut.size();
    constexpr std::size_t block = 16;
    std::vector<double> columns(block * count);
    const std::size_t mid = count / 2;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t j0 = 0; j0 < m; j0 += block) {
        const std::size_t width = std::min(block, m - j0);
        for (std::size_t i = 0; i < count; ++i) {
            const double* src = cut[i].data() + j0;
            // Each column lies contiguous, as nth_element needs: with 3 curves, point 2 of curve 1
            // goes to slot 7.
            for (std::size_t k = 0; k < width; ++k) columns[k * count + i] = src[k];
        }
        for (std::size_t k = 0; k < width; ++k) {
            double* col = columns.data() + k * count;
            double* end = col + count;
            const std::size_t j = j0 + k;
            // A NaN breaks the ordering that nth_element needs, and a statistic over a missing
            // value is missing.
            double lo = col[0], hi = col[0];
            bool missing = false;
            for (const double* v = col; v < end; ++v) {
                missing |= std::isnan(*v);
                lo = std::min(lo, *v);
                hi = std::max(hi, *v);
            }
            if (missing) {
                s.median[j] = s.min[j] = s.max[j] = nan;
                continue;
            }
            s.min[j] = lo;
            s.max[j] = hi;
            // Nothing before mid now exceeds col[mid]. For 4, 1, 3, 2, mid is 2 and col[2] is 3;
            // the largest value before it, 2, is the other middle one, so the median is 2.5.
            std::nth_element(col, col + mid, end);
            if (count % 2 == 1) {
                s.median[j] = col[mid];
            } else {
                const double below = *std::max_element(col, col + mid);
                s.median[j] = (below + col[mid]) / 2.0;
            }
        }
    }
    return s;
}

}  // namespace velmora::curves
