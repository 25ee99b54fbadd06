#include "workbook/sheet_parser.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "workbook/cell_ref.h"
#include "workbook/cell_text.h"
#include "workbook/package_parts.h"
#include "workbook/shared_formula.h"
#include "workbook/xml_scan.h"

namespace velmora::workbook {

namespace {

constexpr std::uint32_t max_rows = max_sheet_rows;
constexpr std::uint32_t max_cols = max_sheet_columns;
constexpr int max_depth = 256;
// Cells between two looks at what the sheet's arrays take, for the memory cap.
constexpr std::size_t account_every = 512;
// No real cell takes fewer bytes of XML than this (`<c r="A1" s="1"/>`): room for the count
// that the part's size allows is set aside, and what goes unused is never touched, so it costs
// address space, not memory.
constexpr std::uint64_t min_cell_xml = 16;

std::uint32_t parse_uint(std::string_view s, bool& ok) {
    std::uint32_t v = 0;
    s = xml::trim(s);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    ok = !s.empty() && ec == std::errc() && p == s.data() + s.size();
    return v;
}

// A number as the cell's text spells it. std::from_chars would do, but fast_float is a third
// faster on the 17-digit numbers of an export, which is most of a load's parsing time; both
// round correctly, and out of range it gives the infinity or the underflowed value.
inline fast_float::from_chars_result parse_double(const char* p, const char* end, double& x) {
    return fast_float::from_chars(p, end, x);
}

}  // namespace

struct sheet_parser::impl {
    const sheet_context& ctx;
    std::string name;
    sheet_builder builder;

    enum class where { before, data, after } at = where::before;
    int depth = 0;  // open elements outside sheetData (before/after), or inside it
    std::uint32_t next_row = 0;
    std::uint32_t cur_row = 0;
    std::uint32_t next_col = 0;
    // The current row's number as written, to match cell references against cheaply.
    char row_text[8] = {};
    std::size_t row_len = 0;
    std::uint64_t row_word = 0, row_mask = 0;

    part_meter meter;
    std::size_t next_account = 0;  // cells stored when the arrays are next measured

    struct master {
        std::uint32_t row, col;
        std::string formula;
    };
    std::unordered_map<std::uint32_t, master> masters;
    struct pending {
        std::size_t index;
        std::uint32_t si, row, col;
    };
    std::vector<pending> pendings;

    // Per-cell scratch, reused so that cells cost no allocation.
    std::string v_text, f_text, is_text, decode_scratch;

    impl(const sheet_context& c, std::string n, std::uint64_t xml_bytes)
        : ctx(c),
          name(std::move(n)),
          builder(std::min<std::uint64_t>(xml_bytes / min_cell_xml + 1,
                                          c.memory_limit / sizeof(std::uint64_t))),
          meter(c, name) {
        set_row(0);
    }

    [[noreturn]] void fail(const std::string& cause, const std::string& cell = {},
                           error_kind kind = error_kind::damaged) const {
        throw workbook_error(kind, ctx.file, cause, name, cell);
    }

    // Text is charged a mebibyte at a time, and the rest when the sheet is done.
    void charge_text() {
        if (builder.text_bytes() >= meter.text_charged() + (1u << 20)) {
            meter.text(builder.text_bytes(), "shared formulas copied to too many cells?");
        }
    }

    std::uint64_t add_text(cell_kind kind, std::string_view text, std::uint32_t row,
                           std::uint32_t col) {
        if (text.size() > package::max_text_length) {
            fail("a text longer than 16 MiB", cell_name(row, col), error_kind::too_large);
        }
        std::uint64_t bits = builder.text(kind, text);
        charge_text();
        return bits;
    }

