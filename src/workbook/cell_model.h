// The loaded workbook: every sheet's cells exactly as stored in the file, held compactly.
//
// A sheet is read as rows 1..last used row, each from column A to the last used column, where a
// cell that carries only a style counts as used. Cells are kept sparse (only those present in the
// file), so a sheet whose formatting stretches the used range to XFD1048576 costs nothing.
//
// Each stored cell takes one 8-byte slot: a number is its own double, every other kind is a NaN
// that no number uses, carrying the kind and an index into the sheet's texts or dates (or the
// truth value). Where the cells stand is kept per stretch of neighbouring cells of a row, which
// for the dense rows of an export is one entry per row.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/workbook_error.h"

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

// One cell as the readers see it. `text` points into the workbook's texts and lives as long as
// the workbook.
struct cell_value {
    cell_kind kind = cell_kind::empty;
    double number = 0.0;
    std::string_view text;

    bool empty() const { return kind == cell_kind::empty; }
    bool is_text() const { return kind == cell_kind::text; }
};

// The 8-byte slot of a stored cell. Values at or above `first_boxed` are negative NaNs with a
// payload, which no number is stored as (a number's NaN is stored as the one positive quiet NaN);
// the top 16 bits then name the kind and the low 48 bits carry its index or truth value.
namespace slot {
enum class tag : std::uint64_t {
    empty = 0xFFF9,        // formatting only
    shared_text = 0xFFFA,  // index into the workbook's shared strings
    text = 0xFFFB,         // index into the sheet's own texts
    formula = 0xFFFC,      // index into the sheet's own texts, "=" included
    error = 0xFFFD,        // index into the sheet's own texts
    boolean = 0xFFFE,      // 0 or 1
    date = 0xFFFF,         // index into the sheet's dates
};
inline constexpr std::uint64_t first_boxed = 0xFFF9ull << 48;
inline constexpr std::uint64_t payload_mask = (1ull << 48) - 1;
inline constexpr std::uint64_t quiet_nan = 0x7FF8000000000000ull;

inline std::uint64_t number(double x) {
    // Every NaN becomes the one quiet NaN, so that no number can pass for another kind.
    return x == x ? std::bit_cast<std::uint64_t>(x) : quiet_nan;
}
inline std::uint64_t boxed(tag t, std::uint64_t payload) {
    return static_cast<std::uint64_t>(t) << 48 | payload;
}
inline bool is_number(std::uint64_t s) { return s < first_boxed; }
inline tag tag_of(std::uint64_t s) { return static_cast<tag>(s >> 48); }
}  // namespace slot

// A stored cell as a walk over a row gives it: its column, its kind and its slot. Its value comes
// from `row_view::value`.
struct stored_cell {
    std::uint32_t col = 0;  // 0-based, < 16384
    cell_kind kind = cell_kind::empty;
    std::uint64_t bits = 0;
};

class workbook;
class sheet;

// A stretch of stored cells in neighbouring columns of one row: its first slot and column. The
// stretch ends where the next one's slots begin.
struct cell_run {
    std::uint32_t first = 0;
    std::uint32_t col = 0;
};

// Walks the stored cells of one row in column order.
class cell_iterator {
public:
    using difference_type = std::ptrdiff_t;
    using value_type = stored_cell;

    cell_iterator() = default;
    // `at_end` marks the position after a row's last cell, which is not read.
    cell_iterator(const sheet* s, const cell_run* run, std::uint32_t slot, bool at_end = false);

    const stored_cell& operator*() const { return cur_; }
    const stored_cell* operator->() const { return &cur_; }
    cell_iterator& operator++();
    cell_iterator operator+(difference_type n) const;
    difference_type operator-(const cell_iterator& o) const {
        return static_cast<difference_type>(slot_) - static_cast<difference_type>(o.slot_);
    }
    bool operator==(const cell_iterator& o) const { return slot_ == o.slot_; }
    auto operator<=>(const cell_iterator& o) const { return slot_ <=> o.slot_; }

private:
    void load();
    const sheet* sheet_ = nullptr;
    const cell_run* run_ = nullptr;
    std::uint32_t slot_ = 0;
    stored_cell cur_;
};

// A sparse row: the cells present in the file for one row, in column order, plus the sheet's
// width. `at(c)` gives the empty cell where nothing is stored.
class row_view {
public:
    row_view(const sheet* s, const cell_run* first, const cell_run* last, std::uint32_t width)
        : sheet_(s), first_(first), last_(last), width_(width) {}

