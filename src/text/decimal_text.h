// Decimal numbers read from text without the C library's locale: a comma-decimal desktop must
// not change what "2.5" in a workbook means.
#pragma once

#include <optional>
#include <string_view>

namespace velmora::text {

// std::from_chars over the whole of `text` (optional minus sign, digits with an optional decimal
// point, optional exponent; inf and nan as from_chars spells them). A value beyond the double
// range reads as a decimal reader gives it: infinity above the largest double, zero below the
// smallest subnormal, with the sign of the text. None when the text is not such a number.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace velmora::text
