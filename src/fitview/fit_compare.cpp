/*
 * Compares fit sets held as tables of one export, pixel by pixel and then set by set, and can
 * store the outcome as a new table. The pass over the pixels finds the lowest AICc and BIC and the
 * weights, and counts the preferences; the pass over the sets turns those counts into shares and
 * adds medians and the agreement with the export's own fit. Set indices follow the order of the
 * tables passed in, in the preferences, the weights and the sets alike, and add_choice_table
 * relies on that.
 */
#include "fitview/fit_compare.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fit/fit_model.h"
#include "param_views/param_stats.h"

namespace velmora::fitview {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool is_fit_param(std::string_view column) {
    for (std::size_t j = 0; j < fit::param_count; ++j)
        if (fit::param_name(static_cast<fit::param>(j)) == column) return true;
    return false;
}

// Returns a reference into the model, not a copy; compare_fits keeps pointers to such columns for
// its whole run.
const std::vector<double>& values_of(const model::export_model& m, const std::string& table,
                                     std::string_view column) {
    const std::vector<double>* v = m.param(fcs::table_qualified(table, column));
    if (!v) {
        throw std::invalid_argument("the table \"" + table + "\" has no column \"" +
                                    std::string(column) + "\"");
    }
    return *v;
}

}  // namespace

fit_comparison compare_fits(const model::export_model& m, std::span<const std::string> tables,
                            fcs::group in) {
    // The pixel loop needs at least one set: with none, `all` would stay true and `best` -1, which
    // is then used as an index.
    if (tables.empty()) throw std::invalid_argument("no fit set to compare");
    const std::vector<fcs::pixel_coord>& pixels = m.labels().pixels;
    const std::size_t n = pixels.size();

    // Per set: its valid pixels and its AICc.
    std::vector<std::vector<bool>> valid(tables.size(), std::vector<bool>(n));
    std::vector<const std::vector<double>*> aicc, bic;
    for (std::size_t s = 0; s < tables.size(); ++s) {
        const fcs::valid_pixels& v = m.table_valid(tables[s]);
        for (std::size_t i = 0; i < n; ++i) valid[s][i] = v.contains(pixels[i]);
        aicc.push_back(&values_of(m, tables[s], "AICc"));
        bic.push_back(&values_of(m, tables[s], "BIC"));
    }

    fit_comparison out;
    out.preferred.assign(n, -1);
    out.preferred_bic.assign(n, -1);
    out.weights.assign(tables.size(), std::vector<double>(n, nan));
    std::vector<std::size_t> preferring(tables.size(), 0), preferring_bic(tables.size(), 0);
    std::size_t compared_bic = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double lowest = std::numeric_limits<double>::infinity();
        std::int32_t best = -1;
        bool all = true;
        // One set without a valid fit or a finite AICc takes the pixel out for every set, so that
        // the AICc shares rest on the same pixels. On a tie the earlier set wins.
        for (std::size_t s = 0; s < tables.size() && all; ++s) {
            const double a = (*aicc[s])[i];
            all = valid[s][i] && std::isfinite(a);
            if (all && a < lowest) {
                lowest = a;
                best = static_cast<std::int32_t>(s);
            }
        }
        if (!all) continue;
        out.preferred[i] = best;
        ++out.compared;
        ++preferring[static_cast<std::size_t>(best)];
        // Measured from the lowest, one term is exp(0) = 1 and the sum cannot vanish; raw values
        // of 2000 would all give exp(-1000) = 0. AICc 100, 102 and 110 give 1, 0.368 and 0.007, so
        // weights of 0.73, 0.27 and 0.005.
        double sum = 0.0;
        for (std::size_t s = 0; s < tables.size(); ++s)
            sum += std::exp(-0.5 * ((*aicc[s])[i] - lowest));
        for (std::size_t s = 0; s < tables.size(); ++s)
            out.weights[s][i] = std::exp(-0.5 * ((*aicc[s])[i] - lowest)) / sum;

        // Runs only for pixels already compared by AICc. One BIC that is not finite drops the
        // pixel from the BIC count alone, hence the separate `compared_bic` as denominator.
        double lowest_bic = std::numeric_limits<double>::infinity();
        std::int32_t best_bic = -1;
        for (std::size_t s = 0; s < tables.size(); ++s) {
            const double b = (*bic[s])[i];
            if (!std::isfinite(b)) {
                best_bic = -1;
                break;
            }
            if (b < lowest_bic) {
                lowest_bic = b;
                best_bic = static_cast<std::int32_t>(s);
            }
        }
        if (best_bic < 0) continue;
        out.preferred_bic[i] = best_bic;
        ++compared_bic;
        ++preferring_bic[static_cast<std::size_t>(best_bic)];
    }

    const bool has_export = m.has_group(in);
    const fcs::valid_pixels* export_valid = has_export ? &m.valid(in) : nullptr;
    for (std::size_t s = 0; s < tables.size(); ++s) {
        set_comparison c;
        c.table = tables[s];
        c.valid = static_cast<std::size_t>(std::count(valid[s].begin(), valid[s].end(), true));
        // With no pixel compared the shares keep their NaN, not 0.
        if (out.compared)
            c.preferring = static_cast<double>(preferring[s]) / static_cast<double>(out.compared);
        if (compared_bic)
            c.preferring_bic =
                static_cast<double>(preferring_bic[s]) / static_cast<double>(compared_bic);
        std::vector<std::string> columns;
        for (const auto& [name, column] : m.table_columns(tables[s]))
            if (is_fit_param(name)) columns.push_back(name);
        // Takes every valid pixel of this set, also those another set could not fit, so the
        // medians of two sets can rest on different pixels.
        const auto median_of = [&](const std::vector<double>& v) {
            std::vector<double> kept;
            for (std::size_t i = 0; i < n; ++i)
                if (valid[s][i]) kept.push_back(v[i]);
            return param_views::describe_values(kept).median;
        };
        for (const std::string& name : columns)
            c.medians.push_back({name, median_of(values_of(m, tables[s], name))});
        c.medians.push_back({"reduced Chi2", median_of(values_of(m, tables[s], "reduced Chi2"))});

        if (export_valid) {
            for (const std::string& name : columns) {
                // The cf group's columns go by their bare names, the other groups' by names
                // qualified with the group.
                const std::string own =
                    in == fcs::group::cf ? name : fcs::group_qualified(in, name);
                const std::vector<double>* theirs = m.param(own);
                if (!theirs) continue;
                const std::vector<double>& ours = values_of(m, tables[s], name);
                std::vector<double> ratios;
                std::size_t agreeing = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const double a = ours[i], b = (*theirs)[i];
                    if (!valid[s][i] || !export_valid->contains(pixels[i]) || !std::isfinite(a) ||
                        !std::isfinite(b) || b == 0.0)
                        continue;
                    ratios.push_back(a / b);
                    // Relative to the larger magnitude, so swapping the two changes nothing:
                    // 10.0005 agrees with 10 (0.0005 against a limit of 0.001), 10.002 does not.
                    if (std::abs(a - b) <= agreement_tolerance * std::max(std::abs(a), std::abs(b)))
                        ++agreeing;
                }
                export_agreement e{name, param_views::describe_values(ratios).median, nan,
                                   ratios.size()};
                if (!ratios.empty())
                    e.agreeing = static_cast<double>(agreeing) / static_cast<double>(ratios.size());
                c.versus_export.push_back(std::move(e));
            }
        }
        out.sets.push_back(std::move(c));
    }
    return out;
}

