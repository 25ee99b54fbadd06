// What an imaging-FCS export holds, for Python: lag times, pixels, dense curves, fit parameters,
// valid pixels, parameter maps and settings, read from the export model the workbook keeps, so
// that a script sees the numbers the viewer shows and a part is derived once.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::python {

// Adds export_* functions taking a loaded_workbook to the module.
void add_export_readers(pybind11::module_& m);

}  // namespace velmora::python
