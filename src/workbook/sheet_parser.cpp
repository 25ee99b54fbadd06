#include "workbook/sheet_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "workbook/package_parts.h"
#include "workbook/shared_formula.h"
#include "workbook/xml_scan.h"

namespace velmora::workbook {

namespace {

constexpr std::uint32_t max_rows = 1048576;
constexpr std::uint32_t max_cols = 16384;
constexpr int max_depth = 256;
constexpr std::size_t block_cells = 1 << 16;  // cells charged to the memory cap at a time
// No real cell takes fewer bytes of XML than this (`<c r="A1" s="1"/>`); reserving the count
// that the part's size allows means the cells are never moved while the vector grows, and the
// reserve that goes unused is never touched, so it costs address space, not memory.
constexpr std::uint64_t min_cell_xml = 16;

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool take_uint(std::string_view& s, std::size_t digits, unsigned& out) {
    if (s.size() < digits) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    s.remove_prefix(digits);
    return true;
}

bool take_char(std::string_view& s, char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// "hh:mm[:ss[.fff]]" as a fraction of a day.
bool parse_time(std::string_view& s, double& frac) {
    unsigned h = 0, m = 0, sec = 0;
    if (!take_uint(s, 2, h) || !take_char(s, ':') || !take_uint(s, 2, m)) return false;
    double fraction = 0;
    if (take_char(s, ':')) {
        if (!take_uint(s, 2, sec)) return false;
        if (!s.empty() && (s[0] == '.' || s[0] == ',')) {
            s.remove_prefix(1);
            double scale = 0.1;
            std::size_t n = 0;
            while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
                fraction += (s[n] - '0') * scale;
                scale /= 10;
                ++n;
            }
            if (n == 0) return false;
            s.remove_prefix(n);
        }
    }
    if (h > 24 || m > 59 || sec > 60) return false;
    frac = (h * 3600.0 + m * 60.0 + sec + fraction) / 86400.0;
    // A zone designator is accepted and ignored: spreadsheets keep local wall-clock time.
    if (take_char(s, 'Z')) return true;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
        unsigned zh = 0, zm = 0;
        if (!take_uint(s, 2, zh)) return false;
        take_char(s, ':');
        take_uint(s, 2, zm);
    }
    return true;
}

std::uint32_t parse_uint(std::string_view s, bool& ok) {
    std::uint32_t v = 0;
    s = xml::trim(s);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    ok = !s.empty() && ec == std::errc() && p == s.data() + s.size();
    return v;
}

}  // namespace

