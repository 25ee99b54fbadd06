// Cell positions as a spreadsheet names them: column letters "A".."XFD" and the size of the
// largest sheet. Header-only, so that the workbook writer of the tools, which builds without the
// reader, names cells from the same place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::workbook {

// A sheet holds rows 1..1048576 and columns A..XFD.
inline constexpr std::uint32_t max_sheet_rows = 1048576;
inline constexpr std::uint32_t max_sheet_columns = 16384;

// Room for the letters of any 32-bit column index.
inline constexpr std::size_t max_column_letters = 7;

// Writes the letters of a 0-based column ("A" for 0, "XFD" for 16383) to `out`, which has room
// for max_column_letters, and returns how many it wrote. Columns past XFD get letters too, so
// that a message can still name what it refuses.
constexpr std::size_t write_column_letters(std::uint32_t col, char* out) noexcept {
    char reversed[max_column_letters];
    std::size_t n = 0;
    for (std::uint64_t c = std::uint64_t{col} + 1; c > 0; c = (c - 1) / 26) {
        reversed[n++] = static_cast<char>('A' + (c - 1) % 26);
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

inline std::string column_letters(std::uint32_t col) {
    char letters[max_column_letters];
    return std::string(letters, write_column_letters(col, letters));
}

// The 0-based column named by `letters` in either case; none for empty text, a character that
// is not a letter, or a column past XFD.
constexpr std::optional<std::uint32_t> column_index(std::string_view letters) noexcept {
    if (letters.empty() || letters.size() > 3) return std::nullopt;
    std::uint32_t c = 0;
    for (const char ch : letters) {
        const char upper = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
        if (upper < 'A' || upper > 'Z') return std::nullopt;
        c = c * 26 + static_cast<std::uint32_t>(upper - 'A' + 1);
    }
    if (c > max_sheet_columns) return std::nullopt;
    return c - 1;
}

}  // namespace velmora::workbook
