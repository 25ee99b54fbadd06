/*
 * Flattens the lines of a figure into one table row per drawn point. Each heading is first split
 * into sheet name and pixel; the point loop then repeats those beside every value, appending to
 * all six columns together so that they stay equally long. A line without an x axis adds no rows.
 */
#include "curves/figure_data.h"

#include <algorithm>
#include <limits>

namespace velmora::curves {

std::optional<std::pair<std::string, fcs::pixel_coord>> split_source(std::string_view heading) {
    if (heading.empty() || heading.back() != ')') return std::nullopt;
    // Searching from the end keeps earlier brackets in the name: "A (b) (3, 4)" gives "A (b)" and
    // the pixel (3, 4). A heading with nothing before the bracket is refused.
    const std::size_t open = heading.rfind(" (");
    if (open == std::string_view::npos || open == 0) return std::nullopt;
    workbook::cell_value label;
    label.kind = workbook::cell_kind::text;
    label.text = heading.substr(open + 1);
    const auto pixel = fcs::parse_coord(label);
    if (!pixel) return std::nullopt;
    return std::pair{std::string(heading.substr(0, open)), *pixel};
}

data_export::table long_table(std::span<const figure::line_data> lines) {
    std::size_t rows = 0;
    for (const figure::line_data& line : lines) {
        // Must count as the fill loop below does: 5 x values against 3 y values make 3 rows.
        if (line.x) rows += std::min(line.x->size(), line.y.size());
    }
    data_export::column book{"workbook", {}}, sheet{"sheet", {}}, x{"x", {}}, y{"y", {}},
        tau{"tau [s]", {}}, value{"value", {}};
    book.texts.reserve(rows);
    sheet.texts.reserve(rows);
    for (auto* c : {&x, &y, &tau, &value}) c->values.reserve(rows);
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    for (const figure::line_data& line : lines) {
        if (!line.x) continue;
        const auto source = split_source(line.heading);
        const std::string& name = source ? source->first : line.heading;
        const double px = source ? static_cast<double>(source->second.x) : none;
        const double py = source ? static_cast<double>(source->second.y) : none;
        const std::size_t n = std::min(line.x->size(), line.y.size());
        for (std::size_t i = 0; i < n; ++i) {
            book.texts.push_back(line.workbook);
            sheet.texts.push_back(name);
            x.values.push_back(px);
            y.values.push_back(py);
            tau.values.push_back((*line.x)[i]);
            value.values.push_back(line.y[i]);
        }
    }
    data_export::table t;
    // Lines that name no workbook (tables built without a window) need no column for it.
    const bool named = std::any_of(lines.begin(), lines.end(),
                                   [](const figure::line_data& l) { return !l.workbook.empty(); });
    // One named line is enough to keep the column; unnamed lines then have empty cells in it.
    if (named) t.columns.push_back(std::move(book));
    for (auto* c : {&sheet, &x, &y, &tau, &value}) t.columns.push_back(std::move(*c));
    return t;
}

}  // namespace velmora::curves
