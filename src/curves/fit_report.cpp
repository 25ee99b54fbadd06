#include "curves/fit_report.h"

#include <algorithm>
#include <cmath>

namespace velmora::curves {

affine_map normalization_of(std::span<const double> curve, std::int64_t n, std::int64_t a,
                            norm_method method) {
    n = std::max<std::int64_t>(n, 1);
    a = std::max<std::int64_t>(a, 1);
    // The same tests as normalize_cf, in the same order, so that both agree on every curve.
    if (static_cast<std::uint64_t>(curve.size()) <
        static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(a)) {
        return {};
    }
    const bool g0 = method == norm_method::g0;
    const norm_refs r = refs(curve, n, a);
    const double top = g0 ? curve.front() : r.top;
    const double d = top - r.base;
    if (std::abs(d) < 1e-12) return g0 ? affine_map{} : affine_map{0.0, 0.0};
    return {r.base, 1.0 / d};
}

std::vector<double> scaled_deviations(std::span<const double> sd, const affine_map& map) {
    std::vector<double> out(sd.begin(), sd.end());
    const double f = std::abs(map.factor);
    for (double& v : out) v *= f;
    return out;
}

}  // namespace velmora::curves
