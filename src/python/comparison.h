// The comparison of a study's conditions, for Python: the tests, the conditions' means and the
// rows left out, from rows a script hands over (those of velmora.study, perhaps filtered).
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::python {

// Adds compare_rows to the module.
void add_comparison(pybind11::module_& m);

}  // namespace velmora::python
