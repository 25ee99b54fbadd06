// The figures of the sheets an export holds besides its curves and fit parameters: the diffusion
// law with a fit over the points the user picks, D against binning per PSF factor, and a heatmap
// per direction of the directional cross-correlations. What the windows show and Export Data
// writes is made here, without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_export/table.h"
#include "fcs/diffusion_law.h"
#include "fcs/further_sheets.h"
#include "maps/grid.h"
#include "model/export_model.h"
#include "workbook/workbook.h"

namespace velmora::further_figures {

// One entry of the More button's menu: what it shows and which figure it opens.
enum class sheet_figure : std::uint8_t { diffusion_law, dccf, psf };
struct more_entry {
    std::string text;  // "Diffusion Law", "dCCF - horizontal", "PSF"
    sheet_figure figure;
    std::string direction;  // of a dCCF entry
};

// The entries for the sheets `m` holds, in this order: the diffusion law, each dCCF direction in
// workbook order, the PSF.
std::vector<more_entry> more_entries(const model::export_model& m);

// The points a diffusion-law figure fits at first: those from the stored fit's start to its end
// (counted from 1, clamped to the points), or every point when the sheet stores no fit range.
std::vector<bool> stored_fit_points(const fcs::diffusion_law_table& law);

// The indexes of the points marked used.
std::vector<std::size_t> used_points(const std::vector<bool>& used);

// The weighted fit of Time against Aeff over the used points (fcs::fit_line, SDs as weights).
std::optional<fcs::line_fit> refit_law(const fcs::diffusion_law_table& law,
                                       const std::vector<bool>& used);

// "Stored fit: intercept = 5.000×10^-2 s  slope = 1.000×10^0 s/um2" for `label` "Stored fit"
// (numbers as the status bar writes them, maps::sci()); "Stored fit: none" without a line.
// `gap` comes between the intercept and the slope: the figure draws them three blanks apart, where
// its text may break into two lines.
std::string law_line_text(std::string_view label, std::optional<double> intercept,
                          std::optional<double> slope, std::string_view gap = "  ");
// The refit as the figure states it: "Refit over 4 of 5 points: intercept = ... ± ...  slope =
// ... ± ...", or why there is none ("Refit: fewer than two points with distinct Aeff").
std::string refit_text(const std::optional<fcs::line_fit>& fit, std::size_t used,
                       std::size_t points, std::string_view gap = "  ");

// Export Data of the diffusion-law figure: Aeff [um2], Time [s], SD [s], Used (1 or 0).
data_export::table law_table(const fcs::diffusion_law_table& law, const std::vector<bool>& used);

// Export Data of the PSF figure: Binning, then "D (<factor>)" and "SD (<factor>)" per series.
data_export::table psf_table(const fcs::psf_table& psf);
// The series' legend text: "PSF 0.8".
std::string psf_series_name(const fcs::psf_series& s);

// A dCCF matrix as a heatmap's grid: one column per x label and one row per y label in sheet
// order, each label rounded to a whole number for the read-out.
maps::grid dccf_grid(const fcs::dccf_matrix& m);

}  // namespace velmora::further_figures
