// A correlated stack written as a workbook in the exports' layout, so that Velmora (and any
// spreadsheet) opens it like an export: "Experimental settings", "Lag Time", every curve sheet
// with its "- Standard Deviation" sheet, and "N&B". The exports' layout has no sheet for the mean
// intensity, so it is not written.
//
// The cells are written by libxlsxwriter, which (as Debian builds it) prints a number with 16
// significant digits, not the 17 a double may need: about half of the values read back as the
// same double, the others within half a unit of the 16th digit and the rounding to the nearest
// double (a relative error below 5e-16 + 2^-53). NaN, which a number cell cannot hold, is written
// as the text "NaN" the exports use.
#pragma once

#include <filesystem>

#include "stack/correlate.h"

namespace velmora::export_writer {

// Writes `result` to `target` whole or not at all: the workbook is made in a temporary file and
// its bytes go to `target` through data_export::replace_file, so a failure leaves nothing
// behind and an existing target as it was. Numbers use "." whatever the locale. Throws
// data_export::export_error naming `target` (and the sheet and cell where a value does not fit
// the layout).
void save_workbook(const stack::correlate_result& result, const std::filesystem::path& target);

}  // namespace velmora::export_writer
