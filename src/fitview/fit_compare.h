// Fit sets of the same pixels compared: per pixel the set whose model it prefers (the lowest AICc,
// and apart the lowest BIC) with the Akaike weights of the sets, each set's median parameters and
// share of the pixels preferring it, and against the export's own fit the median ratio of each
// parameter and the share of pixels agreeing with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "fcs/export_names.h"
#include "model/export_model.h"

namespace velmora::fitview {

inline constexpr double agreement_tolerance = 1e-4;  // relative

struct median_value {
    std::string param;
    double median = std::numeric_limits<double>::quiet_NaN();
};

struct export_agreement {
    std::string param;
    // Over the pixels both fits hold a finite value of (the export's not 0): the median of the
    // set's value over the export's, and the share within agreement_tolerance of each other.
    double median_ratio = std::numeric_limits<double>::quiet_NaN();
    double agreeing = std::numeric_limits<double>::quiet_NaN();
    std::size_t pixels = 0;
};

struct set_comparison {
    std::string table;
    std::size_t valid = 0;  // pixels with a valid fit in the set
    // The fit parameters the set holds a column of, in the fit sheet's order, and "reduced Chi2",
    // each over the set's valid pixels.
    std::vector<median_value> medians;
    // Of the pixels every set fits validly, the share whose lowest AICc is this set's, and apart
    // the share whose lowest BIC is (over those of them with a finite BIC in every set).
    double preferring = std::numeric_limits<double>::quiet_NaN();
    double preferring_bic = std::numeric_limits<double>::quiet_NaN();
    std::vector<export_agreement> versus_export;  // empty when the export has no fit of the group
};

struct fit_comparison {
    // Per pixel of labels(): the index of the set with the lowest AICc, -1 where a set has no
    // valid fit (or no finite AICc) of the pixel.
    std::vector<std::int32_t> preferred;
    // The same by the lowest BIC, which weighs a further parameter more than AICc does once a
    // curve has more than a few lags; -1 also where a set's BIC is not finite.
    std::vector<std::int32_t> preferred_bic;
    // Per set, per pixel: its Akaike weight exp(-d/2) / sum exp(-d/2) with d the AICc above the
    // lowest; NaN where `preferred` is -1.
    std::vector<std::vector<double>> weights;
    std::size_t compared = 0;  // pixels every set fits validly
    std::vector<set_comparison> sets;
};

// Compares the parameter tables `tables` of `m` (fit sets, each with "AICc", "BIC" and
// "reduced Chi2" columns), fitted on the group `in`; the export's own fit is the group's fit table.
// Throws std::invalid_argument for fewer than one table or a table without an "AICc" column, and
// the model's workbook_error for a table it lacks.
fit_comparison compare_fits(const model::export_model& m, std::span<const std::string> tables,
                            fcs::group in);

// Adds the comparison to `m` as the table "Choice <k>", k the lowest not yet a table's: per pixel
// "preferred" (the preferred set's place in the comparison, from 1), "preferred BIC" (the same
// by BIC, NaN where a BIC is not finite) and "weight <table>" per set,
// valid where every set fits validly, so that the preferred model's map is a Grid of
// "Choice 1: preferred". Returns the table's name.
std::string add_choice_table(const model::export_model& m, const fit_comparison& c);

}  // namespace velmora::fitview
