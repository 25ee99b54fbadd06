#include "stack/blocking.h"

#include <cmath>
#include <limits>

namespace velmora::stack {

std::uint32_t blocking_level_count(std::uint64_t n) {
    std::uint32_t levels = 0;
    while (levels < 63 && (n >> levels) >= 4) ++levels;
    return levels;
}

std::vector<double> blocking_errors(blocking_state s, double total, std::uint64_t n) {
    std::vector<double> out(s.levels, std::numeric_limits<double>::quiet_NaN());
    // The sum of the complete blocks of level l: every value less those still in the half-built
    // blocks of the levels below, which a level holds exactly when its bit of n is set.
    double held = 0.0;
    for (std::uint32_t l = 0; l < s.levels; ++l) {
        if (l > 0 && ((n >> (l - 1)) & 1)) held += s.pending[l - 1];
        const double blocks = static_cast<double>(n >> l);
        if (blocks < 2) continue;
        const double mean = (total - held) / blocks;             // of block sums
        const double var = s.squares[l] / blocks - mean * mean;  // of block sums
        const double scale = std::ldexp(1.0, -static_cast<int>(l));
        const double se = std::sqrt(std::max(var, 0.0) / (blocks - 1.0)) * scale;
        if (std::isfinite(se) && se > 0) out[l] = se;
    }
    return out;
}

double blocking_plateau(std::span<const double> errors, std::uint64_t n) {
    double largest = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t l = 0; l < errors.size(); ++l) {
        if (std::isfinite(errors[l]) && !(errors[l] <= largest)) largest = errors[l];
    }
    for (std::size_t l = 0; l + 1 < errors.size(); ++l) {
        const double here = errors[l], next = errors[l + 1];
        if (!std::isfinite(here) || !std::isfinite(next)) continue;
        const double blocks = static_cast<double>(n >> (l + 1));
        if (blocks < 2) break;
        if (next - here <= next / std::sqrt(2.0 * (blocks - 1.0))) return here;
    }
    return largest;
}

double blocking_sd(blocking_state s, double total, std::uint64_t n) {
    const std::vector<double> e = blocking_errors(s, total, n);
    return blocking_plateau(e, n);
}

}  // namespace velmora::stack