    void set_row(std::uint32_t r) {
        cur_row = r;
        auto res = std::to_chars(row_text, row_text + sizeof row_text, r + 1);
        row_len = static_cast<std::size_t>(res.ptr - row_text);
        // The digits and the closing quote as one word, and which of its bytes count, for
        // fast_cell.
        char pattern[8] = {};
        unsigned char mask[8] = {};
        std::memcpy(pattern, row_text, row_len);
        pattern[row_len] = '"';
        std::memset(mask, 0xFF, row_len + 1);
        std::memcpy(&row_word, pattern, 8);
        std::memcpy(&row_mask, mask, 8);
    }

    // Reads "AB12" into a 0-based position; false if it is not a reference.
    bool parse_ref(std::string_view r, std::uint32_t& row, std::uint32_t& col, bool& too_far) {
        too_far = false;
        std::size_t i = 0;
        while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) ++i;
        // Up to six letters name a column, if one past XFD; more are no reference at all.
        if (i == 0 || i > 6 || i == r.size()) return false;
        const auto index = column_index(r.substr(0, i));
        const std::uint64_t c = index ? *index + 1 : max_cols + 1;
        const std::string_view digits = r.substr(i);
        // Nearly every reference is in the current row.
        if (digits.size() == row_len && std::memcmp(digits.data(), row_text, row_len) == 0) {
            too_far = c > max_cols;
            row = cur_row;
            col = static_cast<std::uint32_t>(c - 1);
            return true;
        }
        std::uint64_t rw = 0;
        for (char d : digits) {
            if (d < '0' || d > '9') return false;
            rw = rw * 10 + static_cast<std::uint64_t>(d - '0');
            if (rw > (1u << 30)) return false;
        }
        if (rw == 0) return false;
        too_far = c > max_cols || rw > max_rows;
        row = static_cast<std::uint32_t>(rw - 1);
        col = static_cast<std::uint32_t>(c - 1);
        return true;
    }

    void begin_row(std::string_view attrs) {
        bool found = false;
        std::string_view r = xml::attribute(attrs, "r", &found);
        std::uint32_t row;
        if (found) {
            bool ok = false;
            std::uint64_t v = parse_uint(r, ok);
            if (!ok || v == 0) fail("row number \"" + std::string(r) + "\" is not valid");
            if (v > max_rows) {
                fail("row " + std::string(xml::trim(r)) + " is beyond the last row of a sheet (" +
                     std::to_string(max_rows) + ")");
            }
            row = static_cast<std::uint32_t>(v - 1);
        } else {
            if (next_row >= max_rows) fail("more rows than a sheet can hold");
            row = next_row;
        }
        set_row(row);
        next_row = cur_row + 1;
        next_col = 0;
    }

    // Calls on(token, depth) for every token inside the element just opened, up to its end tag,
    // with the number of elements open around the token inside it (for an end tag, as for its
    // start tag). False when the buffer ends first.
    template <class F>
    bool walk_element(xml::scanner& s, bool final, F&& on) {
        int d = 0;
        for (;;) {
            xml::token t = s.next();
            switch (t.kind) {
                case xml::token_kind::start:
                    on(t, d);
                    if (++d > max_depth) fail("XML nested too deeply");
                    break;
                case xml::token_kind::end:
                    if (d-- == 0) return true;
                    on(t, d);
                    break;
                case xml::token_kind::incomplete:
                case xml::token_kind::eof:
                    if (final) fail("the sheet XML ends inside a cell");
                    return false;
                default:
                    on(t, d);
                    break;
            }
        }
    }

