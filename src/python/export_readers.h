// What an imaging-FCS export holds, for Python: lag times, pixels, dense curves, fit parameters,
// valid pixels, parameter maps and settings. Thin functions over the sheet readers for now, kept
// in this one file so that they can be moved onto the export model as a whole.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::python {

// Adds export_* functions taking a loaded_workbook to the module.
void add_export_readers(pybind11::module_& m);

}  // namespace velmora::python
