// Every number the program prints goes through one formatter here, chosen by its purpose and
// named for it, so that the same number reads the same in a cell, a trace line, a CSV file and a
// caption. All write "." whatever the locale: std::to_chars, never printf or a stream, whose
// numeric locale writes "0,25" on many desktops.
#pragma once

#include <string>

namespace velmora::shell {

// The shortest text that reads back as the same double ("5", "0.001", "1e-06",
// "1.1788212826602587e-12", "nan", "inf"): cells, settings, trace lines, CSV fields, whatever a
// script or a person may read back.
std::string number_in_full(double value);

// The same into [first, last), which must hold 32 characters; returns the end. For a writer that
// formats millions of numbers without a string each.
char* put_number_in_full(char* first, char* last, double value);

// `digits` significant digits as printf's "%.<digits>g" writes them in the C locale ("0.0123",
// "1.23e+05", "nan"): a number shown for reading, not for reading back (the study's statistics and
// p values with 3, its table and a fit report's parameters with 4).
std::string number_to_digits(double value, int digits);

}  // namespace velmora::shell
