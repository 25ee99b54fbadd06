#include "text/field_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "text/decimal_text.h"

namespace velmora::text {

namespace {

// Length of the white-space character at the start of `s`, 0 if none.
std::size_t space_prefix(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F)) return 1;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (s.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 &&
        ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;                                             // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character at the end of `s`, 0 if none.
std::size_t space_suffix(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (space_prefix(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
    while (std::size_t n = space_prefix(text)) text.remove_prefix(n);
    while (std::size_t n = space_suffix(text)) text.remove_suffix(n);
    return text;
}

std::optional<double> to_number(std::string_view text) {
    std::string_view s = trim_space(text);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(s, "nan"))
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
        return sign * std::numeric_limits<double>::infinity();

    // Validate the whole grammar ourselves: from_chars alone would accept a prefix, forms like
    // "1e" as "1", and knows nothing of underscores.
    bool underscores = false;
    std::size_t i = 0;
    const auto digits = [&](int& count) {
        count = 0;
        while (i < s.size()) {
            if (is_digit(s[i])) {
                ++count;
                ++i;
            } else if (s[i] == '_' && count > 0 && i + 1 < s.size() && is_digit(s[i + 1])) {
                underscores = true;
                ++i;
            } else {
                return s[i] != '_';
            }
        }
        return true;
    };
    int int_digits = 0, frac_digits = 0, exp_digits = 0;
    if (!digits(int_digits)) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits(frac_digits)) return std::nullopt;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits(exp_digits) || exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;

    std::string_view plain = s;
    if (underscores) {
        thread_local std::string buffer;
        buffer.clear();
        for (char c : s) {
            if (c != '_') buffer.push_back(c);
        }
        plain = buffer;
    }
    // Values beyond the double range become infinity or zero, as a decimal reader gives them.
    const std::optional<double> v = parse_decimal(plain);
    if (!v) return std::nullopt;
    return sign * *v;
}

namespace {

// The whole number `text` holds, and whether it fits 64 bits; none for anything else.
struct whole_number {
    std::int64_t value = 0;
    bool beyond = false;  // beyond 64 bits: `value` is the nearest limit
};

std::optional<whole_number> read_whole(std::string_view text) {
    std::string_view s = trim_space(text);
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-') return std::nullopt;  // from_chars would take "+-1"
    }
    if (s.empty() || !(is_digit(s[0]) || (s[0] == '-' && s.size() > 1 && is_digit(s[1]))))
        return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        return whole_number{s[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                                        : std::numeric_limits<std::int64_t>::max(),
                            true};
    }
    if (ec != std::errc()) return std::nullopt;
    return whole_number{v, false};
}

}  // namespace

std::optional<std::int64_t> parse_int(std::string_view text) {
    // A whole number beyond 64 bits is still a whole number: held at the nearest limit, it keeps
    // its order against every other value, which is all that ranges and counts ask of it.
    const auto n = read_whole(text);
    if (!n) return std::nullopt;
    return n->value;
}

std::optional<std::int64_t> parse_int_exact(std::string_view text) {
    const auto n = read_whole(text);
    if (!n || n->beyond) return std::nullopt;
    return n->value;
}

}  // namespace velmora::text
