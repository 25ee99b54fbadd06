/*
 * Reduces a curve to a top and a base reference and builds from them the affine map that
 * normalises it. normalize_cf chains normalization_of and apply_map; a caller that must scale
 * other values alike keeps the map and applies it itself. compute_global_norm_params averages the
 * references of several curves instead. Both routes bring the counts into range first, then test
 * the curve's length, and only then call refs. One method table serves names, lookup and cycling,
 * with its first row as the fallback.
 */
#include "curves/normalize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "fcs/sheet_readers.h"
#include "text/field_text.h"

namespace velmora::curves {

namespace {

// Far beyond any curve, yet n + a cannot overflow.
constexpr std::int64_t huge_count = std::numeric_limits<std::int64_t>::max() / 4;

std::int64_t at_least_one(std::int64_t v) { return std::clamp<std::int64_t>(v, 1, huge_count); }

// Needs counts already through at_least_one: a negative sum would become a huge unsigned number
// and make any curve too short. With n = a = 3, 5 values are too short and 6 are enough, so head
// and tail do not overlap.
bool too_short(std::size_t size, std::int64_t n, std::int64_t a) {
    return static_cast<std::uint64_t>(size) < static_cast<std::uint64_t>(n + a);
}

constexpr std::array<norm_method_entry, 2> methods{{
    {norm_method::mean, "Mean"},
    {norm_method::g0, "G(0)"},
}};

// An empty span would give 0 / 0, a NaN; refs returns before it could pass one.
double mean(std::span<const double> v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

}  // namespace

std::span<const norm_method_entry> norm_methods() { return methods; }

std::string_view norm_method_name(norm_method method) {
    for (const norm_method_entry& e : methods) {
        if (e.method == method) return e.name;
    }
    return methods.front().name;
}

norm_method find_norm_method(std::string_view name) {
    for (const norm_method_entry& e : methods) {
        if (e.name == name) return e.method;
    }
    return methods.front().method;
}

norm_method next_norm_method(norm_method method) {
    for (std::size_t i = 0; i < methods.size(); ++i) {
        // The modulo wraps the last row to the first: with two rows, index 1 gives (1 + 1) % 2 =
        // 0.
        if (methods[i].method == method) return methods[(i + 1) % methods.size()].method;
    }
    return methods.front().method;
}

norm_counts norm_points(std::string_view n_text, std::string_view a_text) {
    // A count beyond 64 bits arrives saturated: more points than any curve has, or fewer than one.
    return {at_least_one(velmora::text::parse_int(n_text).value_or(3)),
            at_least_one(velmora::text::parse_int(a_text).value_or(3))};
}

std::int64_t summary_norm_points(std::string_view n_text) {
    if (n_text.empty()) return 3;
    const auto n = velmora::text::parse_int(n_text);
    // Unreadable text throws here, whereas norm_points turns it into 3.
    if (!n) {
        throw std::invalid_argument("N Points must be a whole number, not \"" +
                                    std::string(n_text) + "\"");
    }
    return at_least_one(*n);
}

norm_refs refs(std::span<const double> curve, std::int64_t n, std::int64_t a) {
    if (curve.empty()) return {std::nan(""), std::nan("")};
    const auto take = [&](std::int64_t k) {
        // first and last are undefined for counts beyond the span, hence the clamp; the empty
        // curve has already returned, so the upper bound is at least 1.
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(k, 1, static_cast<std::int64_t>(curve.size())));
    };
    return {mean(curve.first(take(n))), mean(curve.last(take(a)))};
}

affine_map normalization_of(std::span<const double> curve, std::int64_t n, std::int64_t a,
                            norm_method method) {
    n = at_least_one(n);
    a = at_least_one(a);
    if (too_short(curve.size(), n, a)) return {};
    const bool g0 = method == norm_method::g0;
    const norm_refs r = refs(curve, n, a);
    // g0 replaces the top alone; the base stays the tail mean. For 5, 4, 3, 1, 1, 1 with n = a =
    // 3, mean divides by 4 - 1 = 3 and g0 by 5 - 1 = 4.
    const double top = g0 ? curve.front() : r.top;
    const double d = top - r.base;
    // A NaN difference fails this test and ends up as the divisor, so the mapped values become NaN
    // rather than 0.
    if (std::abs(d) < 1e-12) return g0 ? affine_map{} : affine_map{0.0, 0.0, 0.0};
    return {r.base, 1.0 / d, d};
}

std::vector<double> apply_map(std::span<const double> values, const affine_map& map) {
    std::vector<double> out(values.begin(), values.end());
    if (map == affine_map{}) return out;
    for (double& v : out) v = map(v);
    return out;
}

std::vector<double> normalize_cf(std::span<const double> curve, std::int64_t n, std::int64_t a,
                                 norm_method method) {
    return apply_map(curve, normalization_of(curve, n, a, method));
}

norm_refs compute_global_norm_params(std::span<const std::vector<double>> curves, std::int64_t n,
                                     std::int64_t a) {
    n = at_least_one(n);
    a = at_least_one(a);
    double top_sum = 0.0, base_sum = 0.0;
    std::size_t count = 0;
    for (const std::vector<double>& c : curves) {
        // A skipped curve adds to neither the sums nor the count, so the averages are over the
        // qualifying curves alone.
        if (too_short(c.size(), n, a)) continue;
        const norm_refs r = refs(c, n, a);
        top_sum += r.top;
        base_sum += r.base;
        ++count;
    }
    if (count == 0) return {1.0, 0.0};
    return {top_sum / static_cast<double>(count), base_sum / static_cast<double>(count)};
}

}  // namespace velmora::curves