    // One whole <c> element; false (nothing changed) when the buffer ends inside it.
    bool cell(xml::scanner& s, const xml::token& start, bool final) {
        bool has_r = false;
        std::string_view r = xml::attribute(start.attrs, "r", &has_r);
        std::string_view type = xml::attribute(start.attrs, "t");
        std::string_view style = xml::attribute(start.attrs, "s");

        bool has_v = false, has_f = false, has_is = false;
        std::string_view f_type, f_si;
        v_text.clear();
        f_text.clear();
        is_text.clear();
        if (start.kind == xml::token_kind::start) {
            // The value, formula and inline string are children of the cell; anything else and
            // whatever it holds is passed over.
            enum class part { none, v, f, is } in = part::none;
            xml::rich_text inline_text(is_text);
            const bool whole = walk_element(s, final, [&](const xml::token& t, int d) {
                if (d == 0) {
                    if (t.kind == xml::token_kind::end) {
                        in = part::none;
                        return;
                    }
                    if (t.kind != xml::token_kind::start && t.kind != xml::token_kind::empty) {
                        return;
                    }
                    const bool open = t.kind == xml::token_kind::start;
                    const std::string_view n = xml::local_name(t.name);
                    if (n == "v") {
                        has_v = true;
                        if (open) in = part::v;
                    } else if (n == "f") {
                        has_f = true;
                        f_type = xml::attribute(t.attrs, "t");
                        f_si = xml::attribute(t.attrs, "si");
                        if (open) in = part::f;
                    } else if (n == "is") {
                        has_is = true;
                        if (open) {
                            in = part::is;
                            inline_text.reset();
                        }
                    }
                    return;
                }
                switch (in) {
                    case part::v:
                    case part::f: {
                        std::string& out = in == part::v ? v_text : f_text;
                        if (t.kind == xml::token_kind::text) xml::append_decoded(out, t.text);
                        if (t.kind == xml::token_kind::cdata) xml::append_cdata(out, t.text);
                        break;
                    }
                    case part::is:
                        inline_text.take(t, d - 1);
                        break;
                    case part::none:
                        break;
                }
            });
            if (!whole) return false;
        }

        // The element is complete: place it.
        std::uint32_t row = cur_row, col = next_col;
        if (has_r) {
            bool too_far = false;
            if (!parse_ref(xml::trim(r), row, col, too_far)) {
                fail("cell reference \"" + std::string(r) + "\" is not valid");
            }
            if (too_far) {
                fail("cell " + std::string(r) + " lies beyond the last row (" +
                         std::to_string(max_rows) + ") or column (XFD) of a sheet",
                     std::string(r));
            }
            if (row != cur_row) set_row(row);
        } else if (col >= max_cols) {
            fail("more columns than a sheet can hold", cell_name(row, max_cols - 1));
        }
        next_col = col + 1;

        std::uint64_t bits = value(row, col, type, style, has_v, has_is);

        // A formula replaces the value, as the cell shows its formula rather than its result.
        bool dependant = false;
        std::uint32_t si = 0;
        if (has_f) {
            bool si_ok = false;
            if (f_type == "shared") si = parse_uint(f_si, si_ok);
            if (!f_text.empty()) {
                if (f_type == "shared" && si_ok) {
                    masters.insert_or_assign(si, master{row, col, f_text});
                }
                bits = set_formula(row, col, [&](std::string& out) { out += f_text; });
            } else if (si_ok) {
                auto it = masters.find(si);
                if (it != masters.end()) {
                    bits = shifted(it->second, row, col);
                } else {
                    dependant = true;
                }
            }
        }
        if (dependant) pendings.push_back({builder.size(), si, row, col});
        store(row, col, bits);
        return true;
    }

    template <class F>
    std::uint64_t set_formula(std::uint32_t row, std::uint32_t col, F&& write) {
        std::string& pool = builder.pool();
        const std::size_t at = pool.size();
        pool += '=';
        write(pool);
        const std::size_t len = pool.size() - at;
        if (len > package::max_text_length)
            fail("a formula longer than 16 MiB", cell_name(row, col), error_kind::too_large);
        const std::uint64_t bits = builder.text_from(cell_kind::formula, at);
        charge_text();
        return bits;
    }

    std::uint64_t shifted(const master& m, std::uint32_t row, std::uint32_t col) {
        return set_formula(row, col, [&](std::string& out) {
            append_shifted_formula(out, m.formula, static_cast<std::int64_t>(row) - m.row,
                                   static_cast<std::int64_t>(col) - m.col);
        });
    }

