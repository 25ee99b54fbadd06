#include "model/curve_matrix.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "workbook/cell_text.h"

namespace velmora::model {

namespace {

// The row selection of the curve readers: the pixel of column A, or none for a row to skip.
std::optional<pixel_coord> row_pixel(const workbook::row_view& row) {
    if (row.begin() == row.end() || row.begin()->col != 0) return std::nullopt;
    return fcs::parse_coord(row.value(*row.begin()));
}

// At least as many values as the row's curve holds: its stored cells from column B on less the
// first, without looking at them (a formatting-only cell among them counts, though it is no value).
std::size_t curve_bound(const workbook::row_view& row) {
    const auto stored = static_cast<std::size_t>(row.end() - row.begin());
    return stored > 2 ? stored - 2 : 0;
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

curve_matrix curve_matrix::from_values(std::string file, std::string sheet,
                                       std::span<const pixel_coord> pixels, std::size_t channels,
                                       std::span<const double> values) {
    if (values.size() != pixels.size() * channels)
        throw std::invalid_argument("the curves of \"" + sheet + "\" do not fit their pixels");
    curve_matrix m;
    m.file_ = std::move(file);
    m.sheet_ = std::move(sheet);
    std::vector<std::size_t> source;
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        const auto [it, fresh] = m.index_.try_emplace(pixels[p], m.pixels_.size());
        if (fresh) {
            m.pixels_.push_back(pixels[p]);
            source.push_back(p);
        } else {
            source[it->second] = p;
        }
    }
    m.channels_ = channels;
    m.values_ = double_array(source.size() * channels, 0.0);
    for (std::size_t i = 0; i < source.size(); ++i)
        std::copy_n(values.data() + source[i] * channels, channels,
                    m.values_.data() + i * channels);
    m.lengths_.assign(source.size(), static_cast<std::uint32_t>(channels));
    return m;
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

    // One walk over the cells: room for the longest a curve can be, then each row decoded into it.
    std::size_t stride = 0;
    for (std::uint32_t r : source) stride = std::max(stride, curve_bound(sheet.row(r)));
    m.values_ = double_array(source.size() * stride, std::numeric_limits<double>::quiet_NaN());
    m.lengths_.reserve(source.size());

    for (std::size_t i = 0; i < source.size(); ++i) {
        const workbook::row_view row = sheet.row(source[i]);
        double* out = m.values_.data() + i * stride;
        std::size_t k = 0;
        bool first = true;  // the first value belongs to lag 0, which is never drawn
        bool faulty = false;
        const auto end = row.end();
        for (auto c = row.begin() + 1; c < end; ++c) {
            if (c->kind == workbook::cell_kind::empty) continue;
            if (first) {
                first = false;
                continue;
            }
            if (c->kind == workbook::cell_kind::number) {
                out[k] = std::bit_cast<double>(c->bits);
            } else {
                const workbook::cell_value v = row.value(*c);
                if (const auto number = fcs::to_number(v)) {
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
        m.lengths_.push_back(static_cast<std::uint32_t>(k));
        m.channels_ = std::max(m.channels_, k);
    }

    // Cells that only carry formatting made the room wider than any curve: close it up.
    if (m.channels_ < stride) {
        double* values = m.values_.data();
        for (std::size_t i = 0; i < source.size(); ++i) {
            std::copy_n(values + i * stride, m.channels_, values + i * m.channels_);
        }
    }
    return m;
}

}  // namespace velmora::model
