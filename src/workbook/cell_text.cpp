#include "workbook/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velmora::workbook {

namespace {

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// The largest serial a spreadsheet still shows as a date (9999-12-31); beyond it, and for
// non-finite serials, the number itself is the honest text.
constexpr double max_serial = 2958465.0 + 1462.0;

}  // namespace

std::string number_text(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string date_text(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0.0 || serial > max_serial) return number_text(serial);
    const long long total = std::llround(serial * 86400.0);
    long long days = total / 86400;
    const long long secs = total % 86400;
    char buf[48];
    const int hh = static_cast<int>(secs / 3600), mm = static_cast<int>(secs / 60 % 60),
              ss = static_cast<int>(secs % 60);
    if (days == 0 && serial < 1.0) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hh, mm, ss);
        return buf;
    }
    long long y = 0;
    unsigned m = 0, d = 0;
    if (date1904) {
        civil_from_days(days - 24107, y, m, d);  // 1904-01-01 is serial 0
    } else if (days == 60) {
        // Spreadsheets count the day 1900-02-29 that never was; show it as they do.
        y = 1900, m = 2, d = 29;
    } else {
        // Serial 1 is 1900-01-01; past the phantom leap day every serial is one day ahead.
        civil_from_days(days - (days < 60 ? 25568 : 25569), y, m, d);
    }
    if (secs == 0) {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, m, d);
    } else {
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", y, m, d, hh, mm, ss);
    }
    return buf;
}

std::string cell_text(const cell_value& value, bool date1904) {
    switch (value.kind) {
        case cell_kind::empty:
            return {};
        case cell_kind::number:
            return number_text(value.number);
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

}  // namespace velmora::workbook
