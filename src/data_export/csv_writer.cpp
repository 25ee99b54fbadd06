#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

#include "data_export/table.h"

namespace velmora::data_export {

namespace {

// Rows are gathered up to this size and written in one piece.
constexpr std::size_t kChunk = 1u << 20;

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
            if (r >= values.size() || std::isnan(values[r])) continue;
            const auto [end, ec] = std::to_chars(number, number + sizeof number, values[r]);
            line.append(number, end);
        }
        line += "\r\n";
        if (line.size() >= kChunk) {
            put(std::string_view(line));
            line.clear();
        }
    }
    if (!line.empty()) put(std::string_view(line));
}

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string cause_of(int error) { return error != 0 ? std::strerror(error) : "write error"; }

}  // namespace

std::size_t table::row_count() const {
    std::size_t rows = 0;
    for (const column& c : columns) rows = std::max(rows, c.size());
    return rows;
}

export_error::export_error(const std::filesystem::path& path, const std::string& cause)
    : std::runtime_error("cannot write " + path.string() + ": " + cause), path_(path) {}

std::string number_field(double value) {
    if (std::isnan(value)) return {};
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

std::string csv_field(const std::string& text) {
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
    errno = 0;
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw export_error(path, cause_of(errno));
    int error = 0;
    emit_csv(t, [&](std::string_view s) {
        if (error == 0 && std::fwrite(s.data(), 1, s.size(), file.get()) != s.size()) {
            error = errno != 0 ? errno : EIO;
        }
    });
    if (error == 0 && std::fflush(file.get()) != 0) error = errno != 0 ? errno : EIO;
    if (std::fclose(file.release()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw export_error(path, cause_of(error));
    }
}

}  // namespace velmora::data_export