std::string add_choice_table(const model::export_model& m, const fit_comparison& c) {
    const std::vector<std::string> tables = m.tables();
    std::string name;
    // Takes the first free number, so a gap is filled: with "Choice 1" and "Choice 3" present the
    // name is "Choice 2".
    for (int k = 1;; ++k) {
        name = "Choice " + std::to_string(k);
        if (std::find(tables.begin(), tables.end(), name) == tables.end()) break;
    }
    const std::size_t n = c.preferred.size();
    std::vector<std::string> columns{"preferred", "preferred BIC"};
    std::vector<std::vector<double>> values(2, std::vector<double>(n, nan));
    std::vector<bool> valid(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A pixel is valid on its AICc preference alone; without a BIC preference its second
        // column stays NaN.
        valid[i] = c.preferred[i] >= 0;
        if (valid[i]) values[0][i] = c.preferred[i] + 1.0;
        if (c.preferred_bic[i] >= 0) values[1][i] = c.preferred_bic[i] + 1.0;
    }
    for (std::size_t s = 0; s < c.sets.size(); ++s) {
        columns.push_back("weight " + c.sets[s].table);
        values.push_back(c.weights[s]);
    }
    m.add_table(name, std::move(columns), std::move(values), std::move(valid));
    return name;
}

}  // namespace velmora::fitview
