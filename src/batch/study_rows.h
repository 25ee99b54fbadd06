// The study table read from disk without a window: one row per workbook below a folder, with the
// pixel counts and the statistics of one fit parameter over the pixels that pass the filter. The
// rows and their statistics are the study core's (study/study_table.h), so that the command-line
// tool, the Python module and the Study window give the same numbers; this file only reads the
// workbooks for them.
//
// Each workbook is read through the export model with only the settings and fit-parameter sheets
// (never a curve sheet), several workbooks at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/export_fit.h"
#include "data_export/table.h"
#include "fcs/diffusion_law.h"
#include "fcs/pixel_filter.h"
#include "model/export_model.h"
#include "study/study_table.h"
#include "workbook/folder_scan.h"
#include "workbook/workbook.h"

namespace velmora::batch {

// The groups whose fit-parameter sheets a study can read.
bool is_study_group(std::string_view group);

struct study_options {
    std::string parameter = "D";
    std::string group = "CF";  // the fit-parameter sheet is "<group> - Fit Parameters"
    fcs::pixel_filter filter;
    // When set, each workbook's parameter map goes there as a 32-bit float TIFF (see map_path).
    std::optional<std::filesystem::path> maps_dir;
    // Called on the calling thread as each workbook is done: how many were done before it, the
    // number of workbooks, and its path below the folder.
    std::function<void(std::size_t, std::size_t, const std::string&)> progress;
    // Asked from any thread, often, one thread at a time: false stops the study. Workbooks being
    // read stop within a moment; they and those not begun are left out of the result. A read
    // that does not stop (a file system that does not answer) is left behind after a second, so
    // that the rows read to the end come back all the same.
    std::function<bool()> keep_going;
    // Workbooks read at once; 0 takes one per CPU this process may use (shell::usable_cpus),
    // and each reads on its share of those CPUs, so that no more threads run than CPUs.
    // Together their loads take no more memory for cells than one load may take alone: a
    // workbook refused for the memory the others hold is read again on its own.
    unsigned threads = 0;
    // The memory for cells the workers' loads share, in bytes; 0 takes what one load may take
    // alone (workbook::cell_memory_limit).
    std::uint64_t memory_limit = 0;
    // Reads one workbook instead of model::load_export, for tests that make a read slow.
    std::function<std::shared_ptr<const model::export_model>(
        const std::filesystem::path&, const model::parts&, const workbook::load_options&)>
        load;
    // Read every group's fit-parameter sheet and keep each workbook's model in its entry, so that
    // another parameter or group is summarised without reading again.
    bool keep_models = false;
    // When set, each workbook's curves are fitted again first (on its share of the CPUs, stopped
    // by keep_going like its read) and added to its model as the table "Fit 1", so that the
    // parameter may be "Fit 1: D"; the curve sheets the fit needs are read then too. A workbook
    // whose fit cannot be made (optics its settings lack) gets the error in its row.
    std::optional<export_fit_options> fit;
};

struct parameter_values;

struct study_entry {
    std::filesystem::path file;  // as found by the folder scan, for opening
    study::study_row row;        // path below the folder, condition by folder, summary, error
    // Whether the pixel counts were taken, and whether the parameter's values were summarised:
    // false when the workbook failed before (the counts are then 0 in `row`, the statistics NaN).
    bool counted = false;
    bool summarized = false;
    // The workbook's settings and fit tables, with study_options::keep_models.
    std::shared_ptr<const model::export_model> model;
    // With study_options::maps_dir: whether the map was written, and why not when it was not
    // (empty for a workbook that failed before, whose `row.error` says why).
    bool map_written = false;
    std::string map_error;
    // The parameter derived from settings that look wrong: '"c [1/um2]" from implausible settings:
    // Magnification = 0.001 (plausible: 1 to 1000)'; empty otherwise. The row stands all the same.
    std::string implausible;
    // With keep_models, the parameter's values as the row's summary took them, so that a window
    // shows the row without summarising it again.
    std::shared_ptr<parameter_values> values;
    // With study_options::fit, what the fit says beside its table: 'no "CF - Standard Deviation"
    // sheet, the fit is unweighted'; empty otherwise.
    std::string fit_note;
};

// No folder at `folder`, or not a folder: nothing can be done.
class study_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A filter range over a name that no workbook of the study offers, as a misspelt name is: what()
// names the range and the close matches among the names the workbooks offer.
class filter_name_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Every workbook the folder scan finds below `folder`, one entry each, in the order of their
// paths below it (study::natural_less), and a row for each folder below it that cannot be read,
// its path the folder's, its error saying why. A workbook that cannot be read, lacks the
// fit-parameter sheet or the parameter, or cannot apply a range of the filter (its name is not
// among the workbook's, or names a derived parameter it lacks a setting for) gets its error in
// its row (with what could be counted before) and the others go on. Throws study_error when
// `folder` is not a folder, filter_name_error when a range names what no workbook read offers.
// When keep_going stops the study, only the workbooks read to the end are there, still in that
// order.
std::vector<study_entry> study_rows(const std::filesystem::path& folder,
                                    const study_options& options);

// What a folder scan of `folder` found: the workbooks and the folders below it it could not read.
struct study_files {
    std::filesystem::path folder;
    std::vector<workbook::found_file> files;
    std::vector<workbook::unreadable_folder> unreadable;
};

// The same over the workbooks a scan found before (the main window's file list), without walking
// the folder again: the rows in the same order, each relative to `found.folder`. A file gone
// since gets its error in its row.
std::vector<study_entry> study_rows(const study_files& found, const study_options& options);

// The parts of an export the study reads: the settings and the group's fit table (every group's
// and "N&B" with keep_models), and those the parameter and the filter's ranges need when they
// name a derived parameter, another channel's column or N&B; with a fit, the lag axis, the CF
// fit table (whose pixels the fit's table follows) and the fitted group's curve sheet with its
// SD sheet when weighted.
model::parts study_parts(const study_options& options);

// The parameter over the passing pixels of one workbook, as a row shows it and a figure draws it.
struct parameter_values {
    study::workbook_summary summary;
    bool counted = false;
    bool summarized = false;
    std::vector<fcs::pixel_coord> pixels;  // passing, valid, in the fit table's order
    std::vector<double> values;            // per pixel; NaN kept
    // The pixel grid the values sit on (the group's fit table's labels), for maps.
    std::vector<std::int64_t> x_labels, y_labels;
};

// Summarises `parameter` of `group` of a loaded export under `filter`. A failure after the pixels
// were counted leaves the counts in `out` (counted true) and throws the reader's error. A range
// of the filter that the export cannot apply (see filter_problem) throws workbook_error before
// anything is counted; so does a parameter the export lacks, saying what it needs when it is a
// derived parameter ("needs NA").
void read_parameter(const model::export_model& m, std::string_view group,
                    std::string_view parameter, const fcs::pixel_filter& filter,
                    parameter_values& out);

// Why the export cannot apply `range` to the pixels of `group`: its name is none of the group's
// header names nor a further name of the export ("the workbook has no parameter of that name"),
// or a derived parameter it lacks something for ("needs NA"). None when it can, or when the range
// does not limit.
std::optional<std::string> filter_problem(const model::export_model& m, std::string_view group,
                                          const fcs::param_range& range);

// The diffusion-law point of one workbook of `group` (D of its valid, passing pixels in um2/s,
// against the group's observation area), with the image it was analysed from. None without the
// settings, the image path, the area or a D column.
struct law_entry {
    std::string image;
    fcs::law_point point;
};
std::optional<law_entry> law_entry_of(const model::export_model& m, std::string_view group,
                                      const fcs::pixel_filter& filter);

// The file a workbook's map is written to: below `maps_dir` at the workbook's path below the
// folder, its extension replaced by "_<group>_<parameter>.tif" ("/" in the name becomes "_").
std::filesystem::path map_path(const std::filesystem::path& maps_dir,
                               const std::filesystem::path& relative, const study_options& options);

// map_path of each relative path, made distinct: workbooks whose names differ only in their
// extension (x.xlsx, x.xlsm) keep it in the name ("x.xlsm_CF_D.tif"), and a name still taken
// gets "_2", "_3", ... before ".tif".
std::vector<std::filesystem::path> map_paths(const std::filesystem::path& maps_dir,
                                             std::span<const std::filesystem::path> relatives,
                                             const study_options& options);

// The study table of the rows (study::study_table), for the CSV writer.
data_export::table study_export(const std::vector<study_entry>& entries,
                                std::string_view parameter);

}  // namespace velmora::batch
