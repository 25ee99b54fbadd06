// Normalisation of correlation curves: the start of a curve becomes 1 and the mean of its tail 0.
// References are always taken from the whole curve, before any lag window.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::curves {

// How the start of a curve is measured.
enum class norm_method : std::uint8_t {
    mean,  // the mean of the first n values
    g0,    // the first value alone
};

struct norm_method_entry {
    norm_method method;
    std::string_view name;  // as the Norm button shows it
};

// Every method, in the order the Norm button steps through them; the program starts with the
// first.
std::span<const norm_method_entry> norm_methods();

std::string_view norm_method_name(norm_method method);

// The method named `name`; any other name means the first.
norm_method find_norm_method(std::string_view name);

// The method after `method`, back to the first after the last.
norm_method next_norm_method(norm_method method);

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

// (curve - base) / (top - base), with top by `method`. A curve shorter than n + a is returned
// unchanged. When top and base are closer than 1e-12, g0 keeps the curve and mean flattens it to
// zeros.
std::vector<double> normalize_cf(std::span<const double> curve, std::int64_t n, std::int64_t a,
                                 norm_method method);

// The references shared by all curves of one summary band: the means of the mean-method references
// of every curve with at least n + a values; (1, 0), which changes nothing, when none qualifies.
norm_refs compute_global_norm_params(std::span<const std::vector<double>> curves, std::int64_t n,
                                     std::int64_t a);

}  // namespace velmora::curves
