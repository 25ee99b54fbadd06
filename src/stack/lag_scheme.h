// The multiple-tau lag scheme of the exports: lag 0, P channels one frame apart, then Q - 1
// groups of P/2 channels whose bin doubles from group to group (P = 16: 1..16, 18..32 by 2,
// 36..64 by 4, ...).
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::stack {

struct lag_channel {
    std::uint32_t group;   // 0 for lag 0 and the first P channels
    std::uint32_t lag;     // in bins of the group (2^group frames)
    std::uint64_t frames;  // the lag in frames: lag * 2^group
};

// Every channel in the order of the "Lag Time" sheet, lag 0 first: P + (Q - 1) P / 2 + 1.
std::vector<lag_channel> lag_channels(std::uint32_t p, std::uint32_t q);

// The fewest frames for which the last group's trace is longer than its largest lag, so that
// every channel has at least one product: (P + 1) 2^(Q - 1).
std::uint64_t frames_needed(std::uint32_t p, std::uint32_t q);

// The length of group g's trace for n frames: halved g times, a last odd bin dropped each time.
std::uint64_t group_length(std::uint64_t n, std::uint32_t g);

}  // namespace velmora::stack
