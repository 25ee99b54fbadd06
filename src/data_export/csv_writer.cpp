/*
 * Turns a table into CSV text and passes it on in pieces to a stream, a string or a file being
 * replaced. One template builds the text for all three, and they differ only in the callable that
 * takes each piece, so the format is decided in one place. Headings and texts go through quoting
 * and the formula check, while numbers are appended directly.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <string_view>

#include "data_export/safe_file.h"
#include "data_export/table.h"
#include "shell/number_format.h"

namespace velmora::data_export {

namespace {

// Rows are gathered up to this size and written in one piece.
constexpr std::size_t kChunk = 1u << 20;

// `put` gets a view into `line`, which is cleared and refilled afterwards, so it must write or
// copy the bytes before it returns.
template <class Put>
void emit_csv(const table& t, Put&& put) {
    std::string line;
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
        if (c > 0) line += ',';
        line += csv_field(t.columns[c].heading);
    }
    line += "\r\n";
    const std::size_t rows = t.row_count();
    char number[32];
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            if (c > 0) line += ',';
            if (r < t.columns[c].texts.size()) {
                line += csv_field(t.columns[c].texts[r]);
                continue;
            }
            const std::vector<double>& values = t.columns[c].values;
            // The comma is already in place, so skipping the number leaves an empty field and
            // later columns stay aligned.
            if (r >= values.size() || std::isnan(values[r])) continue;
            line.append(number,
                        shell::put_number_in_full(number, number + sizeof number, values[r]));
        }
        line += "\r\n";
        // Tested only after a whole row, so a piece can exceed kChunk but never ends inside a row.
        if (line.size() >= kChunk) {
            put(std::string_view(line));
            line.clear();
        }
    }
    if (!line.empty()) put(std::string_view(line));
}

// A spreadsheet runs a cell as a formula when it begins with one of these; "-1.5e-3" is a number
// there as everywhere and stays as it is.
bool read_as_formula(const std::string& text) {
    if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) {
        return false;
    }
    // The parse must use up the whole text: "-1+2" stops at the second sign and counts as a
    // formula.
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !(ec == std::errc() && ptr == end);
}

}  // namespace

std::size_t table::row_count() const {
    std::size_t rows = 0;
    for (const column& c : columns) rows = std::max(rows, c.size());
    return rows;
}

export_error::export_error(const std::filesystem::path& path, const std::string& cause)
    : std::runtime_error("cannot write " + path.string() + ": " + cause),
      path_(path),
      cause_(cause) {}

std::string number_field(double value) {
    if (std::isnan(value)) return {};
    return shell::number_in_full(value);
}

std::string csv_field(const std::string& plain) {
    // The apostrophe goes on before the quoting test and so lands inside the quotes: =A1,B1
    // becomes "'=A1,B1".
    const std::string text = read_as_formula(plain) ? "'" + plain : plain;
    const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' ' ||
                                          text.front() == '\t' || text.back() == '\t'));
    if (!quote) return text;
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

void write_csv(std::ostream& out, const table& t) {
    emit_csv(t, [&](std::string_view s) {
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
    });
}

std::string to_csv(const table& t) {
    std::string out;
    emit_csv(t, [&](std::string_view s) { out.append(s); });
    return out;
}

void save_csv(const std::filesystem::path& path, const table& t) {
    // An exception from the sink leaves emit_csv and the callback at once, so replace_file never
    // reaches its rename.
    replace_file(path,
                 [&](byte_sink& sink) { emit_csv(t, [&](std::string_view s) { sink.write(s); }); });
}

}  // namespace velmora::data_export
