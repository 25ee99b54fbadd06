// The fit report of one pixel: the measured curve with its standard deviation as error bars, the
// fitted curve, and the residuals below on the same lag axis.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "curves/normalize.h"

namespace velmora::curves {

// What the per-curve normalisation does to a curve, as one affine map: v -> (v - base) * factor.
// Identity when the curve is left as it is (too short, or flat under g0); factor 0 when mean
// flattens it.
struct affine_map {
    double base = 0.0;
    double factor = 1.0;
    bool operator==(const affine_map&) const = default;
};
affine_map normalization_of(std::span<const double> curve, std::int64_t n, std::int64_t a,
                            norm_method method);

// Error-bar half heights for a curve drawn through `map`: |factor| times each standard deviation.
std::vector<double> scaled_deviations(std::span<const double> sd, const affine_map& map);

}  // namespace velmora::curves
