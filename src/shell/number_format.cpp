#include "shell/number_format.h"

#include <charconv>
#include <cmath>

namespace velmora::shell {

char* put_number_in_full(char* first, char* last, double value) {
    const auto [end, ec] = std::to_chars(first, last, value);
    return ec == std::errc() ? end : first;
}

std::string number_in_full(double value) {
    char buf[32];
    return std::string(buf, put_number_in_full(buf, buf + sizeof buf, value));
}

std::string number_to_digits(double value, int digits) {
    // Whatever its sign bit: a number shown for reading is not a NaN's bits.
    if (std::isnan(value)) return "nan";
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace velmora::shell
