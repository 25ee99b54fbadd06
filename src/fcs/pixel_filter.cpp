/*
 * Reads the bounds typed for a parameter and finds the pixels whose fit values lie within them.
 * apply_filter first resolves each range's name to a column, then tests every row by way of
 * param_value and param_range::accepts, with NaN standing for a value that is not there. The
 * overload with valid pixels narrows that result and counts its total anew.
 */
#include "fcs/pixel_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell/number_format.h"
#include "text/field_text.h"
#include "workbook/cell_text.h"
#include "workbook/workbook.h"

namespace velmora::fcs {

using workbook::cell_value;

// NaN is refused first because every comparison with it is false, so it would slip past both
// tests. The bounds themselves are accepted: with a min of 1 and a max of 5, both 1 and 5 pass.
bool param_range::accepts(double v) const {
    if (std::isnan(v)) return false;
    if (min && v < *min) return false;
    if (max && v > *max) return false;
    return true;
}

// The pointer is into `ranges` and lasts only until that vector is changed.
const param_range* pixel_filter::range_of(const std::string& name) const {
    const auto it = std::find_if(ranges.begin(), ranges.end(),
                                 [&](const param_range& r) { return r.name == name; });
    return it == ranges.end() ? nullptr : &*it;
}

namespace {

// Whether the digits before any exponent hold one other than 0: such a number is not zero, however
// small.
bool nonzero_digits(std::string_view text) {
    for (char c : text) {
        // Exponent digits do not count: "0e5" is a true zero, while "1e-400" has the digit 1.
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

// Tells an overflow such as "1e999" from an infinity written as a word, which has no digits and is
// not refused as too large.
bool has_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bound_entry parse_bound(std::string_view text) {
    const std::string_view s = velmora::text::trim_space(text);
    if (s.empty()) return {};
    const auto v = velmora::text::to_number(s);
    if (!v || std::isnan(*v)) return {false, std::nullopt, bound_problem::not_a_number};
    // Digits that overflow read as infinity and those that underflow as 0: either would filter by
    // a bound the user did not type.
    if (std::isinf(*v) && has_digit(s)) return {false, std::nullopt, bound_problem::too_large};
    // Zero is refused only where the digits say otherwise, so "0" and "0.00" remain valid bounds.
    if (*v == 0.0 && nonzero_digits(s)) return {false, std::nullopt, bound_problem::too_small};
    return {true, *v};
}

std::string_view bound_problem_text(bound_problem problem) {
    switch (problem) {
        case bound_problem::none:
            return {};
        case bound_problem::not_a_number:
            return "is not a number";
        case bound_problem::too_large:
            return "is beyond the largest number a bound can hold (about 1.8e308)";
        case bound_problem::too_small:
            return "is closer to 0 than the smallest number a bound can hold (about 4.9e-324)";
    }
    return {};
}

std::string bound_text(const std::optional<double>& bound) {
    return bound ? shell::number_in_full(*bound) : std::string();
}

// A column outside the row, an empty cell and a cell that is no number all give NaN, which no
// range accepts.
double param_value(const fit_row& row, int column) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (column < 0 || static_cast<std::size_t>(column) >= row.size()) return nan;
    const cell_value cell = row[static_cast<std::size_t>(column)];
    if (cell.empty()) return nan;
    return to_number(cell).value_or(nan);
}

std::optional<int> column_of(const col_map& columns, std::string_view name) {
    for (const auto& [n, column] : columns) {
        if (n == name) return column;
    }
    return std::nullopt;
}

filter_result apply_filter(const pixel_filter& filter, const fit_param_table& table,
                           const col_map& columns) {
    // Points into filter.ranges, which outlives the call; resolving names here spares a search for
    // every pixel.
    struct limit {
        int column;
        const param_range* range;
    };
    std::vector<limit> limits;
    for (const param_range& r : filter.ranges) {
        if (!r.limits()) continue;
        // A range whose parameter has no column is left out rather than failing every pixel. With
        // no limits left, all_of is true and every pixel passes.
        if (const auto column = column_of(columns, r.name)) limits.push_back({*column, &r});
    }
    filter_result result;
    result.total = table.size();
    result.passing.reserve(table.size());
    for (const auto& [pixel, row] : table) {
        // Captured by name: clang 14, which the sanitizer build uses, cannot capture a binding.
        const bool inside = std::all_of(limits.begin(), limits.end(), [&r = row](const limit& l) {
            return l.range->accepts(param_value(r, l.column));
        });
        if (inside) result.passing.insert(pixel);
    }
    return result;
}

filter_result apply_filter(const pixel_filter& filter, const fit_param_table& table,
                           const col_map& columns, const valid_pixels& valid) {
    filter_result result = apply_filter(filter, table, columns);
    std::erase_if(result.passing, [&](const pixel_coord& p) { return !valid.contains(p); });
    // The total must cover valid pixels only, like the passing set: of 100 pixels in the table
    // with 80 valid, it becomes 80.
    result.total = 0;
    for (const auto& entry : table) result.total += valid.contains(entry.first) ? 1 : 0;
    return result;
}

std::string filter_status_text(const pixel_filter& filter, const filter_result& result) {
    if (!filter.in_use()) return "Filter: off";
    return "Filter: " + std::to_string(result.passing.size()) + " of " +
           std::to_string(result.total) + " pixels pass";
}

}  // namespace velmora::fcs
