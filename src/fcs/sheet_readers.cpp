#include "fcs/sheet_readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "text/field_text.h"
#include "workbook/cell_text.h"

namespace velmora::fcs {

using velmora::text::trim_space;
using workbook::cell_kind;
using workbook::cell_value;
using workbook::error_kind;
using workbook::general_number_text;
using workbook::row_view;
using workbook::sheet;
using workbook::stored_cell;
using workbook::workbook_error;

namespace {

// The row selection shared by the curve and fit-parameter readers: the pixel of column A, or
// none for a row to skip.
std::optional<pixel_coord> row_pixel(const row_view& row) {
    if (row.begin() == row.end() || row.begin()->col != 0) return std::nullopt;
    return parse_coord(row.value(*row.begin()));
}

constexpr std::uint32_t status_col = 14;

}  // namespace

std::optional<double> to_number(const cell_value& value) {
    switch (value.kind) {
        case cell_kind::number:
        case cell_kind::boolean:
            return value.number;
        case cell_kind::text:
            return velmora::text::to_number(value.text);
        default:
            return std::nullopt;  // dates, formulas, errors and empty cells never convert
    }
}

std::optional<pixel_coord> parse_coord(const cell_value& value) {
    if (value.kind != cell_kind::text) return std::nullopt;
    std::string_view s = value.text;
    const auto strippable = [](char c) { return c == '(' || c == ')' || c == ' '; };
    while (!s.empty() && strippable(s.front())) s.remove_prefix(1);
    while (!s.empty() && strippable(s.back())) s.remove_suffix(1);
    const std::size_t comma = s.find(',');
    if (comma == std::string_view::npos || s.find(',', comma + 1) != std::string_view::npos)
        return std::nullopt;
    // A label is a name: one beyond 64 bits, held at the limit, would become the same pixel as
    // every other beyond it, so it is no label at all.
    const auto x = velmora::text::parse_int_exact(s.substr(0, comma));
    if (!x) return std::nullopt;
    const auto y = velmora::text::parse_int_exact(s.substr(comma + 1));
    if (!y) return std::nullopt;
    return pixel_coord{*x, *y};
}

namespace {

// A curve row's values: its non-empty cells from column B on, less the first.
cell_list curve_values(const row_view& row) {
    cell_list values;
    values.reserve(static_cast<std::size_t>(row.end() - row.begin()));
    bool first = true;  // the first value belongs to lag 0, which is never drawn
    for (auto c = row.begin() + 1; c < row.end(); ++c) {
        if (c->kind == cell_kind::empty) continue;
        if (first) {
            first = false;
            continue;
        }
        values.push_back(row.value(*c));
    }
    return values;
}

}  // namespace

curve_table build_lookup(const sheet& sheet) {
    curve_table table;
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        const row_view row = sheet.row(r);
        const auto pixel = row_pixel(row);
        if (!pixel) continue;
        table.insert_or_replace(*pixel, curve_values(row));
    }
    return table;
}

std::optional<cell_list> lookup_curve(const sheet& sheet, const pixel_coord& pixel) {
    std::optional<std::uint32_t> last;
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        if (row_pixel(sheet.row(r)) == pixel) last = r;
    }
    if (!last) return std::nullopt;
    return curve_values(sheet.row(*last));
}

fit_param_table build_fit_param_lookup(const workbook::workbook& wb) {
    return build_fit_param_lookup(wb.sheet_by_name(fit_param_sheet));
}

fit_param_table build_fit_param_lookup(const sheet& sheet) {
    fit_param_table table;
    table.reserve(sheet.row_count());
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        const auto pixel = row_pixel(sheet.row(r));
        if (!pixel) continue;
        table.insert_or_replace(*pixel, fit_row(sheet, r));
    }
    return table;
}

std::size_t fit_row::held() const {
    if (!sheet_) return cells_.size();
    const row_view row = sheet_->row(row_);
    return static_cast<std::size_t>(row.end() - row.begin());
}

col_map get_fit_param_columns(const workbook::workbook& wb) {
    return get_fit_param_columns(wb.sheet_by_name(fit_param_sheet), wb.date1904());
}

col_map get_fit_param_columns(const sheet& sheet, bool date1904) {
    col_map map;
    if (sheet.row_count() == 0) return map;
    const row_view header = sheet.row(0);
    for (const stored_cell& c : header) {
        if (c.col == 0 || c.kind == cell_kind::empty) continue;
        // A number names its column as the spreadsheet shows it: 1000000, not 1e+06.
        const cell_value v = header.value(c);
        std::string name(trim_space(v.kind == cell_kind::number ? general_number_text(v.number)
                                                                : cell_text(v, date1904)));
        auto it =
            std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == name; });
        if (it != map.end()) {
            it->second = c.col;
        } else {
            map.emplace_back(std::move(name), c.col);
        }
    }
    return map;
}

valid_pixels build_valid_pixels(const workbook::workbook& wb) {
    return build_valid_pixels(wb.sheet_by_name(fit_param_sheet));
}

valid_pixels build_valid_pixels(const sheet& sheet) {
    valid_pixels valid;
    if (sheet.column_count() <= status_col) return valid;
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        const row_view row = sheet.row(r);
        const auto pixel = row_pixel(row);
        if (!pixel) continue;
        // A truth value true is stored as 1 as well; text "1" and dates are not the number 1.
        const cell_value status = row.at(status_col);
        if ((status.kind == cell_kind::number || status.kind == cell_kind::boolean) &&
            status.number == 1.0)
            valid.insert(*pixel);
    }
    return valid;
}

std::vector<double> read_lag_axis(const workbook::workbook& wb) {
    const sheet& sheet = wb.sheet_by_name(lag_time_sheet);
    std::vector<double> lags;
    if (sheet.row_count() == 0) return lags;
    if (sheet.column_count() < 2)
        throw workbook_error(error_kind::bad_value, wb.path().string(),
                             "the lag times are missing: no column B", sheet.name(), "B1");
    lags.reserve(sheet.row_count());
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        if (const auto v = to_number(sheet.row(r).at(1))) lags.push_back(*v);
    }
    // The first lag is channel 0, which the curve readers drop as well.
    if (!lags.empty()) lags.erase(lags.begin());
    return lags;
}

}  // namespace velmora::fcs