    std::uint32_t size() const { return width_; }  // cells from column A to the last used column
    cell_value at(std::uint32_t col) const;        // empty when nothing is stored there
    // The slots of the stretch of cells that begins at column A, as many as it holds (none when
    // column A holds nothing): there a column is the index, as in most rows of an export.
    std::span<const std::uint64_t> from_column_a() const;

    // Stored cells of the row in column order (formatting-only ones included, as kind empty).
    cell_iterator begin() const;
    cell_iterator end() const;
    cell_value value(const stored_cell& c) const;

private:
    const sheet* sheet_;
    const cell_run* first_;  // the row's runs; `last_` is the next row's first (or the end mark)
    const cell_run* last_;
    std::uint32_t width_;
};

// 8-byte words in memory of their own: the slots of one sheet, or the references of the shared
// strings. Reserved once from what the file says the part holds and touched only as they arrive.
// Large arrays are mapped, on large sheets in huge pages, so that filling hundreds of megabytes
// costs a few hundred page faults instead of a hundred thousand, and room set aside but never
// used costs address space only. Small ones live on the heap, so that thousands of small sheets
// cost what their cells take, not a page or a mapping each.
class slot_array {
public:
    slot_array() = default;
    ~slot_array();
    slot_array(slot_array&& o) noexcept;
    slot_array& operator=(slot_array&& o) noexcept;
    slot_array(const slot_array&) = delete;
    slot_array& operator=(const slot_array&) = delete;

    void reserve(std::size_t slots);  // throws std::bad_alloc
    void push_back(std::uint64_t s) {
        if (size_ == capacity_) grow();
        data_[size_++] = s;
    }
    std::uint64_t* data() { return data_; }
    const std::uint64_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint64_t operator[](std::size_t i) const { return data_[i]; }
    void resize_down(std::size_t n) { size_ = n; }
    // Hands the memory past the last slot back.
    void release_unused();
    std::size_t resident_bytes() const { return size_ * sizeof(std::uint64_t); }
    // The memory it takes now: what the heap holds for it, or the mapped pages touched so far.
    std::size_t footprint_bytes() const;

private:
    void grow();
    void free_memory();
    std::uint64_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped; 0 while on the heap
};

class sheet {
public:
    sheet() = default;
    sheet(sheet&&) noexcept = default;
    sheet& operator=(sheet&&) noexcept = default;

    const std::string& name() const { return name_; }
    std::uint32_t row_count() const { return rows_; }     // 0 for a sheet with no cells
    std::uint32_t column_count() const { return cols_; }  // 0 for a sheet with no cells
    row_view row(std::uint32_t r) const;                  // r < row_count()

    std::size_t cell_count() const { return slots_.size(); }  // stored cells
    // What the sheet keeps in memory: slots, positions, its own texts and dates; and of that its
    // texts.
    std::size_t memory_bytes() const;
    std::size_t text_bytes() const { return pool_.size(); }

    // The value of a slot of this sheet.
    cell_value decode(std::uint64_t bits) const;

private:
    friend class sheet_builder;
    friend class cell_iterator;
    friend class row_view;
    friend class workbook;

    std::string name_;
    std::uint32_t rows_ = 0;
    std::uint32_t cols_ = 0;
    slot_array slots_;
    std::vector<cell_run> runs_;           // in (row, col) order, then an end mark
    std::vector<std::uint32_t> row_runs_;  // rows_ + 1 indexes into runs_
    std::string pool_;                     // this sheet's own texts
    std::vector<std::uint64_t> texts_;     // (offset << 24 | length) into pool_
    std::vector<double> dates_;
    const workbook* owner_ = nullptr;
};

// Collects the cells of one sheet, in any order (a position written twice keeps its later
// cell), and makes the sheet. The loader feeds it straight from the XML; tests build sheets
// with it directly.
class sheet_builder {
public:
    // `expected_cells` sets aside room once; more cells still fit.
    explicit sheet_builder(std::uint64_t expected_cells = 0);

    // The cell at (row, col), 0-based; `bits` from slot::number or the calls below.
    void add(std::uint32_t row, std::uint32_t col, std::uint64_t bits) {
        if (row == cur_row_ && col == next_col_ && ordered_) {
            slots_.push_back(bits);
            ++next_col_;
            return;
        }
        add_elsewhere(row, col, bits);
    }
    std::size_t size() const { return slots_.size(); }
    // The memory its arrays take now, texts aside; and what `finish` needs on top of that for a
    // while, to put cells that came out of order in place.
    std::size_t footprint_bytes() const;
    std::size_t finish_bytes() const;
    // Replaces the slot of the cell added as the `index`th (0-based), e.g. a formula resolved
    // later.
    void replace(std::size_t index, std::uint64_t bits) { slots_.data()[index] = bits; }
    std::size_t text_bytes() const { return pool_.size(); }