bool iso_to_serial(std::string_view s, bool date1904, double& serial) {
    s = xml::trim(s);
    unsigned y = 0, m = 0, d = 0;
    std::string_view t = s;
    if (s.size() >= 5 && s[2] == ':') {
        double frac = 0;
        if (!parse_time(t, frac) || !t.empty()) return false;
        serial = frac;
        return true;
    }
    if (!take_uint(t, 4, y) || !take_char(t, '-') || !take_uint(t, 2, m) || !take_char(t, '-') ||
        !take_uint(t, 2, d)) {
        return false;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    double frac = 0;
    if (take_char(t, 'T') || take_char(t, ' ')) {
        if (!parse_time(t, frac)) return false;
    }
    if (!t.empty()) return false;
    std::int64_t days = days_from_civil(y, m, d);
    double whole;
    if (date1904) {
        whole = static_cast<double>(days - days_from_civil(1904, 1, 1));
    } else if (days >= days_from_civil(1900, 3, 1)) {
        whole = static_cast<double>(days - days_from_civil(1899, 12, 30));
    } else {
        // Serial numbers before March 1900 are one less: the day count includes a 29 February
        // 1900 that never was.
        whole = static_cast<double>(days - days_from_civil(1899, 12, 31));
    }
    serial = whole + frac;
    return true;
}

struct sheet_parser::impl {
    const sheet_context& ctx;
    std::string name;
    std::string& pool;

    enum class where { before, data, after } at = where::before;
    int depth = 0;  // open elements outside sheetData (before/after), or inside it
    std::uint32_t next_row = 0;
    std::uint32_t cur_row = 0;
    std::uint32_t next_col = 0;

    std::vector<stored_cell> cells;
    std::size_t charged_cells = 0;
    std::uint32_t last_row = 0, last_col = 0;
    bool any = false;
    bool ordered = true;
    std::uint64_t text_charged = 0;
    std::uint32_t max_row = 0, max_col = 0;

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

    impl(const sheet_context& c, std::string n, std::string& p)
        : ctx(c), name(std::move(n)), pool(p) {}

    [[noreturn]] void fail(const std::string& cause, const std::string& cell = {}) const {
        throw workbook_error(ctx.file, cause, name, cell);
    }

    // Cells are charged a block at a time against the workbook's memory cap.
    void charge(std::uint64_t n) {
        if (!ctx.cells_used) return;
        std::uint64_t total = ctx.cells_used->fetch_add(n) + n;
        if (total > ctx.cells_limit) {
            fail("the workbook holds more cells than fit in this machine's memory (" +
                 std::to_string(ctx.cells_limit) + " cells at most)");
        }
    }

    void charge_text() {
        if (!ctx.text_used || pool.size() < text_charged + (1u << 20)) return;
        std::uint64_t add = pool.size() - text_charged;
        text_charged = pool.size();
        if (ctx.text_used->fetch_add(add) + add > ctx.text_limit) {
            fail("the workbook's texts and formulas need more than " +
                 std::to_string(ctx.text_limit >> 20) +
                 " MiB (shared formulas copied to too many cells?)");
        }
    }

    std::uint64_t add_text(std::string_view text, std::uint32_t row, std::uint32_t col) {
        if (text.size() > package::max_text_length) {
            fail("a text longer than 16 MiB", cell_name(row, col));
        }
        std::uint64_t ref = package::text_ref(pool.size(), text.size());
        pool.append(text);
        charge_text();
        return ref;
    }

    // Reads "AB12" into a 0-based position; false if it is not a reference.
    static bool parse_ref(std::string_view r, std::uint32_t& row, std::uint32_t& col,
                          bool& too_far) {
        too_far = false;
        std::size_t i = 0;
        std::uint64_t c = 0;
        while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) {
            c = c * 26 + static_cast<std::uint64_t>((r[i] & ~0x20) - 'A' + 1);
            if (c > (1u << 30)) return false;
            ++i;
        }
        if (i == 0 || i == r.size()) return false;
        std::uint64_t rw = 0;
        std::size_t digits = 0;
        for (; i < r.size(); ++i, ++digits) {
            if (r[i] < '0' || r[i] > '9') return false;
            rw = rw * 10 + static_cast<std::uint64_t>(r[i] - '0');
            if (rw > (1u << 30)) return false;
        }
        if (digits == 0 || rw == 0) return false;
        too_far = c > max_cols || rw > max_rows;
        row = static_cast<std::uint32_t>(rw - 1);
        col = static_cast<std::uint32_t>(c - 1);
        return true;
    }

    void begin_row(std::string_view attrs) {
        bool found = false;
        std::string_view r = xml::attribute(attrs, "r", &found);
        if (found) {
            bool ok = false;
            std::uint64_t v = parse_uint(r, ok);
            if (!ok || v == 0) fail("row number \"" + std::string(r) + "\" is not valid");
            if (v > max_rows) {
                fail("row " + std::string(xml::trim(r)) + " is beyond the last row of a sheet (" +
                     std::to_string(max_rows) + ")");
            }
            cur_row = static_cast<std::uint32_t>(v - 1);
        } else {
            if (next_row >= max_rows) fail("more rows than a sheet can hold");
            cur_row = next_row;
        }
        next_row = cur_row + 1;
        next_col = 0;
    }

    // Text of the element just opened, up to its end tag; false when the buffer ends first.
    bool collect(xml::scanner& s, std::string& out, bool final) {
        int d = 0;
        for (;;) {
            xml::token t = s.next();
            switch (t.kind) {
                case xml::token_kind::text:
                    xml::append_decoded(out, t.text);
                    break;
                case xml::token_kind::cdata:
                    xml::append_cdata(out, t.text);
                    break;
                case xml::token_kind::start:
                    if (++d > max_depth) fail("XML nested too deeply");
                    break;
                case xml::token_kind::end:
                    if (d-- == 0) return true;
                    break;
                case xml::token_kind::incomplete:
                case xml::token_kind::eof:
                    if (final) fail("the sheet XML ends inside a cell");
                    return false;
                default:
                    break;
            }
        }
    }

    // The text of an inline string: its <t> elements joined, phonetic runs left out.
    bool collect_inline(xml::scanner& s, std::string& out, bool final) {
        int d = 0;
        int rph = -1;
        int t_at = -1;
        for (;;) {
            xml::token t = s.next();
            switch (t.kind) {
                case xml::token_kind::text:
                    if (t_at >= 0) xml::append_decoded(out, t.text);
                    break;
                case xml::token_kind::cdata:
                    if (t_at >= 0) xml::append_cdata(out, t.text);
                    break;
                case xml::token_kind::start: {
                    std::string_view n = xml::local_name(t.name);
                    if (n == "rPh" && rph < 0) rph = d;
                    if (n == "t" && rph < 0 && t_at < 0) t_at = d;
                    if (++d > max_depth) fail("XML nested too deeply");
                    break;
                }
                case xml::token_kind::end:
                    if (d-- == 0) return true;
                    if (d == rph) rph = -1;
                    if (d == t_at) t_at = -1;
                    break;
                case xml::token_kind::incomplete:
                case xml::token_kind::eof:
                    if (final) fail("the sheet XML ends inside a cell");
                    return false;
                default:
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
            int d = 0;
            for (bool open = true; open;) {
                xml::token t = s.next();
                switch (t.kind) {
                    case xml::token_kind::start:
                    case xml::token_kind::empty: {
                        bool empty = t.kind == xml::token_kind::empty;
                        std::string_view n = d == 0 ? xml::local_name(t.name) : std::string_view{};
                        if (n == "v") {
                            has_v = true;
                            if (!empty && !collect(s, v_text, final)) return false;
                        } else if (n == "f") {
                            has_f = true;
                            f_type = xml::attribute(t.attrs, "t");
                            f_si = xml::attribute(t.attrs, "si");
                            if (!empty && !collect(s, f_text, final)) return false;
                        } else if (n == "is") {
                            has_is = true;
                            if (!empty && !collect_inline(s, is_text, final)) return false;
                        } else if (!empty) {
                            if (++d > max_depth) fail("XML nested too deeply");
                        }
                        break;
                    }
                    case xml::token_kind::end:
                        if (d-- == 0) open = false;
                        break;
                    case xml::token_kind::incomplete:
                    case xml::token_kind::eof:
                        if (final) fail("the sheet XML ends inside a cell");
                        return false;
                    default:
                        break;
                }
            }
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
            cur_row = row;
        } else if (col >= max_cols) {
            fail("more columns than a sheet can hold", cell_name(row, max_cols - 1));
        }
        next_col = col + 1;

        stored_cell c;
        c.row = row;
        c.col = static_cast<std::uint16_t>(col);
        c.kind = cell_kind::empty;
        value(c, type, style, has_v, has_is);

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
                set_formula(c, [&](std::string& out) { out += f_text; });
            } else if (si_ok) {
                auto it = masters.find(si);
                if (it != masters.end()) {
                    shifted(c, it->second, row, col);
                } else {
                    dependant = true;
                }
            }
        }
        if (dependant) pendings.push_back({cells.size(), si, row, col});
        store(c);
        return true;
    }

    template <class F>
    void set_formula(stored_cell& c, F&& write) {
        std::size_t at = pool.size();
        pool += '=';
        write(pool);
        std::size_t len = pool.size() - at;
        if (len > package::max_text_length)
            fail("a formula longer than 16 MiB", cell_name(c.row, c.col));
        c.kind = cell_kind::formula;
        c.reserved = local_text;
        c.text_ref = package::text_ref(at, len);
        charge_text();
    }

    void shifted(stored_cell& c, const master& m, std::uint32_t row, std::uint32_t col) {
        set_formula(c, [&](std::string& out) {
            append_shifted_formula(out, m.formula, static_cast<std::int64_t>(row) - m.row,
                                   static_cast<std::int64_t>(col) - m.col);
        });
    }

    void set_text(stored_cell& c, cell_kind kind, std::string_view text) {
        c.kind = kind;
        c.reserved = local_text;
        c.text_ref = add_text(text, c.row, c.col);
    }

    void value(stored_cell& c, std::string_view type, std::string_view style, bool has_v,
               bool has_is) {
        if (type == "s") {
            std::string_view v = xml::trim(v_text);
            if (!has_v || v.empty()) return;
            bool ok = false;
            std::uint32_t index = parse_uint(v, ok);
            if (!ok || !ctx.shared_strings || index >= ctx.shared_strings->size()) {
                fail("shared string " + std::string(v) + " does not exist",
                     cell_name(c.row, c.col));
            }
            c.kind = cell_kind::text;
            c.text_ref = (*ctx.shared_strings)[index];
        } else if (type == "inlineStr") {
            if (has_is) {
                set_text(c, cell_kind::text, is_text);
            } else if (has_v) {
                set_text(c, cell_kind::text, v_text);
            }
        } else if (type == "str") {
            if (has_v) set_text(c, cell_kind::text, v_text);
        } else if (type == "e") {
            if (has_v) set_text(c, cell_kind::error, v_text);
        } else if (type == "b") {
            std::string_view v = xml::trim(v_text);
            if (!has_v || v.empty()) return;
            if (v == "1" || v == "true") {
                c.kind = cell_kind::boolean;
                c.number = 1;
            } else if (v == "0" || v == "false") {
                c.kind = cell_kind::boolean;
                c.number = 0;
            } else {
                set_text(c, cell_kind::text, v_text);
            }
        } else if (type == "d") {
            if (!has_v || xml::trim(v_text).empty()) return;
            double serial = 0;
            if (iso_to_serial(v_text, ctx.date1904, serial)) {
                c.kind = cell_kind::date;
                c.number = serial;
            } else {
                set_text(c, cell_kind::text, v_text);
            }
        } else {
            std::string_view v = xml::trim(v_text);
            if (!has_v || v.empty()) {
                // An inline string without the type attribute still holds text.
                if (has_is) set_text(c, cell_kind::text, is_text);
                return;
            }
            if (v.size() > 1 && v[0] == '+') v.remove_prefix(1);
            double x = 0;
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
            if (p != v.data() + v.size() ||
                (ec != std::errc() && ec != std::errc::result_out_of_range)) {
                set_text(c, cell_kind::text, v_text);
                return;
            }
            if (ec == std::errc::result_out_of_range) {
                // from_chars leaves the value alone here; strtod gives the infinity or the
                // underflowed value that the text stands for.
                decode_scratch.assign(v);
                x = std::strtod(decode_scratch.c_str(), nullptr);
            }
            c.kind = is_date_style(style) ? cell_kind::date : cell_kind::number;
            c.number = x;
        }
    }

    bool is_date_style(std::string_view style) const {
        if (style.empty() || !ctx.date_styles) return false;
        bool ok = false;
        std::uint32_t s = parse_uint(style, ok);
        return ok && s < ctx.date_styles->size() && (*ctx.date_styles)[s];
    }

    void store(const stored_cell& c) {
        if (any && (c.row < last_row || (c.row == last_row && c.col <= last_col))) {
            ordered = false;
        }
        any = true;
        last_row = c.row;
        last_col = c.col;
        max_row = std::max(max_row, c.row);
        max_col = std::max<std::uint32_t>(max_col, c.col);
        if (cells.size() == charged_cells) {
            charge(block_cells);
            charged_cells += block_cells;
        }
        cells.push_back(c);
    }

    // The common cell, `<c r="B7" s="2" t="n"><v>1.25E-12</v></c>` holding a number or a
    // shared string, read without the general scanner. Returns the end of the element, or null
    // to leave the cell to the general path (anything unusual, or the buffer ends inside it).
    const char* fast_cell(const char* p, const char* end) {
        const char* q = p + 2;
        std::string_view r, type, style;
        bool has_r = false;
        for (;;) {
            while (q < end && *q == ' ') ++q;
            if (q >= end) return nullptr;
            if (*q == '>') {
                ++q;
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
            std::string_view val(v, q - v);
            ++q;
            if (name_len == 1) {
                if (*n == 'r') {
                    r = val;
                    has_r = true;
                } else if (*n == 't') {
                    type = val;
                } else if (*n == 's') {
                    style = val;
                }
            }
        }
        if (end - q < 3 || std::memcmp(q, "<v>", 3) != 0) return nullptr;
        q += 3;
        // The number's own end is found by from_chars; the element must close right there, which
        // also rules out a value cut off by the end of the buffer.
        auto closes = [end](const char* at) {
            return end - at >= 8 && std::memcmp(at, "</v></c>", 8) == 0;
        };
        stored_cell c;
        const char* after = nullptr;
        if (type.empty() || type == "n") {
            double x = 0;
            auto [ptr, ec] = std::from_chars(q, end, x);
            if (ec != std::errc() || ptr == q || !closes(ptr)) return nullptr;
            c.kind = is_date_style(style) ? cell_kind::date : cell_kind::number;
            c.number = x;
            after = ptr + 8;
        } else if (type == "s") {
            std::uint32_t index = 0;
            auto [ptr, ec] = std::from_chars(q, end, index);
            if (ec != std::errc() || ptr == q || !closes(ptr) || !ctx.shared_strings ||
                index >= ctx.shared_strings->size()) {
                return nullptr;
            }
            c.kind = cell_kind::text;
            c.text_ref = (*ctx.shared_strings)[index];
            after = ptr + 8;
        } else {
            return nullptr;
        }
        std::uint32_t row = cur_row, col = next_col;
        if (has_r) {
            bool too_far = false;
            if (!parse_ref(r, row, col, too_far) || too_far) return nullptr;
            cur_row = row;
        } else if (col >= max_cols) {
            return nullptr;
        }
        next_col = col + 1;
        c.row = row;
        c.col = static_cast<std::uint16_t>(col);
        store(c);
        return after;
    }

    const char* feed(const char* begin, const char* end, bool final) {
        xml::scanner s(begin, end);
        for (;;) {
            const char* at_token = s.pos();
            if (at == where::data && end - at_token > 3 && at_token[0] == '<' &&
                at_token[1] == 'c' && at_token[2] == ' ' && depth <= 1) {
                if (const char* next = fast_cell(at_token, end)) {
                    s.reset(next);
                    continue;
                }
            }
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

    void expect(std::uint64_t xml_bytes) {
        std::uint64_t n = std::min<std::uint64_t>(xml_bytes / min_cell_xml + 1, ctx.cells_limit);
        cells.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1ull << 31)));
    }

    void finish(sheet& out) {
        if (at == where::data) fail("the sheet XML ends inside its data");
        for (const auto& p : pendings) {
            auto it = masters.find(p.si);
            if (it == masters.end()) continue;  // no master anywhere: the stored value stands
            shifted(cells[p.index], it->second, p.row, p.col);
        }
        out.cells_ = std::move(cells);
        if (!ordered) {
            std::stable_sort(out.cells_.begin(), out.cells_.end(),
                             [](const stored_cell& a, const stored_cell& b) {
                                 return a.row != b.row ? a.row < b.row : a.col < b.col;
                             });
            // A position written twice keeps its later cell.
            std::size_t w = 0;
            for (std::size_t i = 0; i < out.cells_.size(); ++i) {
                if (w > 0 && out.cells_[w - 1].row == out.cells_[i].row &&
                    out.cells_[w - 1].col == out.cells_[i].col) {
                    out.cells_[w - 1] = out.cells_[i];
                } else {
                    out.cells_[w++] = out.cells_[i];
                }
            }
            out.cells_.resize(w);
            out.cells_.shrink_to_fit();
        }
        if (out.cells_.empty()) {
            out.rows_ = out.cols_ = 0;
            out.row_start_.clear();
            return;
        }
        out.rows_ = max_row + 1;
        out.cols_ = max_col + 1;
        out.row_start_.assign(out.rows_ + 1, 0);
        for (const auto& c : out.cells_) ++out.row_start_[c.row + 1];
        for (std::uint32_t r = 0; r < out.rows_; ++r) out.row_start_[r + 1] += out.row_start_[r];
    }
};

sheet_parser::sheet_parser(const sheet_context& ctx, std::string sheet_name)
    : d_(std::make_unique<impl>(ctx, std::move(sheet_name), pool_)) {}

sheet_parser::~sheet_parser() = default;

const char* sheet_parser::feed(const char* begin, const char* end, bool final) {
    try {
        return d_->feed(begin, end, final);
    } catch (const xml::xml_error& e) {
        d_->fail(e.cause);
    }
}

void sheet_parser::expect(std::uint64_t xml_bytes) { d_->expect(xml_bytes); }

void sheet_parser::finish(sheet& out) { d_->finish(out); }

}  // namespace velmora::workbook
