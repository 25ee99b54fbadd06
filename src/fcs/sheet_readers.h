// The readers that turn the loaded workbook's sheets into the tables every command works on.
// Pure functions of the workbook: they keep nothing between calls.
#pragma once

// Qt's moc, which reads this header through the tests and widgets, fails to parse <compare>;
// the compiler proper always sees it.
#ifndef Q_MOC_RUN
#include <compare>
#endif
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "text/field_text.h"
#include "workbook/cell_model.h"

namespace velmora::fcs {

// The sheets of an export besides the curves of the views (fcs/views.h).
inline constexpr std::string_view fit_param_sheet = "CF - Fit Parameters";
inline constexpr std::string_view lag_time_sheet = "Lag Time";
inline constexpr std::string_view settings_sheet = "Experimental settings";

struct pixel_coord {
    std::int64_t x = 0;
    std::int64_t y = 0;
    auto operator<=>(const pixel_coord&) const = default;
};

struct pixel_coord_hash {
    std::size_t operator()(const pixel_coord& p) const noexcept {
        // Unsigned, so that labels near the 64-bit limits wrap instead of overflowing.
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(p.x) * 1000003u ^
                                          static_cast<std::uint64_t>(p.y));
    }
};

// A map that keeps the order of first insertion; a later insert of the same key replaces the
// value in place.
template <class V>
class pixel_table {
public:
    void insert_or_replace(const pixel_coord& key, V value) {
        auto [it, fresh] = index_.try_emplace(key, entries_.size());
        if (fresh) {
            entries_.emplace_back(key, std::move(value));
        } else {
            entries_[it->second].second = std::move(value);
        }
    }
    const V* find(const pixel_coord& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(const pixel_coord& key) const { return index_.count(key) != 0; }
    void reserve(std::size_t n) {
        entries_.reserve(n);
        index_.reserve(n);
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<std::pair<pixel_coord, V>> entries_;
    std::unordered_map<pixel_coord, std::size_t, pixel_coord_hash> index_;
};

using cell_list = std::vector<workbook::cell_value>;
using curve_table = pixel_table<cell_list>;  // curve values as read, not yet converted

// One whole fit-parameter row from column A: as wide as the sheet, so that a column index from
// the col_map addresses it directly. A row read from a sheet stays where the sheet keeps it and
// is decoded as asked: a study holds the fit tables of tens of workbooks, and a copy of each cell
// in its own list per pixel cost four times the sheet's memory and most of the time of reading
// the table. Such a row, and the table holding it, need the sheet's workbook for as long as they
// are used (as text cells always did).
class fit_row {
public:
    fit_row() = default;
    // A row of its own, exactly as given, as wide as `cells`.
    fit_row(cell_list cells) : cells_(std::move(cells)), width_(cells_.size()) {}
    // Row `r` of `sheet`, as wide as the sheet.
    fit_row(const workbook::sheet& sheet, std::uint32_t r)
        : sheet_(&sheet), row_(r), width_(sheet.column_count()) {
        const std::span<const std::uint64_t> a = sheet.row(r).from_column_a();
        direct_ = a.data();
        direct_count_ = a.size();
    }

    std::size_t size() const { return width_; }
    // Cells stored for the row: a formatting cell at XFD1 makes it as wide as the sheet, yet it
    // holds only what the file holds.
    std::size_t held() const;
    // Empty for every column without a value; callers keep to size().
    workbook::cell_value operator[](std::size_t col) const {
        if (col >= width_) return {};
        // Every histogram, scatter plot and filter reads each pixel's cells through here.
        if (col < direct_count_) {
            const std::uint64_t bits = direct_[col];
            if (!workbook::slot::is_number(bits)) return sheet_->decode(bits);
            workbook::cell_value v;
            v.kind = workbook::cell_kind::number;
            v.number = std::bit_cast<double>(bits);
            return v;
        }
        if (sheet_) return sheet_->row(row_).at(static_cast<std::uint32_t>(col));
        return col < cells_.size() ? cells_[col] : workbook::cell_value{};
    }
    workbook::cell_value at(std::size_t col) const {
        if (col >= width_) throw std::out_of_range("fit_row::at");
        return (*this)[col];
    }

private:
    cell_list cells_;
    const workbook::sheet* sheet_ = nullptr;
    std::uint32_t row_ = 0;
    std::size_t width_ = 0;
    // The row's slots from column A on, as far as they run without a gap.
    const std::uint64_t* direct_ = nullptr;
    std::size_t direct_count_ = 0;
};
using fit_param_table = pixel_table<fit_row>;
using col_map = std::vector<std::pair<std::string, int>>;  // name -> column index, first-seen order
using valid_pixels = std::unordered_set<pixel_coord, pixel_coord_hash>;

// Number conversion: number itself, truth value 1/0, decimal text as velmora::text::to_number reads
// it. Anything else: none.
std::optional<double> to_number(const workbook::cell_value& value);
inline std::optional<double> to_number(std::string_view text) {
    return velmora::text::to_number(text);
}

// "(x, y)" label of a text cell; any other kind gives none. Labels beyond 64 bits saturate as in
// velmora::text::parse_int. A piece beyond 64 bits makes no label (parse_int would hold it at
// the limit, merging it with its neighbours).
std::optional<pixel_coord> parse_coord(const workbook::cell_value& value);

curve_table build_lookup(const workbook::sheet& sheet);
// The values build_lookup would hold for one pixel, or none, without building the whole table:
// what a single curve costs when only one is wanted.
std::optional<cell_list> lookup_curve(const workbook::sheet& sheet, const pixel_coord& pixel);
// Each reads its sheet of the workbook and throws workbook_error when the workbook lacks it.
fit_param_table build_fit_param_lookup(const workbook::workbook& wb);  // fit_param_sheet
col_map get_fit_param_columns(const workbook::workbook& wb);    // header row of the same sheet
valid_pixels build_valid_pixels(const workbook::workbook& wb);  // its column O
// The same over any sheet laid out as fit_param_sheet, such as "ACF1 - Fit Parameters";
// `date1904` is the workbook's date system, for a header that holds a date.
fit_param_table build_fit_param_lookup(const workbook::sheet& sheet);
col_map get_fit_param_columns(const workbook::sheet& sheet, bool date1904);
valid_pixels build_valid_pixels(const workbook::sheet& sheet);
std::vector<double> read_lag_axis(const workbook::workbook& wb);  // lag_time_sheet, column B

}  // namespace velmora::fcs