    // Slots of the other kinds. Texts go to the sheet's own pool.
    std::uint64_t text(cell_kind kind, std::string_view text);  // text, formula or error
    std::uint64_t date(double serial);
    static std::uint64_t boolean(bool v) { return slot::boxed(slot::tag::boolean, v ? 1 : 0); }
    static std::uint64_t styled() { return slot::boxed(slot::tag::empty, 0); }
    static std::uint64_t shared_text(std::uint32_t index) {
        return slot::boxed(slot::tag::shared_text, index);
    }

    // For texts written in place (formulas built piece by piece): write to `pool()` from
    // `pool_size()` on, then take the slot with `text_from`.
    std::string& pool() { return pool_; }
    std::uint64_t text_from(cell_kind kind, std::size_t offset);

    sheet finish(std::string name);

private:
    void add_elsewhere(std::uint32_t row, std::uint32_t col, std::uint64_t bits);
    void record_run(std::uint32_t row, std::uint32_t col);

    slot_array slots_;
    std::vector<cell_run> runs_;
    std::vector<std::uint32_t> row_runs_;  // first run of each row seen so far
    std::string pool_;
    std::vector<std::uint64_t> texts_;
    std::vector<double> dates_;
    std::uint32_t cur_row_ = ~0u;  // row of the open run (none yet)
    std::uint32_t next_col_ = 0;   // column that would extend it
    bool ordered_ = true;
    // Once a cell comes out of order, every cell's position, in slot order.
    struct position {
        std::uint32_t row, col;
    };
    std::vector<position> positions_;
};

// The sheets of one file. A load may read only some of its sheets: every sheet is listed by name,
// in workbook order, but only those read hold cells and can be found.
class workbook {
public:
    explicit workbook(std::filesystem::path path = {}, bool date1904 = false)
        : path_(std::move(path)), date1904_(date1904) {}
    workbook(const workbook&) = delete;
    workbook& operator=(const workbook&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Every sheet of the file in workbook order, read or not.
    std::vector<std::string> sheet_names() const { return names_; }
    // The file holds a sheet of this name (exact, case-sensitive), read or not.
    bool has_sheet(std::string_view name) const;
    // The sheet was read: its cells are here.
    bool sheet_read(std::string_view name) const { return find_sheet(name) != nullptr; }
    const sheet* find_sheet(std::string_view name) const;  // a sheet read; null if none
    // Throws workbook_error of kind missing_sheet when the sheet is absent or was not read.
    const sheet& sheet_by_name(std::string_view name) const;
    const std::vector<sheet>& sheets() const { return sheets_; }  // those read, workbook order
    bool date1904() const { return date1904_; }

    std::string_view shared_string(std::uint64_t index) const {
        const std::uint64_t ref = shared_refs_[index];
        return std::string_view(shared_pool_).substr(ref >> 24, ref & 0xFFFFFF);
    }
    std::size_t shared_string_count() const { return shared_refs_.size(); }
    // Bytes of text held: the shared strings and every sheet's own texts.
    std::size_t text_bytes() const;
    std::size_t memory_bytes() const;  // every sheet's and the shared strings'

    // Assembly, by the loader and by tests that build a workbook in memory. Each reference is
    // (offset << 24 | length) into the pool.
    void set_path(std::filesystem::path p) { path_ = std::move(p); }
    void set_shared_strings(std::string pool, std::vector<std::uint64_t> refs);
    void set_shared_strings(std::string pool, slot_array refs);
    void add_sheet(sheet s);
    // A sheet of the file that was not read.
    void add_unread_sheet(std::string name) { names_.push_back(std::move(name)); }
    void reserve_sheets(std::size_t n) { sheets_.reserve(n); }

private:
    std::filesystem::path path_;
    std::vector<std::string> names_;
    std::vector<sheet> sheets_;
    std::string shared_pool_;
    slot_array shared_refs_;
    bool date1904_ = false;
};

// "A1"-style name of a 0-based position, for messages.
std::string cell_name(std::uint32_t row, std::uint32_t col);

}  // namespace velmora::workbook
