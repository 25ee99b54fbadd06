// What the Study window holds and draws, without a window: one item per workbook (its row, its
// export model with the settings and fit tables only, the chosen parameter over its passing
// pixels) and the numbers behind the Compare, ECDF, Maps and diffusion-law figures, so that the
// figures are tested and benchmarked without drawing them.
#pragma once

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/study_rows.h"
#include "data_export/table.h"
#include "fcs/pixel_filter.h"
#include "maps/grid.h"
#include "model/export_model.h"
#include "study/image_laws.h"
#include "study/statistics.h"
#include "study/study_table.h"

namespace velmora::studyview {

// A parameter as the chooser shows it: "D" of the CF group, "ACF1: D" of another group.
struct parameter_choice {
    std::string group = "CF";
    std::string name = "D";
    std::string shown() const;
    bool operator==(const parameter_choice&) const = default;
};
parameter_choice choice_of(std::string_view shown);

// What an item's values were summarised for.
struct summary_basis {
    parameter_choice parameter;
    fcs::pixel_filter filter;
    bool operator==(const summary_basis&) const = default;
};

struct study_item {
    std::filesystem::path file;      // as the folder scan found it
    std::filesystem::path relative;  // below the loaded folder
    study::study_row row;
    // Why the workbook could not be read at all; then there is no model.
    std::string read_error;
    std::shared_ptr<const model::export_model> model;
    batch::parameter_values values;       // the chosen parameter over the passing pixels
    std::optional<summary_basis> basis;   // what `values` and the row's summary are of
    std::optional<batch::law_entry> law;  // the workbook's point of its image's law
};

// The items of the entries a study read (kept models), in their order. Given the options the
// entries were read with, an entry's values stay with its item as summarised for them.
std::vector<study_item> items_of(std::vector<batch::study_entry> entries,
                                 const std::filesystem::path& folder,
                                 const batch::study_options* read_with = nullptr);

// What the chooser offers: the names of each group's header and the model's other names (CF
// first, then "ACF1: ..." and "ACF2: ..." where a workbook has the group), each once, in the order
// the workbooks first name them.
std::vector<std::string> parameter_names(std::span<const study_item> items);

// Summarises `p` over every item's passing pixels (and its diffusion-law point), afresh where
// the item's values are of another parameter or filter; an item that cannot give it gets the
// error in its row and keeps its counts.
void summarize_items(std::span<study_item> items, const parameter_choice& p,
                     const fcs::pixel_filter& filter);

std::vector<study::study_row> rows_of(std::span<const study_item> items);

// A number as the table and the figures show it: four significant digits, "." whatever the
// locale; empty for NaN (no value).
std::string number_text(double v);

// How much of its folder a study read: every workbook, or those read before it was cancelled.
struct study_extent {
    std::size_t read = 0;
    std::size_t total = 0;
    bool partial() const { return read < total; }
};

// What a partial study's window and every figure made from it say: "Partial study: 4 of 6
// workbooks read (cancelled)"; empty for a whole one.
std::string partial_note(const study_extent& extent);

// The number of distinct conditions among the rows.
std::size_t condition_count(std::span<const study::study_row> rows);

// Gives the conditions of `rule` to every item. Throws study::rule_error.
void apply_rule(std::span<study_item> items, const study::condition_rule& rule);

// ---- Compare -----------------------------------------------------------------------------------

// One workbook's strip: the points drawn (at most the limit, fixed seed) at their horizontal
// place, and its median's dot.
struct strip {
    std::size_t item = 0;
    std::size_t condition = 0;  // index into comparison.conditions
    std::vector<double> x, y;
    double median_x = 0.0;
    double median = study::no_value;
};

// A condition's mean of medians beside its column, with its 95 % interval where it has one (two
// workbooks or more).
struct mean_mark {
    std::size_t condition = 0;
    double x = 0.0;
    double mean = study::no_value;
    double low = study::no_value, high = study::no_value;
    bool interval() const { return std::isfinite(low) && std::isfinite(high); }
};

struct compare_data {
    study::comparison comparison;
    std::vector<std::size_t> items;  // the items compared, as comparison indexes its rows
    std::vector<strip> strips;
    std::vector<mean_mark> means;  // one per condition
};

compare_data prepare_compare(std::span<const study_item> items,
                             std::size_t limit = study::default_draw_limit);

// "n = 12 cells" and the tests in a line or two, as the figure states them: the primary test
// marked, the direction of the signed figures ("drug - ctrl"), for three conditions or more the
// pairs (at most six, Export Data has all), the conditions of one workbook ("n = 1, no CI") and
// the workbooks left out with their reasons (at most five by name).
std::string compare_caption(const study::comparison& c);

// ---- ECDF --------------------------------------------------------------------------------------

struct ecdf_curve {
    std::size_t condition = 0;
    std::size_t item = 0;  // for a workbook's curve
    std::vector<double> x, fraction;
};

struct ecdf_data {
    std::vector<std::string> conditions;
    // One per condition: every pixel of its workbooks, each workbook weighing the same (the
    // mean of their distribution functions), so that the cell stays the unit.
    std::vector<ecdf_curve> pooled;
    std::vector<ecdf_curve> workbooks;  // one per workbook compared
    std::size_t workbook_count = 0;
};

// Over the workbooks Compare takes; each curve keeps at most `limit` of its steps (evenly over
// the fraction, the last always), enough for the eye, while Export Data writes every value.
ecdf_data prepare_ecdf(std::span<const study_item> items,
                       std::size_t limit = study::default_draw_limit);

// "n = 9 cells; thick: ..., thin: one workbook", as the figure says what its curves are.
std::string ecdf_caption(const ecdf_data& e);

// The ECDF's points, every step of every curve: "curve" ("pooled" or "workbook"), condition,
// workbook (empty for a pooled curve), the parameter's value and the fraction.
data_export::table ecdf_table(std::span<const study_item> items, std::string_view parameter);

// ---- Maps --------------------------------------------------------------------------------------

struct maps_data {
    std::vector<std::size_t> items;
    std::vector<maps::grid> grids;
    double low = study::no_value, high = study::no_value;  // the one scale of every map
    // With exactly two maps of one pixel grid: B - A and B / A, each with its own scale.
    std::optional<maps::grid> difference, ratio;
};

// The maps of `chosen` (indices into items; the workbooks Compare takes when empty), holes where
// a pixel does not pass. Throws maps::grid_too_large_error for a grid far larger than its pixels.
maps_data prepare_maps(std::span<const study_item> items, std::span<const std::size_t> chosen);

// The lowest and highest finite cells of a grid; NaN for none.
std::pair<double, double> value_range(const maps::grid& g);

// A range centred on `centre` that holds every finite cell, for a diverging colour scale; NaN for
// none, and a little either side of the centre when every cell is at it.
std::pair<double, double> centred_range(const maps::grid& g, double centre);

// A map's title: "control/cell1.xlsx (control)", or "cell1.xlsx (top)" for a condition already in
// parentheses.
std::string map_title(std::string_view path, std::string_view condition);

// The names the maps of `data` go by in the files Export Data writes, in the order of its grids
// then B - A and B / A: each workbook's path with "/" as "_" and without its extension, which
// stays only where two names would be alike otherwise.
std::vector<std::string> map_names(std::span<const study_item> items, const maps_data& data);

// The files Export Data writes `names` to for the chosen file: the chosen one itself for a single
// map, else "<stem>_<name><extension>" beside it.
std::vector<std::filesystem::path> map_files(const std::filesystem::path& chosen,
                                             std::span<const std::string> names);

// ---- Export Data -------------------------------------------------------------------------------

// The pixel values of the items, with workbook, condition and pixel.
data_export::table pixel_values_of(std::span<const study_item> items,
                                   std::span<const std::size_t> which, std::string_view parameter);

// The Study window's table: the study table with the diffusion law's tau0 and slope per row.
data_export::table window_table(std::span<const study_item> items, std::string_view parameter);

// ---- Diffusion law -----------------------------------------------------------------------------

std::vector<study::image_law> image_laws(std::span<const study_item> items);

}  // namespace velmora::studyview
