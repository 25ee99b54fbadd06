// A study: many workbooks of one experiment, one row each, grouped into conditions and compared
// with the workbook (the cell), not the pixel, as the unit. Pure functions over values already
// read; the Study window, the Python module and the command-line tool share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data_export/table.h"
#include "fcs/sheet_readers.h"
#include "study/statistics.h"

namespace velmora::study {

// ---- Conditions ------------------------------------------------------------------------------

// The condition of a workbook directly in the loaded folder.
inline constexpr std::string_view top_condition = "(top)";

// The first folder of `relative` (a workbook's path below the loaded folder) as readable text,
// or "(top)" for a workbook directly in the loaded folder.
std::string condition_of(const std::filesystem::path& relative);

// The order of workbooks in a study: paths compared as a person reads them, runs of digits by
// their value ("cell 2" before "cell 10"), then byte by byte, so that every file system gives the
// same table and conditions come in the order of their names.
bool natural_less(std::string_view a, std::string_view b);

// Where a rule takes the condition from. The rule kinds, their names and their behaviour are the
// rows of condition_rule_kinds().
enum class condition_source { folder, name_part, name_pattern, folder_level };

// How conditions are named. A rule that does not match a workbook (a file name without that part
// or pattern, a workbook not that deep) gives that workbook its folder condition, so that a
// naming slip shows up as a condition of its own folder rather than as a lost row.
struct condition_rule {
    condition_source source = condition_source::folder;
    // name_part: the file's stem (its name without the last extension) split at any of these
    // characters, empty pieces dropped; the part-th piece, counted from 1.
    std::string separators = "_-. ";
    // name_part: the piece; folder_level: the folder, 1 being the first below the loaded one (for
    // folders of replicate days holding folders of conditions, day1/drug/cell3.xlsx, 2).
    std::size_t part = 1;
    // name_pattern: a regular expression (RE2's syntax: that of ECMAScript and Perl without
    // back-references and look-around) with exactly one capture group, searched for in the stem;
    // the group's text when it matched and is not empty.
    std::string pattern;
};

struct condition_rule_kind {
    condition_source source;
    std::string_view name;  // as a chooser lists it
};
// Every rule kind once, in the order a chooser lists them.
std::span<const condition_rule_kind> condition_rule_kinds();

// A rule that cannot be applied: a part of 0, no separators, a pattern that is not a regular
// expression or that does not have exactly one capture group. what() says which.
class rule_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The condition of each relative path under `rule`, in the order given. Throws rule_error.
std::vector<std::string> conditions_of(const condition_rule& rule,
                                       std::span<const std::filesystem::path> relative_paths);

// ---- Rows ------------------------------------------------------------------------------------

// What one workbook gives for the chosen parameter: its pixel counts and the statistics of the
// parameter over the pixels that pass the filter.
struct workbook_summary {
    std::size_t pixels = 0;   // rows of the fit-parameter sheet
    std::size_t valid = 0;    // of those, with a successful fit
    std::size_t passing = 0;  // of those, passing the filter
    std::size_t used = 0;     // passing pixels with a finite value of the parameter
    double mean = no_value;
    double median = no_value;
    double sd = no_value;  // sample SD, n - 1
    double iqr = no_value;
};

// `values` are the parameter over the passing pixels; NaN and infinite ones are dropped.
workbook_summary summarize_workbook(std::size_t pixels, std::size_t valid, std::size_t passing,
                                    std::span<const double> values);

// One row of the study table.
struct study_row {
    std::string path;  // below the loaded folder, "/"-separated, readable text
    std::string condition;
    bool included = true;  // the check box: false leaves the row out of every comparison
    std::string error;     // why the workbook could not be read; empty when it was
    workbook_summary summary;
};

// ---- Comparison ------------------------------------------------------------------------------

// One condition: its workbooks and the mean of their medians with its 95 % confidence interval.
struct condition_summary {
    std::string name;
    std::vector<std::size_t> rows;  // indices into the rows compared, in row order
    std::vector<double> medians;    // the workbook medians, same order
    mean_interval mean;             // over the medians; n is the number of workbooks
};

// Two conditions. Every signed figure reads as the second condition against the first, so that
// all of them are positive when the second condition's medians are the larger: t is
// (mean second - mean first) / se, u is the U of the second condition (pairs of workbooks in which
// the second's median is the larger, ties counting one half), g and delta are those of the second
// against the first.
struct two_conditions {
    test_result welch;  // statistic t, df, p
    mann_whitney_result mann_whitney;
    double hedges_g = no_value;
    double cliffs_delta = no_value;
};

// Three or more conditions, with every pair of them after each omnibus test: Games-Howell after
// Welch's ANOVA, Dunn's test with Holm's correction after Kruskal-Wallis. A pair reads as its
// second condition against its first, as two conditions do.
struct many_conditions {
    test_result kruskal_wallis;  // statistic H, df, p
    anova_result welch_anova;
    std::vector<pair_test> games_howell;
    std::vector<pair_test> dunn;
};

// Why a row takes no part in a comparison, in the order they are looked for.
enum class left_out_reason { error, unticked, no_passing_pixel, no_finite_value };

// "error", "unticked", "no passing pixel", "no finite value".
std::string_view reason_text(left_out_reason reason);

struct left_out_row {
    std::size_t row = 0;  // index into the rows compared
    std::string path;
    left_out_reason reason = left_out_reason::error;
};

struct comparison {
    std::vector<condition_summary> conditions;  // in the order the rows first name them
    std::size_t workbooks = 0;                  // rows compared: the n of the figure
    std::optional<two_conditions> two;          // exactly two conditions
    std::optional<many_conditions> many;        // three or more
    std::vector<left_out_row> left_out;         // the other rows, in row order
};

// Compares the rows that are included, read without error and have a finite median; the others
// take no part (a condition none of whose rows take part does not appear) and are listed in
// left_out with their reason.
comparison compare(std::span<const study_row> rows);

// The tests a comparison gives, in the order the figure and the tables give them: for two
// conditions Welch's t, Mann-Whitney U, Hedges' g and Cliff's delta; for more Kruskal-Wallis,
// Welch's ANOVA, then Games-Howell and Dunn for every pair. Their names and which is primary are
// the rows of test_kinds().
enum class test_kind {
    welch_t,
    mann_whitney,
    hedges_g,
    cliffs_delta,
    kruskal_wallis,
    welch_anova,
    games_howell,
    dunn_holm
};

struct test_kind_row {
    test_kind kind;
    std::string_view name;  // "Welch t", ...; Mann-Whitney's line adds how its p was had
    // The test to read first: Welch's t for two conditions, Welch's ANOVA and Games-Howell for
    // more. A study has few cells per condition, and their medians are near normal; a rank test
    // of 3 against 3 cells cannot go below p = 0.1, so the rank tests stand beside as a check.
    bool primary;
};
// Every kind once, in the order above.
std::span<const test_kind_row> test_kinds();

// One test of a comparison, as Export Data, velmora-study --compare and Python list them.
struct test_line {
    test_kind kind = test_kind::welch_t;
    std::string test;    // the kind's name ("Mann-Whitney U exact" for an exact p)
    std::string first;   // a pair's conditions, read as second against first; both empty for a
    std::string second;  // test over all conditions
    double statistic = no_value;
    double df = no_value;
    double df2 = no_value;
    double p = no_value;  // for a pair of three or more conditions, adjusted for all pairs
    bool primary = false;
};

std::vector<test_line> test_lines(const comparison& c);

// ---- Points to draw ----------------------------------------------------------------------------

inline constexpr std::size_t default_draw_limit = 3000;
inline constexpr std::uint64_t default_draw_seed = 0x5eed'57ad'1e0f'da7a;

// The points a strip of one workbook draws: indices into its values, ascending, and for each a
// horizontal jitter in [-0.3, 0.3).
struct drawn_points {
    std::vector<std::size_t> index;
    std::vector<double> jitter;
};

// At most `limit` of `count` values, the same ones on every machine and every run: all of them
// when there are no more than `limit`, otherwise a uniform choice without replacement. See the
// definition for the algorithm; its output is fixed by `seed` alone.
drawn_points draw_subsample(std::size_t count, std::size_t limit = default_draw_limit,
                            std::uint64_t seed = default_draw_seed);

// ---- Export Data -----------------------------------------------------------------------------

// The Study window's table: one line per row with path, condition, included (1 or 0), pixels,
// valid pixels, passing pixels, the count of values used, mean, median, SD and IQR of
// `parameter` (headed "<parameter> mean" and so on) and the error.
data_export::table study_table(std::span<const study_row> rows, std::string_view parameter);

// The workbooks a comparison uses, one line each: path, condition, n (values used), mean,
// median, SD, IQR.
data_export::table workbook_summaries_table(std::span<const study_row> rows, const comparison& c,
                                            std::string_view parameter);

// One line per condition (condition, workbooks, mean of medians, CI low, CI high) and beside it
// a block of the tests of test_lines(), one line each: test (a pair's followed by
// " (<second> vs <first>)"), statistic, df, df2, p.
data_export::table comparison_table(const comparison& c, std::string_view parameter);

// The pixel values of one workbook, with the pixel labels when the caller has them (then as many
// as values).
struct workbook_values {
    std::string path;
    std::string condition;
    std::vector<fcs::pixel_coord> pixels;
    std::vector<double> values;
};

// Long form: one line per pixel value: workbook, condition, x, y (empty without labels), value.
data_export::table pixel_values_table(std::span<const workbook_values> workbooks,
                                      std::string_view parameter);

// ---- Trace lines -------------------------------------------------------------------------------

// "STUDY: <W> workbooks <C> conditions".
std::string study_trace(std::size_t workbooks, std::size_t conditions);

// "COMPARE: <parameter> <C> conditions <W> workbooks"; with two conditions followed by
// " p(Welch)=<p> p(Mann-Whitney)=<p>", each p with three significant digits as printf's %.3g
// writes it ("0.0123", "1.5e-05", "nan" where there is none), "." whatever the locale.
std::string compare_trace(std::string_view parameter, const comparison& c);

// "ECDF: <parameter> <C> conditions <W> workbooks" and "MAPS: <parameter> <W> workbooks".
std::string ecdf_trace(std::string_view parameter, std::size_t conditions, std::size_t workbooks);
std::string maps_trace(std::string_view parameter, std::size_t workbooks);

}  // namespace velmora::study
