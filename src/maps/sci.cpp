#include "maps/sci.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "fcs/sheet_readers.h"

namespace velmora::maps {

std::string sci(double value) {
    if (value == 0.0 || std::isnan(value)) return "0";
    if (!std::isfinite(value)) return "N/A";
    const double e = std::floor(std::log10(std::fabs(value)));
    const double scale = std::pow(10.0, e);
    // Subnormal magnitudes: 10^e underflows to 0 and the mantissa would be infinite.
    if (scale == 0.0) return "N/A";
    const double m = value / scale;
    if (!std::isfinite(m)) return "N/A";
    // to_chars, not printf: the C library's numeric locale would write "1,230" on many desktops.
    char mantissa[32], exponent[16];
    const auto m_end =
        std::to_chars(mantissa, mantissa + sizeof mantissa, m, std::chars_format::fixed, 3);
    const auto e_end = std::to_chars(exponent, exponent + sizeof exponent, static_cast<int>(e));
    if (m_end.ec != std::errc() || e_end.ec != std::errc()) return "N/A";
    return std::string(mantissa, m_end.ptr) + "\u00d710^" + std::string(exponent, e_end.ptr);
}

std::string sci(const workbook::cell_value& value) {
    const auto number = fcs::to_number(value);
    return number ? sci(*number) : "N/A";
}

std::string sci(std::string_view text) {
    const auto number = fcs::to_number(text);
    return number ? sci(*number) : "N/A";
}

}  // namespace velmora::maps
