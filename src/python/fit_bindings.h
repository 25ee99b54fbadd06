// Every pixel of an export fitted again, for Python (see velmora.Workbook.fit).
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::python {

// Adds export_fit and export_fit_average, taking a loaded_workbook, to the module.
void add_fit(pybind11::module_& m);

}  // namespace velmora::python