    // The slot of a cell's value (a formula comes later and replaces it).
    std::uint64_t value(std::uint32_t row, std::uint32_t col, std::string_view type,
                        std::string_view style, bool has_v, bool has_is) {
        const std::uint64_t styled = sheet_builder::styled();
        if (type == "s") {
            std::string_view v = xml::trim(v_text);
            if (!has_v || v.empty()) return styled;
            bool ok = false;
            std::uint32_t index = parse_uint(v, ok);
            if (!ok || index >= ctx.shared_strings) {
                fail("shared string " + std::string(v) + " does not exist", cell_name(row, col));
            }
            return sheet_builder::shared_text(index);
        }
        if (type == "inlineStr") {
            if (has_is) return add_text(cell_kind::text, is_text, row, col);
            if (has_v) return add_text(cell_kind::text, v_text, row, col);
            return styled;
        }
        if (type == "str") return has_v ? add_text(cell_kind::text, v_text, row, col) : styled;
        if (type == "e") return has_v ? add_text(cell_kind::error, v_text, row, col) : styled;
        if (type == "b") {
            std::string_view v = xml::trim(v_text);
            if (!has_v || v.empty()) return styled;
            if (v == "1" || v == "true") return sheet_builder::boolean(true);
            if (v == "0" || v == "false") return sheet_builder::boolean(false);
            return add_text(cell_kind::text, v_text, row, col);
        }
        if (type == "d") {
            if (!has_v || xml::trim(v_text).empty()) return styled;
            double serial = 0;
            if (iso_to_serial(v_text, ctx.date1904, serial)) return builder.date(serial);
            return add_text(cell_kind::text, v_text, row, col);
        }
        std::string_view v = xml::trim(v_text);
        if (!has_v || v.empty()) {
            // An inline string without the type attribute still holds text.
            if (has_is) return add_text(cell_kind::text, is_text, row, col);
            return styled;
        }
        if (v.size() > 1 && v[0] == '+') v.remove_prefix(1);
        double x = 0;
        auto [p, ec] = parse_double(v.data(), v.data() + v.size(), x);
        if (p != v.data() + v.size() || ec != std::errc()) {
            return add_text(cell_kind::text, v_text, row, col);
        }
        return number_slot(x, style);
    }

    std::uint64_t number_slot(double x, std::string_view style) {
        return is_date_style(style) ? builder.date(x) : slot::number(x);
    }

    bool is_date_style(std::string_view style) const {
        if (style.empty() || !ctx.date_styles) return false;
        bool ok = false;
        std::uint32_t s = parse_uint(style, ok);
        return ok && s < ctx.date_styles->size() && (*ctx.date_styles)[s];
    }

    void store(std::uint32_t row, std::uint32_t col, std::uint64_t bits) {
        if (row != cur_row) set_row(row);
        if (builder.size() >= next_account) {
            meter.memory(builder.footprint_bytes());
            next_account = builder.size() + account_every;
        }
        builder.add(row, col, bits);
    }

