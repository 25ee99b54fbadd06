#include "workbook/sheet_readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "workbook/cell_text.h"
#include "workbook/decimal_text.h"

namespace velmora::workbook {

namespace {

// Length of the white-space character at the start of `s`, 0 if none.
std::size_t space_prefix(std::string_view s) {
    if (s.empty()) return 0;
    // Bytes are compared as unsigned because plain char may be signed, and 0xC2 or 0xE2 would then
    // never match.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F)) return 1;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    // The spaces still to be tested take three bytes in UTF-8; this check keeps b(1) and b(2)
    // inside the text.
    if (s.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;                                             // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character at the end of `s`, 0 if none.
std::size_t space_suffix(std::string_view s) {
    // Tries the last one, two, then three bytes as one whole space. For "5" followed by C2 A0, n =
    // 1 sees a lone A0 and fails, and n = 2 matches.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (space_prefix(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower` must already be in lower case: only `a` is folded, and only its ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The row selection shared by the curve and fit-parameter readers: the pixel of column A, or
// none for a row to skip.
std::optional<pixel_coord> row_pixel(const row_view& row) {
    // Cells lie in column order, so the first one alone tells whether the row has a cell in column
    // A.
    if (row.begin() == row.end() || row.begin()->col != 0) return std::nullopt;
    return parse_coord(row.value(*row.begin()));
}

// Column O, counting from A = 0.
constexpr std::uint32_t status_col = 14;

}  // namespace

// The result is a view into `text` and lives no longer than the caller's characters. Text made
// only of spaces ends up empty, where both helpers give 0 and the loops stop.
std::string_view trim_space(std::string_view text) {
    while (std::size_t n = space_prefix(text)) text.remove_prefix(n);
    while (std::size_t n = space_suffix(text)) text.remove_suffix(n);
    return text;
}

std::optional<double> to_number(const cell_value& value) {
    switch (value.kind) {
        case cell_kind::number:
        case cell_kind::boolean:
            return value.number;
        case cell_kind::text:
            return to_number(value.text);
        default:
            return std::nullopt;  // dates, formulas, errors and empty cells never convert
    }
}

// Takes off blanks and sign, tries the words, checks the grammar, then converts the digits.
// "-1_000.5e2" leaves "1_000.5e2" with 4 whole, 1 fraction and 1 exponent digit, is read as
// 1000.5e2 and returns -100050.
std::optional<double> to_number(std::string_view text) {
    std::string_view s = trim_space(text);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    // At most one sign is taken: "+-1" leaves "-1", which the digit scan below rejects for having
    // no leading digit.
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(s, "nan"))
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
        return sign * std::numeric_limits<double>::infinity();

    // Validate the whole grammar ourselves: from_chars alone would accept a prefix, forms like
    // "1e" as "1", and knows nothing of underscores.
    bool underscores = false;
    std::size_t i = 0;
    // Moves `i` past a run of digits and counts them without the underscores. It fails only when
    // it stops at an underscore that has no digit on both sides, as in "_1", "1__0" or "1_"; an
    // empty run succeeds with a count of 0, so callers check the count.
    const auto digits = [&](int& count) {
        count = 0;
        while (i < s.size()) {
            if (is_digit(s[i])) {
                ++count;
                ++i;
            } else if (s[i] == '_' && count > 0 && i + 1 < s.size() && is_digit(s[i + 1])) {
                underscores = true;
                ++i;
            } else {
                return s[i] != '_';
            }
        }
        return true;
    };
    int int_digits = 0, frac_digits = 0, exp_digits = 0;
    if (!digits(int_digits)) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits(frac_digits)) return std::nullopt;
    }
    // One side of the point may be empty, so "5." and ".5" pass while "." alone does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits(exp_digits) || exp_digits == 0) return std::nullopt;
    }
    // Anything left over, such as the "kg" of "12kg", makes the whole text no number.
    if (i != s.size()) return std::nullopt;

