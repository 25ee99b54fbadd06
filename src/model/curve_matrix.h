// One curve sheet decoded into one dense array of doubles: a row per pixel in the order
// build_lookup gives (first appearance; a later row of the same pixel replaces the values), a
// column per lag channel. Drawing then walks plain numbers instead of cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fcs/sheet_readers.h"
#include "model/double_array.h"
#include "workbook/workbook.h"

namespace velmora::model {

using fcs::pixel_coord;

// The first value of a curve that is not a number: where it stands in the curve, its text as the
// spreadsheet shows it, and its cell ("F12").
struct curve_fault {
    std::size_t index = 0;
    std::string text;
    std::string cell;
};

class curve_matrix {
public:
    const std::string& sheet() const { return sheet_; }

    std::size_t size() const { return pixels_.size(); }
    bool empty() const { return pixels_.empty(); }
    std::size_t channels() const { return channels_; }  // the longest curve's length

    std::span<const pixel_coord> pixels() const { return pixels_; }
    std::optional<std::size_t> find(const pixel_coord& pixel) const;

    // The curve of row `row` as stored: its own length, NaN where a value is not a number.
    std::span<const double> curve(std::size_t row) const {
        return {values_.data() + row * channels_, lengths_[row]};
    }
    // The first value of the row that is not a number, or null.
    const curve_fault* fault(std::size_t row) const;

    // The curve as numbers. Throws workbook_error naming the file, the sheet and the cell of its
    // first value that is not a number.
    std::span<const double> numbers(std::size_t row) const;

    // Every row, `channels()` values each; rows shorter than the longest end in NaN.
    std::span<const double> values() const { return {values_.data(), pixels_.size() * channels_}; }
    std::span<const std::uint32_t> lengths() const { return lengths_; }

    // Decodes `sheet` of `wb` (build_lookup's row selection, each value by the number conversion).
    static curve_matrix decode(const workbook::workbook& wb, const workbook::sheet& sheet);
    // The curves of `sheet` given as arrays: per pixel `channels` values (NaN for none), row by
    // row; a pixel given again replaces its values where it first stood, as a sheet's row does.
    // `file` is what errors name. Throws std::invalid_argument when `values` does not fit.
    static curve_matrix from_values(std::string file, std::string sheet,
                                    std::span<const pixel_coord> pixels, std::size_t channels,
                                    std::span<const double> values);

private:
    std::string file_;
    std::string sheet_;
    std::vector<pixel_coord> pixels_;
    std::unordered_map<pixel_coord, std::size_t, fcs::pixel_coord_hash> index_;
    std::size_t channels_ = 0;
    double_array values_;
    std::vector<std::uint32_t> lengths_;
    std::vector<std::pair<std::size_t, curve_fault>> faults_;  // by row, ascending
};

// "(x, y)", as messages and exported headings name a pixel.
std::string pixel_text(const pixel_coord& pixel);

}  // namespace velmora::model
