// Every pixel of a loaded export fitted again, for the command-line tool and the Python module:
// the curves, SD and optics taken from the export model, and the result added to that model as a
// parameter table ("Fit 1", "Fit 2", ...), so that its values are offered as "Fit 1: D" wherever
// a fit parameter is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fit/map_fit.h"
#include "model/export_model.h"

namespace velmora::batch {

struct export_fit_options {
    fcs::group in = fcs::group::cf;
    // The model, parameters and units of the request; the optics are filled from the settings
    // (see fit_optics) and the units are the export's (D in m2/s, v in m/s).
    fit::fit_request request;
    bool weighted = true;  // by 1 / SD^2 of "<group> - Standard Deviation" when the sheet is there
    // Optics that replace the settings' (um); the separation rx, ry that of the "CCF" setting.
    // A light sheet's wz (with model.three_d) and the brightness q2, q3 are the request's.
    std::optional<double> a, w;
    std::optional<double> rx, ry;
    // The pixels fitted, indices into labels().pixels; empty: every pixel.
    std::vector<std::uint32_t> pixels;
};

// The optics of the group from the export's settings: a from the pixel size, magnification and
// binning, w of the channel (the mean radius for the cross-correlation of a dual-colour export),
// the separation of a spatial cross-correlation from its "CCF" setting. A value given in `a` or
// `w` replaces the settings'. Throws fit::fit_error naming the settings missing for a and w.
// `settings`, when given, replaces the export's optical settings (with values the user typed for
// those it lacks, say).
fit::optics fit_optics(const model::export_model& m, fcs::group in, std::optional<double> a,
                       std::optional<double> w, const fcs::optics* settings = nullptr);

// The settings the optics of the group derive from, a's then w's.
std::vector<fcs::quantity> optics_settings(const model::export_model& m, fcs::group in);

struct export_fit {
    fit::fit_set set;
    bool sd_missing = false;  // weighted asked for, but the export has no SD sheet for the group
    // The table's columns: each free parameter with "<name> SE", then "chi2", "reduced Chi2",
    // "AICc", "BIC", "dof", "iterations", "converged"; values per pixel of labels().pixels.
    std::vector<std::string> columns;
    std::vector<std::vector<double>> values;
};

// The columns of a fit set as export_fit holds them.
void table_of(const fit::fit_set& set, std::vector<std::string>& columns,
              std::vector<std::vector<double>>& values);

// Fits the group's curves of `m`. Throws fit::fit_error for a request no pixel can use or optics
// the settings lack, workbook_error where a sheet cannot be read.
export_fit fit_export(const model::export_model& m, const export_fit_options& options,
                      const fit::run_control& control = {});

// The fit of the mean curve of options.pixels (every pixel when empty), with SD / sqrt(n) of
// their curves as its SD (fit::fit_average), or unweighted where options.weighted is false. Throws
// as fit_export, and fit::fit_error when no chosen pixel has a whole curve.
struct export_average_fit {
    fit::fit_request request;  // as fitted: the export's optics and units
    fit::average_fit fit;
    bool sd_missing = false;
};
export_average_fit fit_export_average(const model::export_model& m,
                                      const export_fit_options& options);

// The export's own fit of the group as starts of a run (fit::run_control::starts): per pixel of
// m.labels() and parameter its value under the export's header, NaN where the export has no valid
// fit of the pixel or no such column.
std::vector<double> export_starts(const model::export_model& m, fcs::group in);

// Adds the fit to the model as the table "Fit <k>", k the lowest not yet a table's; returns the
// name.
std::string add_fit_table(const model::export_model& m, const export_fit& fit);

}  // namespace velmora::batch
