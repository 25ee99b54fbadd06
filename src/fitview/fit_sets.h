// The fit sets of one loaded export: each run of the Fit dialog adds its fit to the export's model
// as a parameter table ("Fit 1", "Fit 2", ...) and is kept here with the request it was fitted
// with, so that a fit report can draw its curve and the sets can be compared.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/export_fit.h"
#include "curves/fit_report.h"
#include "fcs/export_names.h"
#include "fit/map_fit.h"
#include "model/export_model.h"

namespace velmora::fitview {

struct fit_entry {
    std::string table;  // the model's table its values are offered under ("Fit 1")
    fcs::group in = fcs::group::cf;
    std::shared_ptr<const fit::fit_set> set;  // its request in the export's units and optics
    bool sd_missing = false;
    std::size_t fitted = 0;  // the pixels asked for
};

class fit_sets {
public:
    explicit fit_sets(std::shared_ptr<const model::export_model> owner);

    // Whether these are the sets of `m` (a set belongs to the export it was fitted on). The sets
    // do not keep their export: once it is gone they belong to none.
    bool belong_to(const model::export_model* m) const {
        const auto owner = owner_.lock();
        return m && m == owner.get();
    }
    const std::vector<fit_entry>& entries() const { return entries_; }

    // Adds the fit to the model as the table "Fit <k>" (batch::add_fit_table) and keeps it;
    // returns the entry. Throws std::logic_error once the export is gone.
    const fit_entry& add(batch::export_fit fit, fcs::group in, std::size_t fitted);

    // Gives the set at `index` the name `name`. The model's tables only grow, and a view may
    // already show "Fit 1: D": the values are added again under the new name and the old name
    // goes on naming them, so nothing open loses its values; the set is offered and reported
    // under the new name from then on. Throws std::invalid_argument for an empty name, a name a
    // table or parameter has already, or an index out of range.
    void rename(std::size_t index, const std::string& name);

    // The set a fit report draws beside the export's fit: the last run's unless another was
    // chosen; none before the first run.
    std::optional<std::size_t> shown;

private:
    // The export the sets were fitted on; any use of it holds it while it lasts.
    std::shared_ptr<const model::export_model> owned() const;

    std::weak_ptr<const model::export_model> owner_;
    std::vector<fit_entry> entries_;
};

// The fit sets that compare with the set at `index`, in the order they were made: those of its
// group fitted with its weighting. A chi2 weighted by 1 / SD^2 and an unweighted one are on
// scales apart, and so are their AICc and BIC: either would always be preferred. `left_out`, when
// given, receives the group's other sets. Throws std::invalid_argument for an index out of range.
std::vector<std::string> comparable_tables(const fit_sets& sets, std::size_t index,
                                           std::vector<std::string>* left_out = nullptr);

// What a fit report shows of `entry` for a pixel of `m` the set has no valid fit of: no curve, and
// one line saying why ("no valid fit: the fit did not converge"). None where the set fits the
// pixel validly (report_of draws it) or the export lacks the pixel.
std::optional<curves::report_fit> reason_of(const model::export_model& m, const fit_entry& entry,
                                            const fcs::pixel_coord& pixel);

// The fit of the mean curve of chosen pixels as the Fit dialog states it: "Mean of 9 curves: N =
// 1.333 ± 0.002, D = 1e-12 ± 3e-15, G = 0 (fixed); reduced Chi2 = 1.02, AICc = 54.1", the
// parameters in the export's units, or "Mean of 9 curves: no valid fit, <reason>". A mean of one
// curve has no SD to weigh it by and says it is unweighted.
std::string average_text(const batch::export_average_fit& f);

// What a fit report draws of `entry` for `pixel` of its group's curves in `m`: the model curve
// at every lag of m.lag_axis(), the residuals against the measured curve (NaN where that is not a
// number; for a weighted set in units of the SD, NaN where that is not above 0) and its
// parameters with their standard errors. None where the set has no valid fit of
// the pixel or the export lacks the pixel.
std::optional<curves::report_fit> report_of(const model::export_model& m, const fit_entry& entry,
                                            const fcs::pixel_coord& pixel);

}  // namespace velmora::fitview
