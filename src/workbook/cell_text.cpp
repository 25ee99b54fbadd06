#include "workbook/cell_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "shell/number_format.h"
#include "workbook/xml_scan.h"

namespace velmora::workbook {

namespace {

using std::chrono::year_month_day;

// The calendar date `days` after 1970-01-01.
year_month_day civil_from_days(long long days) {
    return year_month_day{std::chrono::sys_days{std::chrono::days{days}}};
}

// The largest serial a spreadsheet still shows as a date (9999-12-31); beyond it, and for
// non-finite serials, the number itself is the honest text.
constexpr double max_serial = 2958465.0 + 1462.0;

bool take_uint(std::string_view& s, std::size_t digits, unsigned& out) {
    if (s.size() < digits) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    s.remove_prefix(digits);
    return true;
}

bool take_char(std::string_view& s, char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// "hh:mm[:ss[.fff]]" as a fraction of a day.
bool parse_time(std::string_view& s, double& frac) {
    unsigned h = 0, m = 0, sec = 0;
    if (!take_uint(s, 2, h) || !take_char(s, ':') || !take_uint(s, 2, m)) return false;
    double fraction = 0;
    if (take_char(s, ':')) {
        if (!take_uint(s, 2, sec)) return false;
        if (!s.empty() && (s[0] == '.' || s[0] == ',')) {
            s.remove_prefix(1);
            double scale = 0.1;
            std::size_t n = 0;
            while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
                fraction += (s[n] - '0') * scale;
                scale /= 10;
                ++n;
            }
            if (n == 0) return false;
            s.remove_prefix(n);
        }
    }
    if (h > 24 || m > 59 || sec > 60) return false;
    frac = (h * 3600.0 + m * 60.0 + sec + fraction) / 86400.0;
    // A zone designator is accepted and ignored: spreadsheets keep local wall-clock time.
    if (take_char(s, 'Z')) return true;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
        unsigned zh = 0, zm = 0;
        if (!take_uint(s, 2, zh)) return false;
        take_char(s, ':');
        take_uint(s, 2, zm);
    }
    return true;
}

}  // namespace

namespace {

std::string fixed_text(double value, int decimals) {
    char buf[400];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Trailing zeros of the fraction and then a bare decimal point go.
std::string without_trailing_zeros(std::string s) {
    if (s.find('.') == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Six significant digits, trailing zeros dropped, "E", a signed exponent of two digits or more.
std::string exponent_text(double value) {
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 5);
    if (ec != std::errc()) return {};
    const std::string s(buf, end);
    const std::size_t e = s.find('e');
    return without_trailing_zeros(s.substr(0, e)) + "E" + s.substr(e + 1);
}

}  // namespace

std::string general_number_text(double value) {
    if (value == 0.0) return "0";
    if (!std::isfinite(value)) return shell::number_in_full(value);
    const double power = std::floor(std::log10(std::fabs(value)));
    // Up to ten significant digits in plain notation while the number fits the cell: from
    // 0.0001 up to eleven integer digits; beyond, six digits and an exponent.
    if (power >= -4 && power <= -1) return without_trailing_zeros(fixed_text(value, 9));
    if (power >= 0 && power <= 9) {
        return without_trailing_zeros(fixed_text(value, 9 - static_cast<int>(power)));
    }
    if (power == 10) return fixed_text(value, 0);
    return exponent_text(value);
}

std::optional<calendar_time> calendar_of(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0.0 || serial > max_serial) return std::nullopt;
    const long long total = std::llround(serial * 86400.0);
    const long long days = total / 86400;
    const long long secs = total % 86400;
    calendar_time t;
    t.hour = static_cast<int>(secs / 3600);
    t.minute = static_cast<int>(secs / 60 % 60);
    t.second = static_cast<int>(secs % 60);
    if (days == 0 && serial < 1.0) {
        t.time_only = true;
        return t;
    }
    t.month = 2;
    t.day = 29;
    // Spreadsheets count the day 1900-02-29 that never was, serial 60; it is shown as they show
    // it, since the calendar types rightly know no such day.
    if (date1904 || days != 60) {
        // 1904-01-01 is serial 0 of the 1904 system. In the other, serial 1 is 1900-01-01, and
        // past the phantom leap day every serial is one day ahead.
        const long long unix_days = date1904 ? days - 24107 : days - (days < 60 ? 25568 : 25569);
        const year_month_day date = civil_from_days(unix_days);
        t.year = static_cast<int>(date.year());
        t.month = static_cast<unsigned>(date.month());
        t.day = static_cast<unsigned>(date.day());
    }
    return t;
}

std::string date_text(double serial, bool date1904) {
    const auto t = calendar_of(serial, date1904);
    if (!t) return shell::number_in_full(serial);
    char buf[48];
    if (t->time_only) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t->hour, t->minute, t->second);
    } else if (t->hour == 0 && t->minute == 0 && t->second == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", t->year, t->month, t->day);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", t->year, t->month, t->day,
                      t->hour, t->minute, t->second);
    }
    return buf;
}

bool iso_to_serial(std::string_view s, bool date1904, double& serial) {
    using std::chrono::sys_days, std::chrono::year, std::chrono::month, std::chrono::day,
        std::chrono::January, std::chrono::March, std::chrono::December;
    using namespace std::chrono_literals;
    s = xml::trim(s);
    unsigned y = 0, m = 0, d = 0;
    std::string_view t = s;
    if (s.size() >= 5 && s[2] == ':') {
        double frac = 0;
        if (!parse_time(t, frac) || !t.empty()) return false;
        serial = frac;
        return true;
    }
    if (!take_uint(t, 4, y) || !take_char(t, '-') || !take_uint(t, 2, m) || !take_char(t, '-') ||
        !take_uint(t, 2, d)) {
        return false;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    double frac = 0;
    if (take_char(t, 'T') || take_char(t, ' ')) {
        if (!parse_time(t, frac)) return false;
    }
    if (!t.empty()) return false;
    // A day past the month's end (30 February) runs on into the next month, as the conversion
    // to sys_days defines it.
    const sys_days day_of{year{static_cast<int>(y)} / month{m} / day{d}};
    auto days_since = [&](sys_days epoch) { return static_cast<double>((day_of - epoch).count()); };
    double whole;
    if (date1904) {
        whole = days_since(1904y / January / 1d);
    } else if (day_of >= sys_days{1900y / March / 1d}) {
        whole = days_since(1899y / December / 30d);
    } else {
        // Serial numbers before March 1900 are one less: the day count includes a 29 February
        // 1900 that never was.
        whole = days_since(1899y / December / 31d);
    }
    serial = whole + frac;
    return true;
}

std::string cell_text(const cell_value& value, bool date1904) {
    switch (value.kind) {
        case cell_kind::empty:
            return {};
        case cell_kind::number:
            return shell::number_in_full(value.number);
        case cell_kind::boolean:
            return value.number != 0.0 ? "TRUE" : "FALSE";
        case cell_kind::date:
            return date_text(value.number, date1904);
        case cell_kind::text:
        case cell_kind::formula:
        case cell_kind::error:
            break;
    }
    return std::string(value.text);
}

std::string_view cell_kind_name(cell_kind kind) {
    switch (kind) {
        case cell_kind::empty:
            return "empty";
        case cell_kind::number:
            return "number";
        case cell_kind::text:
            return "text";
        case cell_kind::formula:
            return "formula";
        case cell_kind::boolean:
            return "boolean";
        case cell_kind::date:
            return "date";
        case cell_kind::error:
            return "error";
    }
    return "?";
}

}  // namespace velmora::workbook
