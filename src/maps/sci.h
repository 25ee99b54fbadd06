// The scientific notation of the status bar: mantissa with three decimals, "×10^", exponent.
#pragma once

#include <string>
#include <string_view>

#include "workbook/workbook.h"

namespace velmora::maps {

// "0" for 0 and NaN; "N/A" for infinities and for magnitudes whose power of ten underflows.
std::string sci(double value);
// Cells and text go through the number conversion first; what does not convert gives "N/A".
std::string sci(const workbook::cell_value& value);
std::string sci(std::string_view text);
// A string literal is text, not a pointer to convert to truth.
inline std::string sci(const char* text) { return sci(std::string_view(text)); }

}  // namespace velmora::maps
