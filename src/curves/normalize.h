// Normalisation of correlation curves: the start of a curve becomes 1 and the mean of its tail 0.
// References are always taken from the whole curve, before any lag window.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::curves {

// n: points averaged at the start; a: points averaged at the end.
struct norm_counts {
    std::int64_t n = 3;
    std::int64_t a = 3;
    bool operator==(const norm_counts&) const = default;
};

// The "N Points" and tail-count fields: a signed whole number with blanks around it, else 3;
// values below 1 become 1.
norm_counts norm_points(std::string_view n_text, std::string_view a_text);

// The summary band's own reading of "N Points": empty gives 3, a signed whole number with blanks
// around it gives itself (below 1 raised to 1, as in the per-curve reading), and anything else
// throws std::invalid_argument: the band cannot be drawn with a count the user did not mean.
std::int64_t summary_norm_points(std::string_view n_text);

struct norm_refs {
    double top = 1.0;
    double base = 0.0;
    bool operator==(const norm_refs&) const = default;
};

// top: mean of the first n values; base: mean of the last a values. Counts below 1 are taken as
// 1 and counts beyond the curve as the whole curve, so no caller can read outside it.
norm_refs refs(std::span<const double> curve, std::int64_t n, std::int64_t a);

// (curve - base) / (top - base), with top by `method` ("G(0)": the first value; anything else,
// i.e. "Mean": the mean of the first n). A curve shorter than n + a is returned unchanged. When
// top and base are closer than 1e-12, "G(0)" keeps the curve and "Mean" flattens it to zeros.
std::vector<double> normalize_cf(std::span<const double> curve, std::int64_t n, std::int64_t a,
                                 std::string_view method);

// The references shared by all curves of one summary band: the means of the "Mean" references
// of every curve with at least n + a values; (1, 0), which changes nothing, when none qualifies.
norm_refs compute_global_norm_params(std::span<const std::vector<double>> curves, std::int64_t n,
                                     std::int64_t a);

}  // namespace velmora::curves
