/*
 * Gathers the values of one or two fit parameters for the pixels that are valid and pass the
 * filter. Both read_samples overloads first check the sheet, then resolve the names to columns,
 * and so fail before any table is read or filter applied. They differ in where the tables come
 * from: one builds them from the workbook on each call, the other asks the model. sample_params
 * then makes the single pass over the table for either.
 */
#include "maps/param_samples.h"

#include <cmath>

namespace velmora::maps {

namespace {

using workbook::fit_param_sheet;

void require_fit_params(const workbook::workbook& wb) {
    if (!wb.has_sheet(fit_param_sheet)) {
        throw workbook::workbook_error(wb.path().string(), "the workbook has no such sheet",
                                       std::string(fit_param_sheet));
    }
}

int require_column(const workbook::workbook& wb, const workbook::col_map& columns,
                   std::string_view name) {
    const auto column = workbook::column_of(columns, name);
    if (!column) {
        throw workbook::workbook_error(
            wb.path().string(),
            "no fit parameter named \"" + std::string(name) + "\" in the header row",
            std::string(fit_param_sheet));
    }
    return *column;
}

}  // namespace

param_samples sample_params(const workbook::fit_param_table& table,
                            const workbook::valid_pixels& valid,
                            const workbook::valid_pixels* passing, int first,
                            std::optional<int> second) {
    param_samples s;
    s.pixels.reserve(table.size());
    s.first.reserve(table.size());
    if (second) s.second.reserve(table.size());
    for (const auto& [pixel, row] : table) {
        if (!valid.contains(pixel)) continue;
        // A null `passing` means no filter, whereas an empty set would reject every pixel. Pixels
        // dropped here or above do not add to left_out.
        if (passing && !passing->contains(pixel)) continue;
        const double a = workbook::param_value(row, first);
        // Without a second parameter, 0.0 passes the finite check below and is not stored.
        const double b = second ? workbook::param_value(row, *second) : 0.0;
        // A pixel is kept or left out whole, which keeps the vectors aligned by index. Values 3
        // and NaN add one to left_out and store nothing.
        if (!std::isfinite(a) || !std::isfinite(b)) {
            ++s.left_out;
            continue;
        }
        s.pixels.push_back(pixel);
        s.first.push_back(a);
        if (second) s.second.push_back(b);
    }
    return s;
}

param_samples read_samples(const workbook::workbook& wb,
                           const std::optional<workbook::col_map>& columns,
                           const workbook::pixel_filter& filter, std::string_view first,
                           std::optional<std::string_view> second) {
    require_fit_params(wb);
    // The conditional yields a temporary map, a copy when `columns` is set, and the reference
    // keeps it alive to the end of the function. Without `columns` the names are looked up in an
    // empty map.
    const workbook::col_map& names = columns ? *columns : workbook::col_map{};
    const int a = require_column(wb, names, first);
    std::optional<int> b;
    if (second) b = require_column(wb, names, *second);
    const workbook::fit_param_table table = workbook::build_fit_param_lookup(wb);
    const workbook::valid_pixels valid = workbook::build_valid_pixels(wb);
    if (!filter.in_use()) return sample_params(table, valid, nullptr, a, b);
    const workbook::filter_result passing = workbook::apply_filter(filter, table, names, valid);
    return sample_params(table, valid, &passing.passing, a, b);
}

param_samples read_samples(const model::export_model& m,
                           const std::optional<workbook::col_map>& columns,
                           const workbook::pixel_filter& filter, std::string_view first,
                           std::optional<std::string_view> second) {
    require_fit_params(m.book());
    const workbook::col_map& names = columns ? *columns : workbook::col_map{};
    const int a = require_column(m.book(), names, first);
    std::optional<int> b;
    if (second) b = require_column(m.book(), names, *second);
    if (!filter.in_use()) return sample_params(m.fit_table(), m.valid(), nullptr, a, b);
    // Held in a local while sample_params reads the set through a plain pointer.
    const auto passing = m.passing(filter, names);
    return sample_params(m.fit_table(), m.valid(), &passing->passing, a, b);
}

}  // namespace velmora::maps
