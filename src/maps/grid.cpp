/*
 * Turns pixel labels and a value per pixel into the grid a map draws, and refuses a grid that is
 * too sparse or too large before its cells are allocated. The overload that takes the model uses
 * values the model keeps and falls back on the fit table where it has none; both ways end in the
 * overload for labels and values. Refusals start as grid_too_large_error, and on the model's path
 * they become a workbook_error that names the file and the sheet. Further functions find the cell
 * under a coordinate, sum up a grid's values and word the status text.
 */
#include "maps/grid.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "maps/sci.h"
#include "workbook/folder_scan.h"

namespace velmora::maps {

namespace {

// Rounds up to whole units of 2^20 bytes, so a small need never reads as 0 MB: 1 byte gives "1 MB"
// and 1048577 bytes give "2 MB".
std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

}  // namespace

namespace {

// `what`, `axes` and `per` name the matrix, its sides and what its cells are counted against: "the
// pixel labels span a grid", " (x labels x y labels)", "pixels".
void check_cells(std::uint64_t rows, std::uint64_t cols, std::uint64_t count,
                 std::optional<std::uint64_t> available_bytes, const std::string& what,
                 const std::string& axes, const std::string& per) {
    // The product is not tested for overflow here; the two callers below say why their counts keep
    // it within 64 bits.
    const std::uint64_t cells = rows * cols;
    const std::string size = std::to_string(cols) + " x " + std::to_string(rows) + " = " +
                             std::to_string(cells) + " cells";
    // Both conditions must hold: a grid up to sparse_cell_floor passes however few pixels it has,
    // and a larger one passes if it has enough pixels for its cells.
    if (cells > sparse_cell_floor && cells > cells_per_pixel_limit * count) {
        // The end of the message cuts the last letter off `per` for the singular, "pixels" to
        // "pixel", so `per` must be a plural that only adds an s.
        throw grid_too_large_error(what + " of " + size + axes + " for only " +
                                   std::to_string(count) + " " + per + "; a map with more than " +
                                   std::to_string(cells_per_pixel_limit) + " cells per " +
                                   per.substr(0, per.size() - 1) + " is not drawn");
    }
    // Dividing the memory avoids a product that might overflow, and the rounding down does no
    // harm: a whole number of cells exceeds the quotient exactly when its bytes exceed the memory.
    // Without a memory figure this test is skipped.
    if (available_bytes && cells > *available_bytes / heatmap_bytes_per_cell) {
        throw grid_too_large_error(
            "a matrix of " + size + " for " + std::to_string(count) + " " + per + " needs about " +
            megabytes(cells * heatmap_bytes_per_cell) + " to draw, more than the " +
            megabytes(*available_bytes) + " of memory available");
    }
}

}  // namespace

void check_grid_size(std::uint64_t rows, std::uint64_t cols, std::uint64_t pixels,
                     std::optional<std::uint64_t> available_bytes) {
    // Each count is at most the pixels' count, so neither product can overflow 64 bits.
    check_cells(rows, cols, pixels, available_bytes, "the pixel labels span a grid",
                " (x labels x y labels)", "pixels");
}

void check_sheet_matrix(std::uint64_t rows, std::uint64_t cols, std::uint64_t stored_cells,
                        std::optional<std::uint64_t> available_bytes) {
    // A sheet has at most 2^20 rows and 2^14 columns, so the product fits in 64 bits.
    check_cells(rows, cols, stored_cells, available_bytes, "the labels of the sheet span a matrix",
                " (columns x rows)", "stored cells");
}

// The memory figure is copied into the check, so it stays as it was when the check was made,
// however much later the check runs.
fcs::matrix_check sheet_matrix_check(std::optional<std::uint64_t> available_bytes) {
    return [available_bytes](std::uint64_t rows, std::uint64_t cols, std::uint64_t stored) {
        check_sheet_matrix(rows, cols, stored, available_bytes);
    };
}

std::optional<std::uint64_t> available_memory() {
    // MemAvailable counts the caches the kernel would give up; free pages alone would refuse
    // grids a busy machine can well draw.
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        // rfind() from position 0 tests whether the line starts with the name, whose 13 characters
        // are then skipped. "MemAvailable: 2048 kB" gives 2048 * 1024 = 2097152 bytes.
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        std::uint64_t kilobytes = 0;
        if (fields >> kilobytes) return kilobytes * 1024;
    }
    // Reached if /proc/meminfo cannot be read or has no usable entry. sysconf() returns -1 for a
    // value it cannot give, which must not be cast to unsigned; the caller then gets nullopt, and
    // the memory test is left out.
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
    return std::nullopt;
}

