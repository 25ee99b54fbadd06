// The study table without a window: one row per workbook below a folder, with the pixel counts
// and the statistics of one fit parameter over the pixels that pass the filter. The command-line
// tool and the Python module both build their tables here, so that they give the same numbers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct study_row {
    std::filesystem::path file;  // as found by the folder scan, for opening
    std::string path;            // below the folder, as text a person reads
    std::string condition;       // the first folder below the folder, "(top)" for none
    // None where the workbook failed before they could be counted.
    std::optional<std::size_t> pixels;   // pixel rows of the fit-parameter sheet
    std::optional<std::size_t> valid;    // of them with fit status 1
    std::optional<std::size_t> passing;  // valid and inside every range of the filter
    // Over the passing pixels whose value is a number (not NaN); NaN without such values.
    // SD divides by n - 1 (NaN for one value); the IQR is the distance of the quartiles.
    double mean = std::numeric_limits<double>::quiet_NaN();
    double median = std::numeric_limits<double>::quiet_NaN();
    double sd = std::numeric_limits<double>::quiet_NaN();
    double iqr = std::numeric_limits<double>::quiet_NaN();
    std::string error;  // empty when the workbook was read and its map (if asked for) written

    bool failed() const { return !error.empty(); }
};

// No folder at `folder`, or not a folder: nothing can be done.
class study_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every workbook the folder scan finds below `folder`, in its order, one row each. A workbook
// that cannot be read, lacks the fit-parameter sheet or the parameter gets its error in its row
// (with what could be counted before) and the others go on. Throws study_error when `folder` is
// not a folder.
std::vector<study_row> study_rows(const std::filesystem::path& folder,
                                  const study_options& options);

// The file a workbook's map is written to: below `maps_dir` at the workbook's path below the
// folder, its extension replaced by "_<group>_<parameter>.tif" ("/" in the name becomes "_").
std::filesystem::path map_path(const std::filesystem::path& maps_dir,
                               const std::filesystem::path& relative, const study_options& options);

// The table as RFC 4180 CSV with a heading row ("." as decimal point whatever the locale, numbers
// read back exactly, an empty field for NaN).
std::string study_csv(const std::vector<study_row>& rows);

// The statistics of study_row over `values` (NaN among them left out).
struct value_summary {
    double mean, median, sd, iqr;
};
value_summary summarize_values(std::vector<double> values);

}  // namespace velmora::batch
