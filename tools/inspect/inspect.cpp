// velmora-inspect: loads a workbook with the viewer's own reader and shows what it holds, either
// as a short summary or as JSON that conformance checks compare cell by cell.
#include <sys/resource.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "workbook/cell_text.h"
#include "workbook/workbook.h"

namespace wb = velmora::workbook;

namespace {

// A sheet whose used range exceeds this many cells is refused by --json: its dump would run to
// gigabytes of nulls (formatting-only cells can stretch a range to XFD1048576).
constexpr std::uint64_t max_json_cells = 64ull << 20;

// Gathers output and hands it to stdout in blocks of about 1 MiB, which spares a library call for
// each small piece. A copy would print the pending text twice, so pass it by reference.
class out_buffer {
public:
    // Writes the tail. In print_json() this happens on return, before main() flushes stdout.
    ~out_buffer() { flush(); }
    void put(std::string_view s) {
        // Flushes before the buffer would pass 1 MiB (1048576 bytes). A longer single string is
        // still appended whole.
        if (buf_.size() + s.size() > (1u << 20)) flush();
        buf_.append(s);
    }
    void put(char c) {
        if (buf_.size() + 1 > (1u << 20)) flush();
        buf_ += c;
    }
    void flush() {
        if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), stdout);
        buf_.clear();
    }

private:
    std::string buf_;
};

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // Continuation bytes (80 to BF) cannot start a sequence, and C0 and C1 could only start
    // overlong ones, so all of them give 0. For C3 A9 the result is 2.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // Also rejects lead bytes beyond U+10FFFF and a sequence cut off by the end of the text,
    // before any later byte is read.
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    }
    // After E0 a second byte below A0 would be an overlong form; after ED one from A0 up would
    // encode a surrogate, as in ED A0 80.
    if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0))) return 0;
    // The same for four bytes: F0 needs at least 90 to reach U+10000, and F4 must stay below 90 to
    // remain within U+10FFFF.
    if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
    return n;
}

void put_string(out_buffer& out, std::string_view s) {
    out.put('"');
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            out.put("\\\"");
        } else if (c == '\\') {
            out.put("\\\\");
        } else if (c == '\n') {
            out.put("\\n");
        } else if (c == '\r') {
            out.put("\\r");
        } else if (c == '\t') {
            out.put("\\t");
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out.put(esc);
        } else if (c < 0x80) {
            out.put(static_cast<char>(c));
        } else {
            std::size_t n = utf8_length(s, i);
            if (n == 0) {
                // Only one byte is skipped, so the next one gets its own check: a text ending in
                // E2 82 yields two replacement characters.
                out.put("\\ufffd");  // JSON must be UTF-8; a stray byte cannot pass through
                ++i;
                continue;
            }
            out.put(s.substr(i, n));
            i += n;
            continue;
        }
        ++i;
    }
    out.put('"');
}

// JSON has no literal for NaN or infinity. The object form keeps them apart from a text cell that
// reads "nan".
void put_number(out_buffer& out, double v) {
    if (std::isnan(v)) {
        out.put("{\"number\":\"nan\"}");
    } else if (std::isinf(v)) {
        out.put(v > 0 ? "{\"number\":\"inf\"}" : "{\"number\":\"-inf\"}");
    } else {
        char buf[32];
        // Writes the shortest digits that read back as the same double, whatever the locale. No
        // null terminator is added, so the length comes from r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.put(std::string_view(buf, r.ptr - buf));
    }
}

void put_cell(out_buffer& out, const wb::cell_value& v, bool date1904) {
    switch (v.kind) {
        case wb::cell_kind::empty:
            out.put("null");
            break;
        case wb::cell_kind::number:
            put_number(out, v.number);
            break;
        case wb::cell_kind::boolean:
            out.put(v.number != 0 ? "true" : "false");
            break;
        case wb::cell_kind::date:
            out.put("{\"date\":");
            // The same serial number means a different day in each date system, so the workbook's
            // flag has to come along.
            put_string(out, wb::date_text(v.number, date1904));
            out.put('}');
            break;
        // These three kinds all come out as plain strings and cannot be told apart in the output.
        case wb::cell_kind::text:
        case wb::cell_kind::formula:
        case wb::cell_kind::error:
            put_string(out, v.text);
            break;
    }
}

