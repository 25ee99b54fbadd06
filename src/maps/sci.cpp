#include "maps/sci.h"

#include <cmath>
#include <cstdio>

#include "workbook/sheet_readers.h"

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
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f\u00d710^%d", m, static_cast<int>(e));
    return buffer;
}

std::string sci(const workbook::cell_value& value) {
    const auto number = workbook::to_number(value);
    return number ? sci(*number) : "N/A";
}

std::string sci(std::string_view text) {
    const auto number = workbook::to_number(text);
    return number ? sci(*number) : "N/A";
}

}  // namespace velmora::maps
