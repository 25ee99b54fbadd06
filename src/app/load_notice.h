// What Select File tells of the workbook it loaded besides its name: the derived parameters it
// offers from settings that lie outside their plausible range.
#pragma once

#include <span>
#include <string>

#include "model/export_model.h"

namespace velmora::app {

// "Select File: c [1/um2], q from implausible settings: Emission wavelength 1 = 0.515
// (plausible: 200 to 2000 nm)", one such part per set of settings, joined by "; "; empty when
// every name offered derives from plausible settings. Names that cannot be computed are not
// offered and not named.
std::string implausible_notice(std::span<const model::export_model::further_name> names);

}  // namespace velmora::app
