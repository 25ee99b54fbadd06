// The dense matrix behind the heatmaps: one column per distinct x label and one row per distinct
// y label of the fit-parameter sheet, both ascending, so that binned or offset labels leave no
// empty rows or columns between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/further_sheets.h"
#include "fcs/sheet_readers.h"
#include "model/export_model.h"
#include "workbook/workbook.h"

namespace velmora::maps {

struct grid {
    std::size_t rows = 1;
    std::size_t cols = 1;
    // Row-major, row 0 = smallest y label; NaN where a pixel has no value.
    std::vector<double> cells{std::numeric_limits<double>::quiet_NaN()};
    // The label of each column and row, for telling the user which pixel a cell is. Empty for the
    // grid of a table without pixels.
    std::vector<std::int64_t> x_labels;
    std::vector<std::int64_t> y_labels;

    double at(std::size_t row, std::size_t col) const { return cells[row * cols + col]; }
    double& at(std::size_t row, std::size_t col) { return cells[row * cols + col]; }
};

// The metric is not a name of the kept col_map although the sheet has pixel rows.
class unknown_metric_error : public std::runtime_error {
public:
    explicit unknown_metric_error(const std::string& metric);
};

// The grid's size grows with (distinct x labels) x (distinct y labels), not with the pixels: labels
// that never repeat ((i, i) for every pixel) make a grid of the pixels' count squared. Such a map
// shows almost nothing but holes and can take more memory than the machine has, so it is refused
// before anything is allocated.
class grid_too_large_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A grid is refused when it has more than this many cells per pixel and more than
// sparse_cell_floor cells: a sparse map of a small region stays allowed.
inline constexpr std::uint64_t cells_per_pixel_limit = 64;
inline constexpr std::uint64_t sparse_cell_floor = 4'000'000;
// What one cell costs a heatmap across the copies it keeps (the grid as built and as drawn, the
// status bar's copy, Export Data's, the colour map's values and its image), rounded up.
inline constexpr std::uint64_t heatmap_bytes_per_cell = 64;

// Throws grid_too_large_error, whose text gives the grid's size beside the pixels' count or the
// memory, for a grid far larger than its pixels or than `available_bytes` (none: not known).
void check_grid_size(std::uint64_t rows, std::uint64_t cols, std::uint64_t pixels,
                     std::optional<std::uint64_t> available_bytes);

// The same limits for a matrix read from a sheet's labels (a dCCF, the PSF's series), with the
// cells the sheet stores in place of the pixels, and as the check its readers take.
void check_sheet_matrix(std::uint64_t rows, std::uint64_t cols, std::uint64_t stored_cells,
                        std::optional<std::uint64_t> available_bytes);
fcs::matrix_check sheet_matrix_check(std::optional<std::uint64_t> available_bytes);

// The memory the system can still give this process, or none where it does not say.
std::optional<std::uint64_t> available_memory();

// The grid of one fit parameter. Every pixel of the table adds its labels whatever its status or
// value; cells that are missing, empty or not numbers stay NaN. An empty table gives the 1 x 1 NaN
// grid whatever the metric. The size is checked (check_grid_size) before the cells are allocated.
// Throws grid_too_large_error and unknown_metric_error.
grid build_grid(const fcs::fit_param_table& table, std::string_view metric,
                const fcs::col_map& columns,
                std::optional<std::uint64_t> available_bytes = available_memory());

// The same from the model of a loaded workbook, whose fit table is read once for every grid. A
// metric that `columns` lacks but the model offers as a further name (a derived parameter,
// "ACF1: N") is the grid of its values.
grid build_grid(const model::export_model& m, std::string_view metric,
                const std::optional<fcs::col_map>& columns);

// The one way a grid is made, which every other maker here, the study's maps and Python's take:
// the grid of `labels` with the value of each of its pixels (one per pixel, in their order; NaN
// for none), the others NaN. Its size is checked as above against `pixels` (the pixels the labels
// come from; by default those placed) before a cell is allocated. Without labels, the 1 x 1 NaN
// grid.
grid build_grid(const model::pixel_labels& labels, std::span<const double> values,
                std::optional<std::uint64_t> available_bytes = available_memory(),
                std::optional<std::uint64_t> pixels = std::nullopt);

// The index of the cell under plot coordinate `coord` along an axis of `count` cells whose centres
// sit on 0, 1, ..., count - 1: cell i spans [i - 0.5, i + 0.5). None outside every cell (or for
// NaN), so that no position can address a cell before the first or after the last.
std::optional<std::size_t> cell_at(double coord, std::size_t count);

// Mean, population standard deviation, minimum and maximum over the cells that are not NaN; all
// NaN when there are none.
struct grid_stats {
    double mean = std::numeric_limits<double>::quiet_NaN();
    double sd = std::numeric_limits<double>::quiet_NaN();
    double min = std::numeric_limits<double>::quiet_NaN();
    double max = std::numeric_limits<double>::quiet_NaN();
};
grid_stats summarize(const grid& g);

// The status-bar text of a heatmap: "Grid:", then mean and SD, then min and max.
std::string grid_status_text(const grid_stats& stats);

// Whose statistics the status bar shows: "Statistics of "D [um2/s]" over the map of cell1.xlsx,
// in /data/exp/drug", the file's name and folder as the file list shows names.
std::string grid_status_owner(std::string_view parameter, const std::filesystem::path& file);

}  // namespace velmora::maps
