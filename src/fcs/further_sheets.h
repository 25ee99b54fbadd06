// Readers of the sheets an export holds besides the curves, fit parameters, lag times and
// settings: mean-square displacements, the diffusion law, number and brightness, directional
// cross-correlations and the PSF calibration. Each is a pure function of the loaded workbook,
// finds its columns by their header names (blanks at both ends and the case of letters ignored),
// and throws workbook_error naming the file, the sheet and the missing column when a column it
// cannot do without is absent; a missing sheet is the workbook_error of sheet_by_name. A cell
// that is not a number (fcs::to_number) reads as NaN.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/derived_params.h"
#include "fcs/sheet_readers.h"
#include "workbook/workbook.h"

namespace velmora::fcs {

inline constexpr std::string_view diffusion_law_sheet = "Diffusion law";
inline constexpr std::string_view number_brightness_sheet = "N&B";
// The names its two columns are offered under, as any fit parameter is.
inline constexpr std::string_view number_param = "Number";
inline constexpr std::string_view brightness_param = "Brightness";
inline constexpr std::string_view psf_sheet = "PSF";
inline constexpr std::string_view dccf_prefix = "dCCF - ";

// The further sheets an export may hold, one entry each: the sheets it names, whether the export
// model reads it as a part of its own (model::parts), the parameters it offers beside the fit
// parameters and the figure that shows it. The study's parts, the More menu and the metric lists
// all read this table.
enum class further_kind : std::uint8_t { msd, diffusion_law, number_brightness, dccf, psf };
// How it is shown: as views of the view list (fcs/views.h), or a figure of the More menu.
enum class further_figure : std::uint8_t { views, diffusion_law, dccf, psf };
struct further_sheet {
    further_kind kind;
    // The sheet's name; for a family of sheets ("dCCF - <direction>", "<G> - MSD") the part all
    // of them share.
    std::string_view sheet;
    bool family = false;
    // A part of the export model, which a study or a script asks for by this kind.
    bool model_part = false;
    std::span<const std::string_view> params;  // offered under these names, as a fit parameter is
    further_figure figure = further_figure::views;
    std::string_view menu_text = {};  // the More menu's entry; a dCCF entry is its sheet's name
};
std::span<const further_sheet> further_sheets();
// The entry of `kind`.
const further_sheet& further_sheet_of(further_kind kind);
// The entry offering the parameter `name`, or null.
const further_sheet* further_sheet_offering(std::string_view name);

// A matrix read from a sheet's labels can be far larger than the sheet: a row of 16,384 labels over
// a column of a million gives 16 billion values from two million cells. A reader calls this with
// the matrix's rows and columns and the cells the sheet stores before allocating any value; it
// throws to refuse the matrix, and the reader turns that into a workbook_error of kind too_large
// naming the file and the sheet. Empty: no check.
using matrix_check =
    std::function<void(std::uint64_t rows, std::uint64_t columns, std::uint64_t stored_cells)>;

// ---- "<G> - MSD" ----
// Laid out as a curve sheet: no header, one row per pixel with its "(x, y)" label in column A and
// one value per lag channel after it. Rows are chosen as fcs::build_lookup chooses them, and
// the first value (lag 0) is dropped likewise, so that value k belongs to lag k of
// fcs::read_lag_axis.
std::string msd_sheet_name(group g);  // "CF - MSD"

struct msd_curves {
    std::vector<fcs::pixel_coord> pixels;     // sheet order, each once
    std::vector<std::vector<double>> values;  // per pixel, um2 as the export stores them
};
msd_curves read_msd(const workbook::workbook& wb, group g);

// ---- "Diffusion law" ----
// Row 1 heads the columns; every later row is one point: "Aeff" (um2) and "Time" (the diffusion
// time, s) are required, "SD" (of Time) is optional. The stored fit is optional as well: each of
// "intercept", "slope", "fit start" and "fit end" is the first number below its header (the
// export writes them in the first point's row). Fit start and end count the points from 1.
// A row whose Aeff and Time cells are both empty is no point.
struct diffusion_law_table {
    std::vector<double> aeff, time;
    std::vector<double> sd;  // empty when the sheet has no SD column
    std::optional<double> intercept, slope, fit_start, fit_end;
};
diffusion_law_table read_diffusion_law(const workbook::workbook& wb);

// ---- "N&B" ----
// Row 1 heads "Coordinate", "Number" and "Brightness", all required; every later row whose
// Coordinate cell is an "(x, y)" label is a pixel (others are skipped). A pixel given twice keeps
// its first place and its later values, as in the curve sheets.
struct number_brightness {
    std::vector<fcs::pixel_coord> pixels;
    std::vector<double> number, brightness;  // per pixel
};
number_brightness read_number_brightness(const workbook::workbook& wb);

// ---- "dCCF - <direction>" ----
// A matrix: row 1 holds the x labels from column B on, column A the y labels from row 2 on (A1
// is not read), each label a number; a column or row whose label is not a number is skipped.
// Without a single x label the sheet holds no matrix, which is an error naming B1.
std::vector<std::string> dccf_directions(const workbook::workbook& wb);  // workbook order

struct dccf_matrix {
    std::string direction;
    std::vector<double> x, y;    // labels in sheet order
    std::vector<double> values;  // y.size() rows of x.size(), row by row
    double at(std::size_t yi, std::size_t xi) const { return values[yi * x.size() + xi]; }
};
dccf_matrix read_dccf(const workbook::workbook& wb, std::string_view direction,
                      const matrix_check& check = {});

// ---- "PSF" ----
// Row 1 heads "Binning" (required), then per PSF factor a column "D (<factor>)" (um2/s) and
// optionally "SD (<factor>)", e.g. "D (0.8)", "SD (0.8)". Every later row whose binning is a
// number is one binning. A D column without its SD column gives SDs of NaN; a sheet without any
// D column is an error naming "D (<PSF>)".
struct psf_series {
    double psf = 0.0;
    std::vector<double> d, sd;  // per binning
};
struct psf_table {
    std::vector<double> binning;
    std::vector<psf_series> series;  // in column order
};
// `check` is given the binnings as rows and a D and an SD column per series.
psf_table read_psf(const workbook::workbook& wb, const matrix_check& check = {});

}  // namespace velmora::fcs
