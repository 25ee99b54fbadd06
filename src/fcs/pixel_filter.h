// The pixel filter: per fit parameter an optional lowest and highest accepted value. While it is
// in use, a pixel outside any range counts as not valid wherever valid pixels are asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fcs/sheet_readers.h"
#include "workbook/cell_model.h"

namespace velmora::fcs {

// Both bounds are inclusive; a missing bound does not limit.
struct param_range {
    std::string name;
    std::optional<double> min;
    std::optional<double> max;

    bool limits() const { return min.has_value() || max.has_value(); }
    bool accepts(double v) const;
    bool operator==(const param_range&) const = default;
};

struct pixel_filter {
    bool enabled = false;
    std::vector<param_range> ranges;

    // In use even without a bound: it then passes every pixel of the sheet, and still leaves out
    // the pixels of curve sheets that the fit-parameter sheet lacks.
    bool in_use() const { return enabled; }
    const param_range* range_of(const std::string& name) const;
    bool operator==(const pixel_filter&) const = default;
};

// The pixels of the table whose value lies inside every limiting range of the filter. A value that
// is missing, empty, not a number or NaN lies inside no range. Ranges naming a parameter that
// `columns` lacks do not limit: they belong to another workbook's header.
struct filter_result {
    valid_pixels passing;
    std::size_t total = 0;  // pixels of the table (with `valid`: its valid pixels)
};
filter_result apply_filter(const pixel_filter& filter, const fit_param_table& table,
                           const col_map& columns);

// What the filter in use lets through: a pixel passes only with a valid fit and inside every
// range, and `total` counts the valid pixels of the table, so that "K of M" compares like with
// like.
filter_result apply_filter(const pixel_filter& filter, const fit_param_table& table,
                           const col_map& columns, const valid_pixels& valid);

// The status line: "Filter: off", or "Filter: K of M pixels pass".
std::string filter_status_text(const pixel_filter& filter, const filter_result& result);

// A bound typed into the filter dialog: blank text is no bound; otherwise the text must convert by
// the number conversion to a number that is not NaN ("." as decimal point whatever the locale).
// Digits beyond the range of a double (1e400, or 1e-400, which would read as 0) are refused, as
// they would silently become another bound; the words inf and -inf are taken as written.
enum class bound_problem : std::uint8_t { none, not_a_number, too_large, too_small };
struct bound_entry {
    bool ok = true;
    std::optional<double> value;
    bound_problem problem = bound_problem::none;
};
bound_entry parse_bound(std::string_view text);

// What the dialog says of a refused bound: "is not a number", "is beyond the largest number
// (about 1.8e308)"...
std::string_view bound_problem_text(bound_problem problem);

// The text the dialog shows for a bound: empty for none, else the shortest round-trip form.
std::string bound_text(const std::optional<double>& bound);

// The value of one fit-parameter column of one row as a number; NaN when the row is too short or
// the cell empty or not a number.
double param_value(const fit_row& row, int column);

// Column of `name` in the col_map, or none.
std::optional<int> column_of(const col_map& columns, std::string_view name);

}  // namespace velmora::fcs
