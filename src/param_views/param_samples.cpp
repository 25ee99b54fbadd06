/*
 * Collects the values of one or two parameters pixel by pixel, keeping pixels and values in
 * parallel vectors. read_samples checks the sheet and the names, obtains the filter's passing
 * pixels and hands over to sample_named. That reads the fit table through sample_params when the
 * header has every name, and otherwise walks the model's labelled pixels, where header columns and
 * further parameters can be paired.
 */
#include "param_views/param_samples.h"

#include <cmath>
#include <limits>

namespace velmora::param_views {

namespace {

using fcs::fit_param_sheet;

void require_fit_params(const model::export_model& m) {
    if (!m.has_pixels()) {
        throw workbook::workbook_error(m.path().string(), "the workbook has no such sheet",
                                       std::string(fit_param_sheet));
    }
}

// Returns the column's index, or throws an error carrying the file, the sheet and the name that
// was not found.
int require_column(const model::export_model& m, const fcs::col_map& columns,
                   std::string_view name) {
    const auto column = fcs::column_of(columns, name);
    if (!column) {
        throw workbook::workbook_error(
            m.path().string(),
            "no fit parameter named \"" + std::string(name) + "\" in the header row",
            std::string(fit_param_sheet));
    }
    return *column;
}

}  // namespace

param_samples sample_params(const fcs::fit_param_table& table, const fcs::valid_pixels& valid,
                            const fcs::valid_pixels* passing, int first,
                            std::optional<int> second) {
    param_samples s;
    s.pixels.reserve(table.size());
    s.first.reserve(table.size());
    if (second) s.second.reserve(table.size());
    for (const auto& [pixel, row] : table) {
        // Invalid and filtered pixels are skipped before any value is read, so left_out counts
        // neither of them.
        if (!valid.contains(pixel)) continue;
        if (passing && !passing->contains(pixel)) continue;
        const double a = fcs::param_value(row, first);
        // With one parameter, 0.0 takes the second place so that the finite test below depends on
        // the first value alone.
        const double b = second ? fcs::param_value(row, *second) : 0.0;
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

std::optional<param_samples> sample_named(const model::export_model& m, const fcs::col_map& columns,
                                          const fcs::valid_pixels* passing, std::string_view first,
                                          std::optional<std::string_view> second) {
    const auto a = fcs::column_of(columns, first);
    const auto b = second ? fcs::column_of(columns, *second) : std::nullopt;
    // A second name that was asked for but is not in the header must not pass here, or it would be
    // dropped silently.
    if (a && (!second || b)) return sample_params(m.fit_table(), m.valid(), passing, *a, b);

    // A further name: values aligned to the model's pixels, each with the group whose fit must
    // be valid besides CF's.
    struct source {
        const std::vector<double>* values = nullptr;
        const fcs::valid_pixels* group_valid = nullptr;
    };
    const auto source_of = [&](std::string_view name,
                               std::optional<int> column) -> std::optional<source> {
        // A header column needs no group of its own, since the loop below already demands a valid
        // CF fit.
        if (column) return source{&m.column(*column), nullptr};
        const std::vector<double>* values = m.further_param(name);
        if (!values) return std::nullopt;
        const auto* f = m.find_further(name);
        return source{values, f->in == fcs::group::cf ? nullptr : &m.valid(f->in)};
    };
    const auto sa = source_of(first, a);
    if (!sa) return std::nullopt;
    std::optional<source> sb;
    if (second) {
        sb = source_of(*second, b);
        if (!sb) return std::nullopt;
    }
    const std::vector<fcs::pixel_coord>& pixels = m.labels().pixels;
    const fcs::valid_pixels& valid = m.valid();
    param_samples s;
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        const fcs::pixel_coord& pixel = pixels[p];
        if (!valid.contains(pixel)) continue;
        if (passing && !passing->contains(pixel)) continue;
        const auto value = [&](const source& src) {
            // NaN sends the pixel to left_out instead of skipping it unseen: one valid in CF but
            // not in ACF1 is counted there when an ACF1 name is asked for.
            if (src.group_valid && !src.group_valid->contains(pixel))
                return std::numeric_limits<double>::quiet_NaN();
            return (*src.values)[p];
        };
        const double va = value(*sa);
        const double vb = sb ? value(*sb) : 0.0;
        if (!std::isfinite(va) || !std::isfinite(vb)) {
            ++s.left_out;
            continue;
        }
        s.pixels.push_back(pixel);
        s.first.push_back(va);
        if (sb) s.second.push_back(vb);
    }
    return s;
}

param_samples read_samples(const model::export_model& m, const std::optional<fcs::col_map>& columns,
                           const fcs::pixel_filter& filter, std::string_view first,
                           std::optional<std::string_view> second) {
    require_fit_params(m);
    // Without a header map the names are empty, so only further parameters can be found.
    const fcs::col_map& names = columns ? *columns : fcs::col_map{};
    // A name neither of the header nor of the model's further names is refused as before.
    for (const auto name : {std::optional<std::string_view>(first), second}) {
        // The name is already known to be missing from the header, so this call serves only to
        // throw its error.
        if (name && !fcs::column_of(names, *name) && !m.further_param(*name))
            require_column(m, names, *name);
    }
    std::shared_ptr<const fcs::filter_result> passing;
    // The shared pointer stays in this scope because sample_named gets only a raw pointer into the
    // result.
    if (filter.in_use()) passing = m.passing(filter);
    // Every name was found above in the header or among the further parameters, the two places
    // sample_named looks, so the optional holds a value.
    return *sample_named(m, names, passing ? &passing->passing : nullptr, first, second);
}

}  // namespace velmora::param_views
