// A sheet's cells as Python values: a float64 array by the program's number conversion, or a list
// of rows holding every cell as stored.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string_view>

#include "workbook/workbook.h"

namespace velmora::python {

// Text from a workbook as str; bytes that are not UTF-8 become U+FFFD.
pybind11::str text_object(std::string_view text);

// rows x columns, each cell by fcs::to_number (numbers, truth values as 1 and 0, text that
// spells a number), NaN for every other cell. Raises MemoryError for a used range too large to
// hold. The cells are converted with the interpreter lock released.
pybind11::array_t<double> sheet_array(const workbook::sheet& sheet);

// A list of rows, each a list of column_count() values: None, float, str (text, "=formula",
// "#ERROR"), bool, datetime.datetime / datetime.time for dates (float for a serial no calendar
// shows). Raises MemoryError for a used range too large to hold.
pybind11::list sheet_list(const workbook::sheet& sheet, bool date1904);

// One cell as sheet_list gives it.
pybind11::object cell_object(const workbook::cell_value& value, bool date1904);

}  // namespace velmora::python
