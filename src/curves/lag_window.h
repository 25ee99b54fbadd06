// The window of lag times that a Plot draws, and the cutting of curves to it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::curves {

// Indices into the lag axis, hi exclusive; 0 <= lo <= hi <= axis length.
struct lag_window {
    std::size_t lo = 0;
    std::size_t hi = 0;
    bool operator==(const lag_window&) const = default;
};

// The lag times the "tau from / to (s)" fields ask for; none is no limit.
struct lag_limits {
    std::optional<double> from;
    std::optional<double> to;
    bool operator==(const lag_limits&) const = default;
};

// One field's limit: none when the text is blank or does not read as a number.
std::optional<double> read_lag_limit(std::string_view text);

// A number typed with a decimal comma ("0,01", as a comma-decimal desktop writes it), which no
// field reads: the same with a point ("0.01"). None for text that reads already, that holds a
// point as well, or that does not read with the point either.
std::optional<std::string> with_decimal_point(std::string_view text);

// What Plot tells about lag-limit fields typed with a decimal comma on a desktop that writes one
// (`comma_desktop`), each "tau from "0,01" is not a number: write it with a point, 0.01", joined
// by "; "; empty when the window is off, the desktop writes a point or no field is such a number.
// The limit itself stays unused, as for any text that is not a number.
std::string decimal_comma_notice(bool comma_desktop, bool enabled, std::string_view from_text,
                                 std::string_view to_text);

// Disabled, or fields that are blank or do not read as numbers, give no limit.
lag_limits read_lag_limits(bool enabled, std::string_view from_text, std::string_view to_text);

// The window of the limits. The scan assumes ascending lag times and stops at the first point
// outside a limit, so it never fails.
lag_window lag_window_indices(std::span<const double> x_vals, const lag_limits& limits);

// Both steps at once, for the fields' texts.
lag_window lag_window_indices(std::span<const double> x_vals, bool enabled,
                              std::string_view from_text, std::string_view to_text);

// The part of a curve inside the window; a window reaching past the curve's end is clamped.
std::span<const double> cut_to_window(std::span<const double> curve, lag_window w);

// What one line draws: the windowed lag axis against the windowed curve, both cut to the shorter
// of the two so that no point of the shorter side is lost.
struct line_points {
    std::span<const double> x;
    std::span<const double> y;
};
line_points windowed_line(std::span<const double> x_windowed, std::span<const double> curve,
                          lag_window w);

}  // namespace velmora::curves
