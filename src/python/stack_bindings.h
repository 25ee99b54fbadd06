// velmora.correlate: a TIFF image stack correlated into an export model, which the module hands
// to Python as the same Workbook velmora.open gives.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::python {

void add_stack(pybind11::module_& m);

}  // namespace velmora::python