    // The common cells, read without the general scanner:
    //   <c r="B7" s="2" t="n"><v>1.25E-12</v></c>     a number (t="n" or no type)
    //   <c r="B7" t="s"><v>3</v></c>                   a shared string
    //   <c r="A7" t="inlineStr"><is><t>(0, 6)</t></is></c>   an inline string without references
    //   <c r="B7" s="2"/>                              formatting only
    // Returns the end of the element, or null to leave the cell to the general path (anything
    // unusual, or the buffer ends inside it).
    const char* fast_cell(const char* p, const char* end) {
        const char* q = p + 3;
        std::uint32_t row = cur_row, col = next_col;
        bool placed = false;
        // Most cells start with a reference into the current row: its letters, then the row's
        // digits and the closing quote, matched in one load.
        if (end - q >= 24 && q[0] == 'r' && q[1] == '=' && q[2] == '"') {
            const char* l = q + 3;
            while (l - q < 6 && static_cast<unsigned>(*l - 'A') < 26u) ++l;
            std::uint64_t w;
            std::memcpy(&w, l, 8);
            const auto c =
                column_index(std::string_view(q + 3, static_cast<std::size_t>(l - q - 3)));
            if (c && ((w ^ row_word) & row_mask) == 0) {
                col = *c;
                placed = true;
                q = l + row_len + 1;
                // The exporters' number cell, whole.
                if (std::memcmp(q, " t=\"n\"><v>", 10) == 0)
                    return number_cell(q + 10, end, {}, row, col);
                if (std::memcmp(q, "><v>", 4) == 0) return number_cell(q + 4, end, {}, row, col);
            }
        }
        std::string_view r, type, style;
        bool has_r = placed;
        bool closed = false;  // <c .../>
        for (;;) {
            while (q < end && *q == ' ') ++q;
            if (end - q < 2) return nullptr;
            if (*q == '>') {
                ++q;
                break;
            }
            if (q[0] == '/' && q[1] == '>') {
                q += 2;
                closed = true;
                break;
            }
            const char* n = q;
            while (q < end && *q != '=') {
                if (*q == ' ' || *q == '>' || *q == '/' || *q == '"') return nullptr;
                ++q;
            }
            if (end - q < 2 || q[1] != '"') return nullptr;
            const std::size_t name_len = static_cast<std::size_t>(q - n);
            if (name_len > 1 && std::memchr(n, ':', name_len)) return nullptr;
            q += 2;
            const char* v = q;
            while (q < end && *q != '"') ++q;  // values are a few characters: no memchr set-up
            if (q == end) return nullptr;
            std::string_view val(v, static_cast<std::size_t>(q - v));
            ++q;
            if (name_len == 1) {
                if (*n == 'r') {
                    if (has_r) return nullptr;  // twice: the general path decides
                    r = val;
                    has_r = true;
                } else if (*n == 't') {
                    type = val;
                } else if (*n == 's') {
                    style = val;
                }
            }
        }
        if (!placed && !place(r, has_r, row, col)) return nullptr;
        if (closed) {
            next_col = col + 1;
            store(row, col, sheet_builder::styled());
            return q;
        }
        if (end - q >= 3 && std::memcmp(q, "<v>", 3) == 0) {
            q += 3;
            if (type.empty() || type == "n") return number_cell(q, end, style, row, col);
            if (type != "s") return nullptr;
            std::uint32_t index = 0;
            auto [ptr, ec] = std::from_chars(q, end, index);
            if (ec != std::errc() || ptr == q || !closes_value(ptr, end) ||
                index >= ctx.shared_strings) {
                return nullptr;
            }
            next_col = col + 1;
            store(row, col, sheet_builder::shared_text(index));
            return ptr + 8;
        }
        if (type == "inlineStr" && end - q >= 7 && std::memcmp(q, "<is><t>", 7) == 0) {
            q += 7;
            const char* lt = static_cast<const char*>(std::memchr(q, '<', end - q));
            if (!lt || end - lt < 13 || std::memcmp(lt, "</t></is></c>", 13) != 0) return nullptr;
            const std::string_view text(q, static_cast<std::size_t>(lt - q));
            // References and line ends that need normalising take the general path.
            if (text.find_first_of("&\r") != std::string_view::npos) return nullptr;
            next_col = col + 1;
            store(row, col, add_text(cell_kind::text, text, row, col));
            return lt + 13;
        }
        return nullptr;
    }

    // The value's own end is found by its parse; the element must close right there, which
    // also rules out a value cut off by the end of the buffer.
    static bool closes_value(const char* at, const char* end) {
        return end - at >= 8 && std::memcmp(at, "</v></c>", 8) == 0;
    }

