// The study table read from disk without a window: one row per workbook below a folder, with the
// pixel counts and the statistics of one fit parameter over the pixels that pass the filter. The
// rows and their statistics are the study core's (study/study_table.h), so that the command-line
// tool, the Python module and the Study window give the same numbers; this file only reads the
// workbooks for them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data_export/table.h"
#include "study/study_table.h"
#include "workbook/pixel_filter.h"

namespace velmora::batch {

// The groups whose fit-parameter sheets a study can read.
bool is_study_group(std::string_view group);

struct study_options {
    std::string parameter = "D";
    std::string group = "CF";  // the fit-parameter sheet is "<group> - Fit Parameters"
    workbook::pixel_filter filter;
    // When set, each workbook's parameter map goes there as a 32-bit float TIFF (see map_path).
    std::optional<std::filesystem::path> maps_dir;
    // Called on the calling thread before each workbook is read: its index, the number of
    // workbooks, and its path below the folder.
    std::function<void(std::size_t, std::size_t, const std::string&)> progress;
};

struct study_entry {
    std::filesystem::path file;  // as found by the folder scan, for opening
    study::study_row row;        // path below the folder, condition by folder, summary, error
    // Whether the pixel counts were taken, and whether the parameter's values were summarised:
    // false when the workbook failed before (the counts are then 0 in `row`, the statistics NaN).
    bool counted = false;
    bool summarized = false;
};

// No folder at `folder`, or not a folder: nothing can be done.
class study_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every workbook the folder scan finds below `folder`, in its order, one entry each. A workbook
// that cannot be read, lacks the fit-parameter sheet or the parameter gets its error in its row
// (with what could be counted before) and the others go on. Throws study_error when `folder` is
// not a folder.
std::vector<study_entry> study_rows(const std::filesystem::path& folder,
                                    const study_options& options);

// The file a workbook's map is written to: below `maps_dir` at the workbook's path below the
// folder, its extension replaced by "_<group>_<parameter>.tif" ("/" in the name becomes "_").
std::filesystem::path map_path(const std::filesystem::path& maps_dir,
                               const std::filesystem::path& relative, const study_options& options);

// The study table of the rows (study::study_table), for the CSV writer.
data_export::table study_export(const std::vector<study_entry>& entries,
                                std::string_view parameter);

}  // namespace velmora::batch