unknown_metric_error::unknown_metric_error(const std::string& metric)
    : std::runtime_error("no fit parameter named \"" + metric + "\" in the header row") {}

grid build_grid(const fcs::fit_param_table& table, std::string_view metric,
                const fcs::col_map& columns, std::optional<std::uint64_t> available_bytes) {
    // A table without pixels gives an empty grid before the metric is looked up, so even an
    // unknown name raises no error here.
    if (table.empty()) return grid{};

    std::vector<fcs::pixel_coord> pixels;
    pixels.reserve(table.size());
    for (const auto& entry : table) pixels.push_back(entry.first);
    const model::pixel_labels labels = model::place_pixels(std::move(pixels));
    // A grid too large is refused before a name is looked up, as before a cell is allocated.
    check_grid_size(labels.y_labels.size(), labels.x_labels.size(), table.size(), available_bytes);

    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const auto& entry) { return entry.first == metric; });
    if (column == columns.end()) throw unknown_metric_error(std::string(metric));
    std::vector<double> values(labels.pixels.size(), std::numeric_limits<double>::quiet_NaN());
    // A name mapped to a negative column is known but has no data: the map is drawn with every
    // cell empty instead of being refused.
    if (column->second >= 0) {
        const auto col = static_cast<std::size_t>(column->second);
        // `p` counts the table's entries in the order in which their pixels went to place_pixels()
        // above, so values[p] belongs to pixel p of the labels. It therefore advances for every
        // row, and one that is too short, empty or not a number leaves NaN in its place.
        std::size_t p = 0;
        for (const auto& [pixel, row] : table) {
            if (col < row.size() && !row[col].empty()) {
                if (const auto value = fcs::to_number(row[col])) values[p] = *value;
            }
            ++p;
        }
    }
    // The memory was already checked above, so nullopt keeps it from being tested twice.
    return build_grid(labels, values, std::nullopt);
}

namespace {

// Checked before the table is read rather than left to the reader, so the message names the sheet
// the grid needs.
void require_fit_params(const model::export_model& m) {
    if (!m.has_pixels()) {
        throw workbook::workbook_error(m.path().string(), "the workbook has no such sheet",
                                       std::string(fcs::fit_param_sheet));
    }
}

grid grid_of_table(const std::filesystem::path& file, const fcs::fit_param_table& table,
                   std::string_view metric, const std::optional<fcs::col_map>& columns) {
    try {
        // Without a col_map an empty one is passed, so for a table with pixels the lookup fails
        // and the error names the missing parameter.
        return build_grid(table, metric, columns ? *columns : fcs::col_map{});
    } catch (const unknown_metric_error& e) {
        throw workbook::workbook_error(file.string(), e.what(), std::string(fcs::fit_param_sheet));
    } catch (const grid_too_large_error& e) {
        throw workbook::workbook_error(file.string(), e.what(), std::string(fcs::fit_param_sheet));
    }
}

}  // namespace

grid build_grid(const model::export_model& m, std::string_view metric,
                const std::optional<fcs::col_map>& columns) {
    require_fit_params(m);
    // A header column as the model keeps it, over the labels it keeps: a second grid of the same
    // parameter reads and ranks nothing again.
    const std::optional<int> column =
        columns ? fcs::column_of(*columns, metric) : std::optional<int>();
    // A parameter in the header comes from the model's column, any other from further_param().
    // Null means the model has neither, and the fit table then decides between a grid and an
    // error.
    const std::vector<double>* values = column ? &m.column(*column) : m.further_param(metric);
    if (!values) return grid_of_table(m.path(), m.fit_table(), metric, columns);
    try {
        return build_grid(m.labels(), *values);
    } catch (const grid_too_large_error& e) {
        throw workbook::workbook_error(m.path().string(), e.what(),
                                       std::string(fcs::fit_param_sheet));
    }
}

