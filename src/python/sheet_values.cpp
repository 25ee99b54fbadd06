/*
 * Turns stored cells into Python objects, either as one float64 array or as nested lists. Both
 * ways first refuse a used range too large for memory, then walk the rows, which hold stored cells
 * only, and fill the gaps between them with NaN or None. The array is filled with the interpreter
 * lock released, since only plain doubles are written; the lists are built with it held, since
 * each item is a Python object. Dates become datetime objects only in lists, and text_object also
 * serves the other bindings for names and messages.
 */
#include "python/sheet_values.h"

// The interpreter's date types, through its C interface: one call per date cell.
#include <datetime.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "fcs/sheet_readers.h"
#include "workbook/cell_text.h"
#include "workbook/zip_archive.h"

namespace velmora::python {

namespace py = pybind11;

namespace {

// Refuses a used range whose array would not fit in this machine's memory: formatting-only cells
// can stretch a sheet to XFD1048576, 17 billion cells, while it stores a handful.
void check_size(const workbook::sheet& sheet, std::uint64_t bytes_per_cell, const char* what) {
    // Widened before multiplying: 1,048,576 rows by 16,384 columns is 17,179,869,184, more than 32
    // bits hold.
    const std::uint64_t cells = std::uint64_t{sheet.row_count()} * sheet.column_count();
    std::uint64_t memory = workbook::zip::physical_memory();
    // Zero is taken as "size unknown", and 8 GiB is assumed.
    if (memory == 0) memory = 8ull << 30;
    // Dividing the memory avoids an overflow that multiplying the cells could bring. With 8 GiB
    // and 8 bytes a cell the limit is 1,073,741,824 cells. An empty sheet returns here, so the
    // subtractions of 1 below cannot wrap.
    if (cells == 0 || cells <= memory / bytes_per_cell) return;
    const std::string message =
        "sheet \"" + sheet.name() + "\": its used range A1:" +
        workbook::cell_name(sheet.row_count() - 1, sheet.column_count() - 1) + " holds " +
        std::to_string(cells) + " cells (" + std::to_string(sheet.cell_count()) +
        " stored), too many for " + what + " in this machine's memory";
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

py::object date_object(double serial, bool date1904) {
    // The pointer is this source file's own and starts null; the macro fills it at the first date,
    // and leaves it null with a Python error set if the import fails.
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw py::error_already_set();
    }
    const auto t = workbook::calendar_of(serial, date1904);
    if (!t) return py::float_(serial);
    PyObject* made = nullptr;
    if (t->time_only) {
        made = PyTime_FromTime(t->hour, t->minute, t->second, 0);
    } else {
        // The 1900 system's phantom 29 February (serial 60) has no calendar date; Python's other
        // readers of these files give it as the 28th, and so does this one.
        const unsigned day = t->month == 2 && t->day == 29 && t->year == 1900 ? 28 : t->day;
        made = PyDateTime_FromDateAndTime(t->year, static_cast<int>(t->month),
                                          static_cast<int>(day), t->hour, t->minute, t->second, 0);
    }
    // Null means Python refused the values and has set its own error, which is passed on.
    if (!made) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

}  // namespace

// With "replace", malformed bytes raise nothing. The length is passed, so the view need not end in
// a null.
py::str text_object(std::string_view text) {
    PyObject* s =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::object cell_object(const workbook::cell_value& value, bool date1904) {
    switch (value.kind) {
        case workbook::cell_kind::empty:
            return py::none();
        case workbook::cell_kind::number:
            return py::float_(value.number);
        case workbook::cell_kind::boolean:
            return py::bool_(value.number != 0.0);
        case workbook::cell_kind::date:
            return date_object(value.number, date1904);
        case workbook::cell_kind::text:
        case workbook::cell_kind::formula:
        case workbook::cell_kind::error:
            // These three kinds carry their content in `text` and share the return below.
            break;
    }
    return text_object(value.text);
}

py::array_t<double> sheet_array(const workbook::sheet& sheet) {
    check_size(sheet, sizeof(double), "an array");
    const std::size_t rows = sheet.row_count(), cols = sheet.column_count();
    py::array_t<double> array({rows, cols});
    double* out = array.mutable_data();
    {
        // The data pointer was taken before the lock was let go, and nothing in this block calls
        // Python.
        py::gil_scoped_release unlocked;
        // Rows list stored cells only, so every place starts as NaN and those without a number
        // keep it.
        std::fill(out, out + rows * cols, std::numeric_limits<double>::quiet_NaN());
        for (std::uint32_t r = 0; r < rows; ++r) {
            const workbook::row_view row = sheet.row(r);
            double* line = out + std::size_t{r} * cols;
            for (const workbook::stored_cell& c : row) {
                if (c.kind == workbook::cell_kind::number) {
                    line[c.col] = row.value(c).number;
                } else if (c.kind != workbook::cell_kind::empty) {
                    if (const auto v = fcs::to_number(row.value(c))) line[c.col] = *v;
                }
            }
        }
    }
    return array;
}

py::list sheet_list(const workbook::sheet& sheet, bool date1904) {
    // A list item and a float object come to some 32 bytes a cell.
    check_size(sheet, 32, "a list");
    const std::size_t rows = sheet.row_count(), cols = sheet.column_count();
    // The list starts with unset slots, so each must be assigned before Python sees it; the same
    // holds for `line`.
    py::list out(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        const workbook::row_view row = sheet.row(r);
        py::list line(cols);
        // Relies on a row's cells coming in column order. With 4 columns and cells in 1 and 3:
        // None goes to 0, the value to 1, None to 2, the value to 3, and `next` ends at 4, leaving
        // nothing for the last loop.
        std::uint32_t next = 0;  // columns before it are filled
        for (const workbook::stored_cell& c : row) {
            for (; next < c.col; ++next) line[next] = py::none();
            line[c.col] = cell_object(row.value(c), date1904);
            next = c.col + 1;
        }
        for (; next < cols; ++next) line[next] = py::none();
        out[r] = std::move(line);
    }
    return out;
}

}  // namespace velmora::python