    const char* number_cell(const char* q, const char* end, std::string_view style,
                            std::uint32_t row, std::uint32_t col) {
        double x = 0;
        auto [ptr, ec] = parse_double(q, end, x);
        if (ec != std::errc() || ptr == q || !closes_value(ptr, end)) return nullptr;
        next_col = col + 1;
        store(row, col, number_slot(x, style));
        return ptr + 8;
    }

    // The position of a fast-path cell; false leaves it to the general path, which reports what
    // is wrong. Nothing changes until the cell is known to be whole.
    bool place(std::string_view r, bool has_r, std::uint32_t& row, std::uint32_t& col) {
        if (has_r) {
            bool too_far = false;
            if (!parse_ref(r, row, col, too_far) || too_far) return false;
        } else if (col >= max_cols) {
            return false;
        }
        return true;
    }

    // Row starts and ends and the cells above, while they come in the common form. Returns
    // where the first other item begins.
    const char* fast_items(const char* p, const char* end) {
        for (;;) {
            while (p < end && *p != '<' && xml::is_space(*p)) ++p;
            if (end - p < 8 || *p != '<') return p;
            if (p[1] == 'c' && p[2] == ' ' && depth <= 1) {
                const char* next = fast_cell(p, end);
                if (!next) return p;
                p = next;
            } else if (p[1] == '/' && depth == 1 && std::memcmp(p, "</row>", 6) == 0) {
                depth = 0;
                p += 6;
            } else if (depth == 0 && std::memcmp(p, "<row", 4) == 0 &&
                       (p[4] == ' ' || p[4] == '>')) {
                const char* gt = static_cast<const char*>(std::memchr(p + 4, '>', end - p - 4));
                if (!gt) return p;
                const bool empty = gt[-1] == '/';
                const std::string_view attrs(p + 4, static_cast<std::size_t>(gt - p - 4 - empty));
                // A '>' inside a quoted value would have ended the tag too early.
                if (std::count(attrs.begin(), attrs.end(), '"') % 2 != 0 ||
                    attrs.find('\'') != std::string_view::npos) {
                    return p;
                }
                begin_row(attrs);
                if (!empty) depth = 1;
                p = gt + 1;
            } else {
                return p;
            }
        }
    }

    const char* feed(const char* begin, const char* end, bool final) {
        xml::scanner s(begin, end);
        for (;;) {
            if (at == where::data) s.reset(fast_items(s.pos(), end));
            const char* at_token = s.pos();
            xml::token t = s.next();
            if (t.kind == xml::token_kind::eof) return end;
            if (t.kind == xml::token_kind::incomplete) {
                if (!final) return at_token;
                if (!xml::trim(std::string_view(at_token, end - at_token)).empty()) {
                    fail("the sheet XML is truncated");
                }
                return end;
            }
            if (at == where::data) {
                if (t.kind == xml::token_kind::start || t.kind == xml::token_kind::empty) {
                    std::string_view n = xml::local_name(t.name);
                    if (n == "c" && depth <= 1) {
                        if (!cell(s, t, final)) return at_token;
                        continue;
                    }
                    if (n == "row" && depth == 0) {
                        begin_row(t.attrs);
                        if (t.kind == xml::token_kind::start) ++depth;
                        continue;
                    }
                    if (t.kind == xml::token_kind::start && ++depth > max_depth) {
                        fail("XML nested too deeply");
                    }
                } else if (t.kind == xml::token_kind::end) {
                    if (depth-- == 0) {
                        at = where::after;
                        depth = 0;
                    }
                }
                continue;
            }
            // Outside sheetData only nesting matters, and where sheetData begins.
            if (t.kind == xml::token_kind::start) {
                if (at == where::before && xml::local_name(t.name) == "sheetData") {
                    at = where::data;
                    depth = 0;
                    continue;
                }
                if (++depth > max_depth) fail("XML nested too deeply");
            } else if (t.kind == xml::token_kind::empty) {
                if (at == where::before && xml::local_name(t.name) == "sheetData") {
                    at = where::after;
                }
            } else if (t.kind == xml::token_kind::end) {
                --depth;
            }
        }
    }

