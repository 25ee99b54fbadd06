#include "model/curve_matrix.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "workbook/cell_text.h"

namespace velmora::model {

namespace {

// The row selection of the curve readers: the pixel of column A, or none for a row to skip.
std::optional<pixel_coord> row_pixel(const workbook::row_view& row) {
    if (row.begin() == row.end() || row.begin()->col != 0) return std::nullopt;
    return workbook::parse_coord(row.value(*row.begin()));
}

// How many values the row's curve holds: its non-empty cells from column B on, less the first.
std::size_t curve_length(const workbook::row_view& row) {
    std::size_t n = 0;
    for (auto c = row.begin() + 1; c < row.end(); ++c) {
        if (c->kind != workbook::cell_kind::empty) ++n;
    }
    return n == 0 ? 0 : n - 1;
}

}  // namespace

std::string pixel_text(const pixel_coord& pixel) {
    return "(" + std::to_string(pixel.x) + ", " + std::to_string(pixel.y) + ")";
}

std::optional<std::size_t> curve_matrix::find(const pixel_coord& pixel) const {
    const auto it = index_.find(pixel);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

const curve_fault* curve_matrix::fault(std::size_t row) const {
    const auto it = std::lower_bound(faults_.begin(), faults_.end(), row,
                                     [](const auto& f, std::size_t r) { return f.first < r; });
    return it != faults_.end() && it->first == row ? &it->second : nullptr;
}

std::span<const double> curve_matrix::numbers(std::size_t row) const {
    if (const curve_fault* f = fault(row)) {
        throw workbook::workbook_error(file_,
                                       "the curve of pixel " + pixel_text(pixels_[row]) +
                                           " holds \"" + f->text + "\", which is not a number",
                                       sheet_, f->cell);
    }
    return curve(row);
}

curve_matrix curve_matrix::decode(const workbook::workbook& wb, const workbook::sheet& sheet) {
    curve_matrix m;
    m.file_ = wb.path().string();
    m.sheet_ = sheet.name();

    // Which row each pixel keeps (its last) and where it stands (at its first).
    std::vector<std::uint32_t> source;
    for (std::uint32_t r = 0; r < sheet.row_count(); ++r) {
        const auto pixel = row_pixel(sheet.row(r));
        if (!pixel) continue;
        const auto [it, fresh] = m.index_.try_emplace(*pixel, m.pixels_.size());
        if (fresh) {
            m.pixels_.push_back(*pixel);
            source.push_back(r);
        } else {
            source[it->second] = r;
        }
    }

    m.lengths_.reserve(source.size());
    for (std::uint32_t r : source) {
        const std::size_t n = curve_length(sheet.row(r));
        m.lengths_.push_back(static_cast<std::uint32_t>(n));
        m.channels_ = std::max(m.channels_, n);
    }
    m.values_.assign(source.size() * m.channels_, std::numeric_limits<double>::quiet_NaN());

    for (std::size_t i = 0; i < source.size(); ++i) {
        const workbook::row_view row = sheet.row(source[i]);
        double* out = m.values_.data() + i * m.channels_;
        std::size_t k = 0;
        bool first = true;  // the first value belongs to lag 0, which is never drawn
        bool faulty = false;
        for (auto c = row.begin() + 1; c < row.end(); ++c) {
            if (c->kind == workbook::cell_kind::empty) continue;
            if (first) {
                first = false;
                continue;
            }
            if (c->kind == workbook::cell_kind::number) {
                out[k] = std::bit_cast<double>(c->bits);
            } else {
                const workbook::cell_value v = row.value(*c);
                if (const auto number = workbook::to_number(v)) {
                    out[k] = *number;
                } else if (!faulty) {
                    faulty = true;
                    m.faults_.push_back({i,
                                         {k, workbook::cell_text(v, wb.date1904()),
                                          workbook::cell_name(source[i], c->col)}});
                }
            }
            ++k;
        }
    }
    return m;
}

}  // namespace velmora::model
