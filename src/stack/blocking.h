// The standard error of a series' mean by blocking: the series is blocked by successive halving
// (neighbouring blocks averaged pairwise, a last odd block dropped) and the standard error of the
// mean taken at each level; correlated values make it grow with the level until the blocks are
// longer than the correlation, where it levels off.
//
// The series is taken one value at a time, holding per level only the sum of squares of its
// complete blocks and the half-built block, so that every lag of every pixel can keep its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::stack {

// Levels kept for a series of n values: those with at least 4 blocks (0 for fewer than 4
// values).
std::uint32_t blocking_level_count(std::uint64_t n);

// One series' state in caller-owned storage: `levels` sums of squares and `levels` half-built
// blocks, all 0 at the start.
struct blocking_state {
    double* squares;
    double* pending;
    std::uint32_t levels;
};

// Adds value number `count` (from 0) of the series.
inline void blocking_push(blocking_state s, double x, std::uint64_t count) {
    if (s.levels == 0) return;
    double v = x;
    s.squares[0] += v * v;
    std::uint32_t l = 0;
    while (l + 1 < s.levels && (count & 1)) {
        v += s.pending[l];
        ++l;
        s.squares[l] += v * v;
        count >>= 1;
    }
    if (l + 1 < s.levels) s.pending[l] = v;
}

// The standard error of the mean at each level, from the state after n values whose sum is
// `total`. NaN where the blocks do not vary or the numbers are not finite.
std::vector<double> blocking_errors(blocking_state s, double total, std::uint64_t n);

// Where the errors level off: the first level whose next level is not larger by more than that
// next estimate's own uncertainty, SE / sqrt(2 (blocks - 1)); the largest error where none
// levels off. `n` is the length of the series blocked.
double blocking_plateau(std::span<const double> errors, std::uint64_t n);

// Both at once: the standard error of the series' mean by blocking.
double blocking_sd(blocking_state s, double total, std::uint64_t n);

}  // namespace velmora::stack