    sheet finish() {
        if (at == where::data) fail("the sheet XML ends inside its data");
        for (const auto& p : pendings) {
            auto it = masters.find(p.si);
            if (it == masters.end()) continue;  // no master anywhere: the stored value stands
            builder.replace(p.index, shifted(it->second, p.row, p.col));
        }
        meter.text(builder.text_bytes(), "shared formulas copied to too many cells?");
        // Cells that came out of order need room for a while to be put in place.
        meter.memory(builder.footprint_bytes() + builder.finish_bytes());
        sheet out = builder.finish(name);
        meter.memory(out.memory_bytes() - out.text_bytes());
        return out;
    }
};

// Moves a charge held against `used` from `held` bytes to `bytes`; returns the count after.
static std::uint64_t move_charge(std::atomic<std::uint64_t>& used, std::uint64_t held,
                                 std::uint64_t bytes) {
    if (bytes < held) return used.fetch_sub(held - bytes) - (held - bytes);
    return used.fetch_add(bytes - held) + (bytes - held);
}

void part_meter::memory(std::uint64_t bytes) {
    if (!ctx_.memory_used || bytes == memory_) return;
    const std::uint64_t held = memory_;
    memory_ = bytes;
    // Charged to both before either is checked, so that what the load gives back at its end is
    // what it took from the shared budget.
    const std::uint64_t own = move_charge(*ctx_.memory_used, held, bytes);
    const std::uint64_t shared =
        ctx_.shared_memory_used ? move_charge(*ctx_.shared_memory_used, held, bytes) : 0;
    if (bytes < held) return;
    if (own > ctx_.memory_limit) {
        throw workbook_error(error_kind::too_large, ctx_.file,
                             "the workbook holds more cells than fit in this machine's memory (" +
                                 std::to_string(ctx_.memory_limit / sizeof(std::uint64_t)) +
                                 " cells at most)",
                             sheet_);
    }
    if (ctx_.shared_memory_used && shared > ctx_.shared_memory_limit) {
        if (ctx_.shared_refusals) ctx_.shared_refusals->fetch_add(1);
        throw workbook_error(error_kind::too_large, ctx_.file,
                             "the workbook holds more cells than fit in the memory that the "
                             "workbooks read at once share (" +
                                 std::to_string(ctx_.shared_memory_limit / sizeof(std::uint64_t)) +
                                 " cells at most)",
                             sheet_);
    }
    if (ctx_.shared_peak) {
        std::uint64_t seen = ctx_.shared_peak->load();
        while (seen < shared && !ctx_.shared_peak->compare_exchange_weak(seen, shared)) {
        }
    }
}

void part_meter::text(std::uint64_t bytes, const char* hint) {
    if (!ctx_.text_used || bytes == text_) return;
    const std::uint64_t held = text_;
    text_ = bytes;
    const std::uint64_t now = move_charge(*ctx_.text_used, held, bytes);
    if (bytes > held && now > ctx_.text_limit) {
        throw workbook_error(error_kind::too_large, ctx_.file,
                             "the workbook's texts and formulas need more than " +
                                 std::to_string(ctx_.text_limit >> 20) + " MiB (" + hint + ")",
                             sheet_);
    }
}

sheet_parser::sheet_parser(const sheet_context& ctx, std::string sheet_name,
                           std::uint64_t xml_bytes)
    : d_(std::make_unique<impl>(ctx, std::move(sheet_name), xml_bytes)) {}

sheet_parser::~sheet_parser() = default;

const char* sheet_parser::feed(const char* begin, const char* end, bool final) {
    try {
        return d_->feed(begin, end, final);
    } catch (const xml::xml_error& e) {
        d_->fail(e.cause);
    }
}

sheet sheet_parser::finish() { return d_->finish(); }

}  // namespace velmora::workbook
