// The text of a field or a cell read as a number or a whole number, and its white space trimmed:
// what the main window's fields and the export's sheets share, without the reader beneath them.
// Decimal points are "." whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::text {

// The text with white space removed at both ends: ASCII blanks, tabs and line ends, and the
// Unicode spaces (no-break space and the like) that pasted spreadsheet text often carries.
std::string_view trim_space(std::string_view text);

// Decimal text as a number: blanks at both ends, single underscores between digits,
// nan/inf/infinity in any case with a sign. Anything else: none.
std::optional<double> to_number(std::string_view text);

// "optionally signed decimal integer, white space around it allowed", or none. Values beyond 64
// bits saturate to the 64-bit limits, so that they still compare correctly.
std::optional<std::int64_t> parse_int(std::string_view text);
// The same without the limits: none for a whole number beyond 64 bits, where a value names
// something (a pixel label) and two such numbers must not become one.
std::optional<std::int64_t> parse_int_exact(std::string_view text);

}  // namespace velmora::text