grid build_grid(const model::pixel_labels& labels, std::span<const double> values,
                std::optional<std::uint64_t> available_bytes, std::optional<std::uint64_t> pixels) {
    if (labels.x_labels.empty() || labels.y_labels.empty()) return grid{};
    // `pixels`, if given, replaces the number of labelled pixels as the count the cells are held
    // against.
    check_grid_size(labels.y_labels.size(), labels.x_labels.size(),
                    pixels ? *pixels : labels.pixels.size(), available_bytes);
    grid g;
    g.rows = labels.y_labels.size();
    g.cols = labels.x_labels.size();
    // Every cell starts without a value, so label pairs that no pixel has remain holes: three
    // pixels on a 2 x 2 grid leave one NaN.
    g.cells.assign(g.rows * g.cols, std::numeric_limits<double>::quiet_NaN());
    g.x_labels = labels.x_labels;
    g.y_labels = labels.y_labels;
    // Stops at the shorter of the two lists; pixels beyond the last value keep NaN.
    for (std::size_t p = 0; p < labels.pixels.size() && p < values.size(); ++p)
        g.at(labels.row_of[p], labels.column_of[p]) = values[p];
    return g;
}

// Cell i reaches from i - 0.5 up to, but not including, i + 0.5. With three cells, -0.5 falls in
// cell 0, 1.5 in cell 2, and 2.5 is outside.
std::optional<std::size_t> cell_at(double coord, std::size_t count) {
    const double last_edge = static_cast<double>(count) - 0.5;
    // Written as a negation so that NaN is refused too. With a count of 0 both edges are -0.5 and
    // nothing passes, so count - 1 below cannot wrap around.
    if (!(coord >= -0.5 && coord < last_edge)) return std::nullopt;
    // Not lround: lround(-0.5) is -1, a cell before the first. Nor floor(coord + 0.5): the sum
    // rounds 0.49999999999999994 up to 1.
    double index = std::floor(coord);
    if (coord - index >= 0.5) index += 1;
    return std::min(static_cast<std::size_t>(index), count - 1);
}

// Works in two passes, since the SD needs the finished mean, and leaves NaN cells out of both. The
// sum of squares is divided by the count, not by one less: {1, NaN, 3} gives mean 2 and SD 1, and
// a single value gives SD 0.
grid_stats summarize(const grid& g) {
    grid_stats stats;
    double sum = 0.0;
    std::size_t count = 0;
    for (double v : g.cells) {
        if (std::isnan(v)) continue;
        if (count == 0) {
            stats.min = stats.max = v;
        } else {
            stats.min = std::min(stats.min, v);
            stats.max = std::max(stats.max, v);
        }
        sum += v;
        ++count;
    }
    // A grid without a single value returns the stats as they were initialised and avoids a
    // division by zero.
    if (count == 0) return stats;
    stats.mean = sum / static_cast<double>(count);
    double squares = 0.0;
    for (double v : g.cells) {
        if (!std::isnan(v)) squares += (v - stats.mean) * (v - stats.mean);
    }
    stats.sd = std::sqrt(squares / static_cast<double>(count));
    return stats;
}

std::string grid_status_owner(std::string_view parameter, const std::filesystem::path& file) {
    return "Statistics of \"" + std::string(parameter) + "\" over the map of " +
           workbook::display_name(file.filename().string()) + ", in " +
           workbook::display_name(file.parent_path().string());
}

std::string grid_status_text(const grid_stats& stats) {
    return "Grid:\nmean=" + sci(stats.mean) + "  SD=" + sci(stats.sd) +
           "\n  min=" + sci(stats.min) + "  max=" + sci(stats.max);
}

}  // namespace velmora::maps
