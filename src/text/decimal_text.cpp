#include "text/decimal_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace velmora::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of text that from_chars took whole but found out of range. Only the side matters:
// with the first significant digit at decimal position p (value = 0.d... x 10^p), a p above zero
// can only have overflowed and a p at or below zero only underflowed, so the exponent may
// saturate.
double out_of_range_value(std::string_view s) {
    std::size_t i = 0;
    const bool negative = i < s.size() && s[i] == '-';
    if (negative) ++i;
    long long int_significant = 0, leading_fraction_zeros = 0;
    bool seen_nonzero = false;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        seen_nonzero = seen_nonzero || s[i] != '0';
        if (seen_nonzero) ++int_significant;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && is_digit(s[i]); ++i) {
            if (!seen_nonzero && s[i] == '0') ++leading_fraction_zeros;
            seen_nonzero = seen_nonzero || s[i] != '0';
        }
    }
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative_exponent = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        for (; i < s.size() && is_digit(s[i]); ++i) {
            if (exponent < 1'000'000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (negative_exponent) exponent = -exponent;
    }
    const long long position =
        int_significant > 0 ? exponent + int_significant : exponent - leading_fraction_zeros;
    const double magnitude = position > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (stop != end || text.empty()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return out_of_range_value(text);
    if (ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace velmora::text
