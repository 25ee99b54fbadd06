/*
 * Builds the channel list and the frame and trace lengths that go with it, in integer arithmetic
 * without shared state.
 */
#include "stack/lag_scheme.h"

namespace velmora::stack {

std::vector<lag_channel> lag_channels(std::uint32_t p, std::uint32_t q) {
    std::vector<lag_channel> out;
    out.reserve(p + (q > 0 ? q - 1 : 0) * (p / 2) + 1);
    for (std::uint32_t k = 0; k <= p; ++k) out.push_back({0, k, k});
    for (std::uint32_t g = 1; g < q; ++g) {
        // Smaller k would repeat delays of earlier groups: for p = 16 and g = 1, k = 9..16 gives
        // 18..32 frames.
        for (std::uint32_t k = p / 2 + 1; k <= p; ++k) out.push_back({g, k, std::uint64_t{k} << g});
    }
    return out;
}

std::uint64_t frames_needed(std::uint32_t p, std::uint32_t q) {
    return (std::uint64_t{p} + 1) << (q > 0 ? q - 1 : 0);
}

std::uint64_t group_length(std::uint64_t n, std::uint32_t g) { return g >= 64 ? 0 : n >> g; }

}  // namespace velmora::stack