void print_json(const wb::workbook& book) {
    out_buffer out;
    out.put("{\"sheets\":[");
    bool first_sheet = true;
    for (const auto& sh : book.sheets()) {
        if (!first_sheet) out.put(',');
        first_sheet = false;
        out.put("{\"name\":");
        put_string(out, sh.name());
        out.put(",\"rows\":[");
        for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
            if (r) out.put(',');
            out.put('[');
            wb::row_view row = sh.row(r);
            // Walks the stored cells alongside the column counter, which relies on their ascending
            // column order. With three columns and cells stored at 0 and 2, the row becomes value,
            // null, value.
            auto it = row.begin();
            for (std::uint32_t c = 0; c < sh.column_count(); ++c) {
                if (c) out.put(',');
                if (it != row.end() && it->col == c) {
                    put_cell(out, row.value(*it), book.date1904());
                    ++it;
                } else {
                    out.put("null");
                }
            }
            out.put(']');
        }
        out.put("]}");
    }
    out.put("]}\n");
}

std::string range_text(const wb::sheet& sh) {
    // Must come first, as subtracting 1 from an unsigned zero would wrap round. Two rows by three
    // columns give A1:C2.
    if (sh.row_count() == 0) return "no cells";
    return "A1:" + wb::cell_name(sh.row_count() - 1, sh.column_count() - 1);
}

void print_summary(const std::string& file, const wb::workbook& book, double seconds) {
    std::printf("%s: %zu sheet%s%s\n", file.c_str(), book.sheets().size(),
                book.sheets().size() == 1 ? "" : "s", book.date1904() ? ", 1904 date system" : "");
    std::uint64_t total = 0;
    for (const auto& sh : book.sheets()) {
        // One counter per cell kind, indexed by the enum's value. Another kind would need a larger
        // array, or the increment below would write past its end.
        std::array<std::uint64_t, 7> counts{};
        for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
            for (const auto& c : sh.row(r)) ++counts[static_cast<std::size_t>(c.kind)];
        }
        total += sh.cell_count();
        std::printf("  \"%s\"  %s", sh.name().c_str(), range_text(sh).c_str());
        if (sh.row_count() > 0) {
            std::printf(" (%u x %u)", sh.row_count(), sh.column_count());
        }
        // Starts at 1 because kind 0, the cells without a value, is reported last under its own
        // label.
        for (std::size_t k = 1; k < counts.size(); ++k) {
            if (counts[k])
                std::printf("  %s %llu",
                            std::string(wb::cell_kind_name(static_cast<wb::cell_kind>(k))).c_str(),
                            static_cast<unsigned long long>(counts[k]));
        }
        if (counts[0]) {
            std::printf("  formatting only %llu", static_cast<unsigned long long>(counts[0]));
        }
        std::printf("\n");
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in KiB, so 2048 means 2 MiB. It is the peak of the whole process, and
    // the bytes per cell below therefore include the program itself.
    double peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    std::printf(
        "cells stored: %llu; load time: %.3f s (%.1f million cells/s); peak memory: %.1f MiB",
        static_cast<unsigned long long>(total), seconds,
        seconds > 0 ? static_cast<double>(total) / seconds / 1e6 : 0.0, peak_mib);
    if (total > 0) {
        std::printf(" (%.1f bytes/cell)", static_cast<double>(ru.ru_maxrss) * 1024.0 / total);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--json") {
            // Options and file may come in either order. A lone "-" counts as a file name; an
            // unknown option or a second name clears the file and ends in the usage text with exit
            // code 2.
            json = true;
        } else if (file.empty() && !(a.size() > 1 && a[0] == '-')) {
            file = argv[i];
        } else {
            file.clear();
            break;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: velmora-inspect [--json] FILE\n");
        return 2;
    }
    try {
        // Only the loading is timed, with a clock that does not jump when the system time is
        // changed.
        auto start = std::chrono::steady_clock::now();
        auto book = wb::load_workbook(file);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (json) {
            // All sheets are checked before anything is printed, so a refusal leaves no
            // half-written JSON on stdout.
            for (const auto& sh : book->sheets()) {
                // Widened before multiplying: a full 1048576 x 16384 range has 17179869184 cells,
                // more than 32 bits can hold.
                std::uint64_t cells = std::uint64_t{sh.row_count()} * sh.column_count();
                if (cells > max_json_cells) {
                    throw wb::workbook_error(
                        file,
                        "the used range " + range_text(sh) + " holds " + std::to_string(cells) +
                            " cells (only " + std::to_string(sh.cell_count()) +
                            " stored; formatting-only cells stretch it), too many to print as JSON",
                        sh.name());
                }
            }
            print_json(*book);
        } else {
            print_summary(file, *book, seconds);
        }
        std::fflush(stdout);
        return 0;
    } catch (const wb::workbook_error& e) {
        std::fprintf(stderr, "velmora-inspect: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-inspect: %s: %s\n", file.c_str(), e.what());
    }
    // Reached only from the handlers above, so a failed load or a refused dump exits with 1.
    return 1;
}
