// The loaded workbook: every sheet's cells exactly as stored in the file, held compactly.
//
// A sheet is read as rows 1..last used row, each from column A to the last used column, where a
// cell that carries only a style counts as used. Cells are kept sparse (only those present in the
// file), so a sheet whose formatting stretches the used range to XFD1048576 costs nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workbook {

enum class cell_kind : std::uint8_t {
    empty,    // no value (absent, or formatting only)
    number,   // `number`
    text,     // `text`: shared, inline or str text
    formula,  // `text` is "=" followed by the formula as a spreadsheet shows it
    boolean,  // `number` is 0 or 1
    date,     // `number` is the serial day count in the workbook's date system
    error,    // `text` is the error, e.g. "#N/A"
};

// One cell as the readers see it. `text` points into the workbook's text pool and lives as long
// as the workbook.
struct cell_value {
    cell_kind kind = cell_kind::empty;
    double number = 0.0;
    std::string_view text;

    bool empty() const { return kind == cell_kind::empty; }
    bool is_text() const { return kind == cell_kind::text; }
};

// What is kept per stored cell: 16 bytes. Text lives once in the pool; `payload` is then an
// (offset << 24 | length) reference into it.
struct stored_cell {
    std::uint32_t row = 0;  // 0-based
    std::uint16_t col = 0;  // 0-based, < 16384
    cell_kind kind = cell_kind::empty;
    std::uint8_t reserved = 0;
    union {
        double number;
        std::uint64_t text_ref;
    };
    stored_cell() : number(0.0) {}
};
static_assert(sizeof(stored_cell) == 16);

class workbook;

// A sparse row: the cells present in the file for one row, in column order, plus the sheet's
// width. `at(c)` gives the empty cell where nothing is stored.
class row_view {
public:
    row_view(const workbook* wb, const stored_cell* begin, const stored_cell* end,
             std::uint32_t width)
        : wb_(wb), begin_(begin), end_(end), width_(width) {}

    std::uint32_t size() const { return width_; }  // cells from column A to the last used column
    cell_value at(std::uint32_t col) const;        // empty when nothing is stored there

    // Stored cells of the row in column order (formatting-only ones included, as kind empty).
    const stored_cell* begin() const { return begin_; }
    const stored_cell* end() const { return end_; }
    cell_value value(const stored_cell& c) const;

private:
    const workbook* wb_;
    const stored_cell* begin_;
    const stored_cell* end_;
    std::uint32_t width_;
};

class sheet {
public:
    const std::string& name() const { return name_; }
    std::uint32_t row_count() const { return rows_; }     // 0 for a sheet with no cells
    std::uint32_t column_count() const { return cols_; }  // 0 for a sheet with no cells
    row_view row(std::uint32_t r) const;                  // r < row_count()

    // Filled by the loader.
    std::string name_;
    std::uint32_t rows_ = 0;
    std::uint32_t cols_ = 0;
    std::vector<stored_cell> cells_;        // sorted by (row, col), one per position
    std::vector<std::uint32_t> row_start_;  // rows_ + 1 offsets into cells_ (empty when rows_ == 0)
    const workbook* owner_ = nullptr;
};

class workbook {
public:
    workbook() = default;
    workbook(const workbook&) = delete;
    workbook& operator=(const workbook&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::vector<std::string> sheet_names() const;  // workbook order
    bool has_sheet(std::string_view name) const;
    const sheet* find_sheet(std::string_view name) const;     // exact, case-sensitive; null if none
    const sheet& sheet_by_name(std::string_view name) const;  // throws workbook_error if none
    const std::vector<sheet>& sheets() const { return sheets_; }
    bool date1904() const { return date1904_; }

    std::string_view text(std::uint64_t text_ref) const {
        return std::string_view(pool_).substr(text_ref >> 24, text_ref & 0xFFFFFF);
    }

    // Filled by the loader.
    std::filesystem::path path_;
    std::vector<sheet> sheets_;
    std::string pool_;  // every text once
    bool date1904_ = false;
};

// Any failure to open or read a workbook. `what()` names the file and the cause, and the sheet
// and cell where known.
class workbook_error : public std::runtime_error {
public:
    workbook_error(std::string file, std::string cause, std::string sheet = {},
                   std::string cell = {});
    const std::string& file() const { return file_; }
    const std::string& cause() const { return cause_; }
    const std::string& sheet() const { return sheet_; }
    const std::string& cell() const { return cell_; }

private:
    std::string file_, cause_, sheet_, cell_;
};

// Reports the fraction done, 0..1, on the calling thread. Returning false is not supported: a load
// always runs to its end or to an error.
using progress_fn = std::function<void(double)>;

// Reads the whole file into memory and decodes every sheet. Throws workbook_error.
std::unique_ptr<workbook> load_workbook(const std::filesystem::path& file,
                                        const progress_fn& progress = {});

// The same from bytes already in memory; `name` stands for the file in messages.
std::unique_ptr<workbook> load_workbook_from_memory(std::string_view bytes, const std::string& name,
                                                    const progress_fn& progress = {});

// "A1"-style name of a 0-based position, for messages.
std::string cell_name(std::uint32_t row, std::uint32_t col);

}  // namespace velmora::workbook
