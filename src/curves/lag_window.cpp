/*
 * Turns the texts of two lag-limit fields into optional numbers, those into a half-open index
 * range over the lag axis, and that range into the points of a line. Blank or unreadable text
 * becomes an absent limit rather than an error, and the index search leaves that side open. The
 * range is found on the axis but applied to curves of other lengths, so cutting clamps it again.
 * The spans returned view the caller's data, which must outlive them.
 */
#include "curves/lag_window.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "fcs/sheet_readers.h"
#include "text/field_text.h"

namespace velmora::curves {

std::optional<double> read_lag_limit(std::string_view text) {
    const std::string_view t = velmora::text::trim_space(text);
    if (t.empty()) return std::nullopt;
    return fcs::to_number(t);
}

std::optional<std::string> with_decimal_point(std::string_view text) {
    const std::string_view t = velmora::text::trim_space(text);
    // The optional is tested, not the number in it, so a typed 0 counts as readable.
    if (t.empty() || read_lag_limit(t) || t.find('.') != std::string_view::npos)
        return std::nullopt;
    const std::size_t comma = t.find(',');
    // A second comma ends the attempt: "1,234,5" gives none, while "0,01" goes on as "0.01".
    if (comma == std::string_view::npos || t.find(',', comma + 1) != std::string_view::npos)
        return std::nullopt;
    std::string point(t);
    point[comma] = '.';
    if (!fcs::to_number(point)) return std::nullopt;
    return point;
}

std::string decimal_comma_notice(bool comma_desktop, bool enabled, std::string_view from_text,
                                 std::string_view to_text) {
    std::string out;
    if (!comma_desktop || !enabled) return out;
    for (const auto& [field, text] :
         {std::pair{"tau from", from_text}, std::pair{"tau to", to_text}}) {
        const auto point = with_decimal_point(text);
        if (!point) continue;
        if (!out.empty()) out += "; ";
        out += std::string(field) + " \"" + std::string(velmora::text::trim_space(text)) +
               "\" is not a number: write it with a point, " + *point;
    }
    return out;
}

lag_limits read_lag_limits(bool enabled, std::string_view from_text, std::string_view to_text) {
    if (!enabled) return {};
    return {read_lag_limit(from_text), read_lag_limit(to_text)};
}

lag_window lag_window_indices(std::span<const double> x_vals, const lag_limits& limits) {
    const std::size_t length = x_vals.size();
    std::size_t lo = 0, hi = length;
    if (limits.from) {
        while (lo < hi && x_vals[lo] < *limits.from) ++lo;
    }
    if (limits.to) {
        // Starting at lo keeps hi from falling below it. For lags 1, 2, 3, 4, limits 2 to 3 give
        // {1, 3}, and the reversed limits 3 to 2 give the empty {2, 2}.
        hi = lo;
        while (hi < length && x_vals[hi] <= *limits.to) ++hi;
    }
    return {lo, hi};
}

lag_window lag_window_indices(std::span<const double> x_vals, bool enabled,
                              std::string_view from_text, std::string_view to_text) {
    return lag_window_indices(x_vals, read_lag_limits(enabled, from_text, to_text));
}

std::span<const double> cut_to_window(std::span<const double> curve, lag_window w) {
    const std::size_t lo = std::min(w.lo, curve.size());
    // lo is already within the curve, so the clamp's bounds are in order; {5, 9} on a curve of 3
    // points becomes the empty {3, 3}.
    const std::size_t hi = std::clamp(w.hi, lo, curve.size());
    return curve.subspan(lo, hi - lo);
}

line_points windowed_line(std::span<const double> x_windowed, std::span<const double> curve,
                          lag_window w) {
    const std::span<const double> y = cut_to_window(curve, w);
    const std::size_t n = std::min(x_windowed.size(), y.size());
    return {x_windowed.first(n), y.first(n)};
}

}  // namespace velmora::curves