    std::string_view plain = s;
    if (underscores) {
        // `plain` views this buffer, so the buffer must outlive the block; being per thread, it
        // also keeps its capacity for the next call without locking.
        thread_local std::string buffer;
        buffer.clear();
        for (char c : s) {
            if (c != '_') buffer.push_back(c);
        }
        plain = buffer;
    }
    // Values beyond the double range become infinity or zero, as a decimal reader gives them.
    const std::optional<double> v = parse_decimal(plain);
    if (!v) return std::nullopt;
    return sign * *v;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
    std::string_view s = trim_space(text);
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return std::nullopt;  // from_chars would take "+-1"
    }
    // Requires a digit up front, after an optional minus, so that from_chars has something to read
    // and s[0] below is either that minus or a digit.
    if (s.empty() || !(is_digit(s[0]) || (s[0] == '-' && s.size() > 1 && is_digit(s[1]))))
        return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    // Tested before the range error: from_chars moves `end` past all the digits even when they
    // overflow, so a long number with letters behind it gives none instead of a limit.
    if (end != s.data() + s.size()) return std::nullopt;
    // A whole number beyond 64 bits is still a whole number: held at the nearest limit, it keeps
    // its order against every other value, which is all that ranges and counts ask of it.
    if (ec == std::errc::result_out_of_range) {
        return s[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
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
    const auto exact = [](std::string_view piece) -> std::optional<std::int64_t> {
        const auto v = parse_int(piece);
        if (v && (*v == std::numeric_limits<std::int64_t>::max() ||
                  *v == std::numeric_limits<std::int64_t>::min())) {
            std::string_view digits = trim_space(piece);
            if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
            while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
            if (digits.size() > 19 || (digits.size() == 19 && digits > "9223372036854775808") ||
                (*v == std::numeric_limits<std::int64_t>::max() &&
                 digits == "9223372036854775808")) {
                return std::nullopt;
            }
        }
        return v;
    };
    const auto x = exact(s.substr(0, comma));
    if (!x) return std::nullopt;
    const auto y = exact(s.substr(comma + 1));
    if (!y) return std::nullopt;
    return pixel_coord{*x, *y};
}

namespace {

// A curve row's values: its non-empty cells from column B on, less the first.
cell_list curve_values(const row_view& row) {
    // The row must have passed row_pixel, since the loop starts one past its column A cell. Gaps
    // close up: with 0.9 in B, C empty, 0.7 in D and 0.5 in E, the result is 0.7, 0.5, so a
    // position in the list is not a column number.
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

// Scans to the last row without stopping at a match, because build_lookup lets a later row replace
// an earlier one. Only the winning row's values are then copied. A row without a pixel compares
// unequal to any pixel.
std::optional<cell_list> lookup_curve(const sheet& sheet, const pixel_coord& pixel) {
    std::optional<std::uint32_t> last;
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        if (row_pixel(sheet.row(r)) == pixel) last = r;
    }
    if (!last) return std::nullopt;
    return curve_values(sheet.row(*last));
}

fit_param_table build_fit_param_lookup(const workbook& wb) {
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

col_map get_fit_param_columns(const workbook& wb) {
    return get_fit_param_columns(wb.sheet_by_name(fit_param_sheet), wb.date1904());
}

col_map get_fit_param_columns(const sheet& sheet, bool date1904) {
    col_map map;
    if (sheet.row_count() == 0) return map;
    const row_view header = sheet.row(0);
    for (const stored_cell& c : header) {
        // Column A holds the pixel labels, so it is no parameter.
        if (c.col == 0 || c.kind == cell_kind::empty) continue;
        // A number names its column as the spreadsheet shows it: 1000000, not 1e+06.
        const cell_value v = header.value(c);
        std::string name(trim_space(v.kind == cell_kind::number ? general_number_text(v.number)
                                                                : cell_text(v, date1904)));
        auto it =
            std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == name; });
        // A repeated name keeps its first place but takes the later column: N, T, N in B, C, D
        // gives N = 3, T = 2.
        if (it != map.end()) {
            it->second = c.col;
        } else {
            map.emplace_back(std::move(name), c.col);
        }
    }
    return map;
}

valid_pixels build_valid_pixels(const workbook& wb) {
    return build_valid_pixels(wb.sheet_by_name(fit_param_sheet));
}

valid_pixels build_valid_pixels(const sheet& sheet) {
    valid_pixels valid;
    // No row reaches column O, so no pixel can have the status.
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

std::vector<double> read_lag_axis(const workbook& wb) {
    const sheet& sheet = wb.sheet_by_name(lag_time_sheet);
    std::vector<double> lags;
    if (sheet.row_count() == 0) return lags;
    if (sheet.column_count() < 2)
        throw workbook_error(error_kind::bad_value, wb.path().string(),
                             "the lag times are missing: no column B", sheet.name(), "B1");
    lags.reserve(sheet.row_count());
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        // Cells that do not convert, such as a text heading, are dropped and leave no gap. A
        // heading followed by 0, 1e-6 and 2e-6 leaves three lags, of which the first goes below.
        if (const auto v = to_number(sheet.row(r).at(1))) lags.push_back(*v);
    }
    // The first lag is channel 0, which the curve readers drop as well.
    if (!lags.empty()) lags.erase(lags.begin());
    return lags;
}

}  // namespace velmora::workbook
