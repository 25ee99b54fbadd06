// The text form of a cell value as a scientist reads it: numbers in their shortest round-trip
// form (0.001, not 0.0010000000000000000208), dates as dates, truth values as TRUE/FALSE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workbook/cell_model.h"

namespace velmora::workbook {

// A number as a spreadsheet shows it in the General format in a cell of the usual width: up to
// ten significant digits in plain notation from 0.0001 to eleven integer digits (1000000, 0.0001,
// 0.333333333), six digits with an exponent beyond (1E+11, 1.23457E-05).
std::string general_number_text(double value);

// A serial day count as a calendar date and a time of day rounded to the second.
struct calendar_time {
    int year = 1900;
    unsigned month = 1;
    unsigned day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // A serial below 1 is a time of day without a date ("12:30:00").
    bool time_only = false;
};

// The date a spreadsheet shows for `serial` in the 1900 or the 1904 date system. Serial 60 of the
// 1900 system is 1900-02-29, the day spreadsheets count although it never was. None for serials
// shown as plain numbers: negative, beyond 9999-12-31, or not finite.
std::optional<calendar_time> calendar_of(double serial, bool date1904);

// "2024-03-01", "2024-03-01 12:30:00" or "12:30:00" from a serial day count; the number itself
// where calendar_of gives none.
std::string date_text(double serial, bool date1904);

// Days since the epoch of the workbook's date system for an ISO 8601 date, date-time or time
// ("2021-03-04", "2021-03-04T05:06:07.5Z", "05:06:07"); false when the text is not one. The
// inverse of date_text, as a cell of type "d" needs it.
bool iso_to_serial(std::string_view text, bool date1904, double& serial);

// Empty text for an empty cell.
std::string cell_text(const cell_value& value, bool date1904);

// The kind's name as tools and test reports print it: "empty", "number", "text", "formula",
// "boolean", "date" or "error".
std::string_view cell_kind_name(cell_kind kind);

}  // namespace velmora::workbook
