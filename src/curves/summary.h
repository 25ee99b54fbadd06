// The statistics of the summary band: per lag point, the median, minimum and maximum over every
// curve of a sheet.
#pragma once

#include <span>
#include <vector>

#include "curves/lag_window.h"
#include "curves/normalize.h"

namespace velmora::curves {

// Scales every curve by the shared references of one band: (v - base) / (top - base), or all
// zeros when top and base are closer than 1e-12. Curves too short to have contributed to the
// references are scaled too.
void apply_global_norm(std::vector<std::vector<double>>& curves, norm_refs r);

struct summary_stats {
    std::vector<double> x;       // the windowed lag axis, cut to m points
    std::vector<double> median;  // the mean of the two middle values for an even count
    std::vector<double> min;
    std::vector<double> max;
};

// Cuts every curve to the window (clamped at its end), takes m = the smallest length among the
// cut curves and the windowed axis, and reduces each of the m points over all curves. A point
// where any curve holds NaN is NaN in all three statistics. No curves give empty statistics.
summary_stats summarize(std::span<const std::vector<double>> curves,
                        std::span<const double> x_windowed, lag_window w);

}  // namespace velmora::curves
