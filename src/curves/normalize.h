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

// What the per-curve normalisation does to a curve, as one affine map: v -> (v - base) / divisor,
// or 0 for every value when the divisor is 0 (a flat curve under mean). `factor` is 1 / divisor
// (0 when flattened), what a spread such as a standard deviation or a residual scales by. The
// identity leaves a curve as it is (too short, or flat under g0).
struct affine_map {
    double base = 0.0;
    double factor = 1.0;
    double divisor = 1.0;

    bool flattens() const { return divisor == 0.0; }
    double operator()(double v) const { return flattens() ? 0.0 : (v - base) / divisor; }
    bool operator==(const affine_map&) const = default;
};

// The one rule of the per-curve normalisation, with top by `method`: (curve - base) / (top -
// base). A curve shorter than n + a keeps its values. When top and base are closer than 1e-12, g0
// keeps the curve and mean flattens it to zeros. Counts below 1 are taken as 1.
affine_map normalization_of(std::span<const double> curve, std::int64_t n, std::int64_t a,
                            norm_method method);

// Every value of `values` through `map`.
std::vector<double> apply_map(std::span<const double> values, const affine_map& map);

// The curve through its own normalisation_of.
std::vector<double> normalize_cf(std::span<const double> curve, std::int64_t n, std::int64_t a,
                                 norm_method method);

// The references shared by all curves of one summary band: the means of the mean-method references
// of every curve with at least n + a values; (1, 0), which changes nothing, when none qualifies.
norm_refs compute_global_norm_params(std::span<const std::vector<double>> curves, std::int64_t n,
                                     std::int64_t a);

}  // namespace velmora::curves
