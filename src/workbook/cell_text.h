// The text form of a cell value as a scientist reads it: numbers in their shortest round-trip
// form (0.001, not 0.0010000000000000000208), dates as dates, truth values as TRUE/FALSE.
#pragma once

#include <string>
#include <string_view>

#include "workbook/cell_model.h"

namespace velmora::workbook {

// Shortest decimal form that reads back as the same double ("5", "0.001",
// "1.1788212826602587e-12").
std::string number_text(double value);

// A number as a spreadsheet shows it in the General format in a cell of the usual width: up to
// ten significant digits in plain notation from 0.0001 to eleven integer digits (1000000, 0.0001,
// 0.333333333), six digits with an exponent beyond (1E+11, 1.23457E-05).
std::string general_number_text(double value);

// "2024-03-01", "2024-03-01 12:30:00" or "12:30:00" from a serial day count.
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
