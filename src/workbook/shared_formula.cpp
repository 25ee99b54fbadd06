/*
 * Rewrites a formula in one left-to-right scan, appending to `out` as it goes. Quoted text and
 * bracketed parts are copied whole; names, numbers and references form runs of name characters,
 * which classify() reads as a cell, column, row or something else through take_part(). shift()
 * then moves the parts and append_part() writes them back. Between reading and writing, rows and
 * columns are 0-based, while the text counts rows from 1.
 */
#include "workbook/shared_formula.h"

#include "workbook/cell_ref.h"

namespace velmora::workbook {

namespace {

constexpr std::int64_t max_rows = max_sheet_rows;
constexpr std::int64_t max_cols = max_sheet_columns;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// These characters keep a run together, so that a reference inside a longer name is not moved. '$'
// belongs to anchored references, '.' keeps 2.5 one run, and bytes from 0x80 occur in UTF-8 names.
bool is_name_char(char c) {
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
           c == '?' || static_cast<unsigned char>(c) >= 0x80;
}

// One part of a reference: a column (letters) or a row (digits), maybe anchored by '$'.
struct part {
    bool anchored = false;
    std::int64_t value = 0;  // 0-based
    bool present = false;
};

// Parses "$AB", "AB", "$12", "12" from the front of `s`; letters or digits as asked.
std::size_t take_part(std::string_view s, bool letters, part& out) {
    // The result is the number of characters used, or 0 when the front of `s` is no such part.
    std::size_t i = 0;
    out = part{};
    if (i < s.size() && s[i] == '$') {
        out.anchored = true;
        ++i;
    }
    std::size_t start = i;
    std::int64_t v = 0;
    if (letters) {
        while (i < s.size() && is_letter(s[i]) && i - start < 4) ++i;
        const auto col = column_index(s.substr(start, i - start));
        if (!col) return 0;
        v = std::int64_t{*col} + 1;
    } else {
        // Reading eight digits at most keeps `v` small; any digits left over make classify()
        // reject the run.
        while (i < s.size() && is_digit(s[i]) && i - start < 8) {
            v = v * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start || v < 1 || v > max_rows) return 0;
    }
    out.value = v - 1;
    out.present = true;
    return i;
}

void append_col(std::string& out, std::int64_t col) {
    char letters[max_column_letters];
    out.append(letters, write_column_letters(static_cast<std::uint32_t>(col), letters));
}

// Shifts one part; false when it leaves the sheet.
bool shift(part& p, std::int64_t delta, std::int64_t limit) {
    if (p.anchored) return true;
    p.value += delta;
    return p.value >= 0 && p.value < limit;
}

void append_part(std::string& out, const part& p, bool letters) {
    if (p.anchored) out += '$';
    if (letters) {
        append_col(out, p.value);
    } else {
        out += std::to_string(p.value + 1);
    }
}

enum class run_kind { cell, column, row, other };

// What a run of name characters is when read as a reference.
run_kind classify(std::string_view run, part& a, part& b) {
    // The parts must use up the whole run: "$B7" takes 2 and 1 characters and is a cell, while
    // "B7_x" leaves 2 over and is other. A column or row alone counts as a reference only beside a
    // colon, which the caller checks.
    std::size_t n = take_part(run, true, a);
    if (n > 0) {
        std::size_t m = take_part(run.substr(n), false, b);
        if (m > 0 && n + m == run.size()) return run_kind::cell;
        if (n == run.size()) return run_kind::column;
        return run_kind::other;
    }
    n = take_part(run, false, b);
    if (n > 0 && n == run.size()) return run_kind::row;
    return run_kind::other;
}

}  // namespace

void append_shifted_formula(std::string& out, std::string_view f, std::int64_t drow,
                            std::int64_t dcol) {
    std::size_t i = 0;
    const std::size_t n = f.size();
    auto run_end = [&](std::size_t from) {
        std::size_t j = from;
        while (j < n && is_name_char(f[j])) ++j;
        return j;
    };
    while (i < n) {
        char c = f[i];
        if (c == '"' || c == '\'') {
            // A string literal or a quoted sheet name; the quote doubles to escape itself.
            std::size_t j = i + 1;
            while (j < n) {
                if (f[j] == c) {
                    if (j + 1 < n && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[') {
            std::size_t j = i;
            // Brackets nest, as in Table1[[#All],[A1]], so the copy ends where the depth is back
            // at 0.
            int depth = 0;
            while (j < n) {
                if (f[j] == '[') ++depth;
                if (f[j] == ']' && --depth == 0) {
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (!is_name_char(c)) {
            out += c;
            ++i;
            continue;
        }
        std::size_t j = run_end(i);
        std::string_view run = f.substr(i, j - i);
        char next = j < n ? f[j] : '\0';
        part col, row;
        // A name before '(' is a function and one before '!' a sheet: LOG10( and Q1! would
        // otherwise be read as cells and moved.
        run_kind kind = (next == '(' || next == '!') ? run_kind::other : classify(run, col, row);
        if (kind == run_kind::cell) {
            // Moved by 2 rows and 1 column, $B3 becomes $B5. The ends of A1:B2 come through here
            // one at a time.
            if (shift(col, dcol, max_cols) && shift(row, drow, max_rows)) {
                append_part(out, col, true);
                append_part(out, row, false);
            } else {
                out += "#REF!";
            }
            i = j;
            continue;
        }
        if ((kind == run_kind::column || kind == run_kind::row) && next == ':') {
            // Whole columns (A:C) or whole rows (2:5): both ends must be of the same kind.
            std::size_t k = run_end(j + 1);
            std::string_view second = f.substr(j + 1, k - j - 1);
            char after = k < n ? f[k] : '\0';
            part col2, row2;
            run_kind kind2 =
                after == '(' || after == '!' ? run_kind::other : classify(second, col2, row2);
            if (kind2 == kind) {
                bool letters = kind == run_kind::column;
                part& p1 = letters ? col : row;
                part& p2 = letters ? col2 : row2;
                std::int64_t delta = letters ? dcol : drow;
                std::int64_t limit = letters ? max_cols : max_rows;
                // Moved by 1 column, A:$C becomes B:$C. If either end leaves the sheet, a single
                // #REF! replaces the whole range.
                if (shift(p1, delta, limit) && shift(p2, delta, limit)) {
                    append_part(out, p1, letters);
                    out += ':';
                    append_part(out, p2, letters);
                } else {
                    out += "#REF!";
                }
                i = k;
                continue;
            }
        }
        // What is left stays as written: names, functions, and numbers such as 12, which
        // classify() calls a row. The scan resumes at `j`, so where the two ends of a colon differ
        // in kind, the second is still examined by itself.
        out.append(run);
        i = j;
    }
}

}  // namespace velmora::workbook
