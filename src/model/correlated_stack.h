// A stack correlated from its frames as an export: the arrays of stack::correlate_result handed
// to the model, so that every view, map, histogram, filter, fit, study and Export Data reads a
// correlated stack as it reads a loaded export.
#pragma once

#include <filesystem>
#include <memory>

#include "model/export_source.h"
#include "stack/correlate.h"

namespace velmora::model {

// The table of the mean intensity per pixel (before bleach correction): its columns "Mean" (with
// two colours "Mean 1" and "Mean 2") and "Saturated" (1 where a camera pixel of the pixel
// reached the stack's largest value), offered as "Intensity: Mean" and so on.
inline constexpr std::string_view intensity_table = "Intensity";

// The source of `result`, correlated from the stack at `stack` (which errors name): the lag
// axis from the first lag on ("Lag Time"), the curves "CF" (with two colours also "ACF1" and
// "ACF2") with their "- Standard Deviation" sheets and their lag-0 values, the settings under
// the exports' header row, "N&B", and the intensity table. The pixels are labelled by their
// first camera pixel (x, y). Throws std::invalid_argument when the result's arrays do not fit
// its pixels and lags.
export_source source_of(const stack::correlate_result& result, const std::filesystem::path& stack);

// make_export(source_of(result, stack)).
std::shared_ptr<const export_model> correlated_export(const stack::correlate_result& result,
                                                      const std::filesystem::path& stack);

}  // namespace velmora::model
