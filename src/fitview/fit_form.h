// What the Fit dialog asks for, as a plain request the run takes: the group, the model, each
// parameter's setting, the optics and the pixels; and what the dialog shows at first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/export_fit.h"
#include "fcs/export_names.h"
#include "fcs/sheet_readers.h"
#include "fit/curve_fit.h"
#include "model/export_model.h"

namespace velmora::fitview {

// Which pixels a run fits.
enum class pixel_choice { all, valid, passing, picked };

struct pixel_choice_entry {
    pixel_choice choice;
    std::string_view label;
};
// The dialog's list of pixel choices, in the order it shows them.
std::span<const pixel_choice_entry> pixel_choices();

// The groups of `m` the dialog offers: those with a fit table, in group order.
std::vector<fcs::group> fit_groups(const model::export_model& m);

// A value typed for a setting the export lacks.
using typed_setting = std::pair<fcs::quantity, double>;

// The optics of a group as the dialog shows them: a and w from the settings and the values
// `typed` for those the export lacks (none where what they derive from is still missing), the
// separation of a spatial cross-correlation, the settings still missing in the words of the
// fit's own error (empty when nothing is), and the settings the optics derive from that the
// export lacks, whose values the user may type.
struct optics_start {
    std::optional<double> a, w;
    double rx = 0.0, ry = 0.0;
    std::string missing;
    std::vector<fcs::quantity> lacking;
};
optics_start optics_of(const model::export_model& m, fcs::group in,
                       std::span<const typed_setting> typed = {});

// A_eff (um2) of the optics, or V_eff (um3) for a 3-D model; none where a, w (or wz) are not
// usable.
std::optional<double> observation_size(const fit::model& m);

// The request the dialog reads from its controls. Starts and bounds are in the export's units (D
// in m2/s, v in m/s); a NaN start comes from each curve, a NaN bound is the parameter's own.
struct fit_form {
    fcs::group in = fcs::group::cf;
    fit::model model;  // components, flow, triplet, 3-D and the optics (um)
    std::array<fit::param_setting, fit::param_count> params{};
    bool weighted = true;
    pixel_choice pixels = pixel_choice::all;
    // Free parameters start from the export's own fit of each pixel where it has one.
    bool start_from_export = false;
};

// The export's own fit of the group as starts of a run, as batch::export_starts gives them.
std::vector<double> export_starts(const model::export_model& m, fcs::group in);

// The pixels `choice` names, as indices into m.labels().pixels in ascending order: every pixel,
// those with a valid fit in the group, those `passing` the filter (every valid one when no filter
// is in use, `passing` null) or those `picked`. Throws fit::fit_error when none is left.
std::vector<std::uint32_t> chosen_pixels(const model::export_model& m, const fit_form& form,
                                         const fcs::valid_pixels* passing,
                                         std::span<const fcs::pixel_coord> picked);

// The options of batch::fit_export for the form over `pixels`.
batch::export_fit_options options_of(const fit_form& form, std::vector<std::uint32_t> pixels);

}  // namespace velmora::fitview
