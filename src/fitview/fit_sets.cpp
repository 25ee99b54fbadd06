/*
 * Keeps the fits run on one loaded export and turns them into the text and curves that reports
 * show. Adding a fit writes its values into the model as a table and records an entry under that
 * table's name, so the name ties the two together; renaming writes the table again before the
 * entry follows. The report functions share one rule: a pixel's position in m.labels().pixels is
 * also its index into the set. For a pixel within the set, report_of answers when its fit is valid
 * and reason_of when it is not.
 */
#include "fitview/fit_sets.h"

#include <algorithm>
#include <stdexcept>

#include "shell/number_format.h"

namespace velmora::fitview {

fit_sets::fit_sets(std::shared_ptr<const model::export_model> owner) : owner_(std::move(owner)) {}

std::shared_ptr<const model::export_model> fit_sets::owned() const {
    // The pointer returned keeps the export alive while the caller works on it; the member alone
    // does not.
    auto owner = owner_.lock();
    if (!owner) throw std::logic_error("the export of these fit sets is no longer loaded");
    return owner;
}

const fit_entry& fit_sets::add(batch::export_fit fit, fcs::group in, std::size_t fitted) {
    fit_entry entry;
    // The table is written while `fit` is still whole, since its set is moved out below. If this
    // throws, no entry has been kept.
    entry.table = batch::add_fit_table(*owned(), fit);
    entry.in = in;
    entry.sd_missing = fit.sd_missing;
    entry.fitted = fitted;
    entry.set = std::make_shared<const fit::fit_set>(std::move(fit.set));
    entries_.push_back(std::move(entry));
    // The newest run becomes the one reports draw: after a third fit `shown` is 2. The reference
    // returned points into the vector, so a later add may leave it dangling.
    shown = entries_.size() - 1;
    return entries_.back();
}

void fit_sets::rename(std::size_t index, const std::string& name) {
    if (index >= entries_.size()) throw std::invalid_argument("no such fit set");
    fit_entry& entry = entries_[index];
    if (name == entry.table) return;
    // Finds nothing both for an empty name and for one made only of spaces and tabs, so both are
    // refused.
    if (name.find_first_not_of(" \t") == std::string::npos)
        throw std::invalid_argument("a fit set needs a name");
    std::vector<std::string> columns;
    std::vector<std::vector<double>> values;
    batch::table_of(*entry.set, columns, values);
    std::vector<bool> valid(entry.set->pixels);
    for (std::size_t i = 0; i < valid.size(); ++i) valid[i] = entry.set->valid(i);
    const auto owner = owned();
    const std::vector<std::string> tables = owner->tables();
    if (std::find(tables.begin(), tables.end(), name) != tables.end())
        throw std::invalid_argument("the name \"" + name + "\" is a table's already");
    // The entry takes the name only once the table exists: if add_table throws, the entry still
    // goes by its old table.
    owner->add_table(name, std::move(columns), std::move(values), std::move(valid));
    entry.table = name;
}

std::vector<std::string> comparable_tables(const fit_sets& sets, std::size_t index,
                                           std::vector<std::string>* left_out) {
    const std::vector<fit_entry>& entries = sets.entries();
    if (index >= entries.size()) throw std::invalid_argument("no such fit set");
    const fit_entry& chosen = entries[index];
    std::vector<std::string> out;
    // The chosen set passes both tests and so is in the result itself. With a weighted choice in
    // one group, an unweighted set of that group goes to `left_out`, and a set of another group
    // goes to neither list.
    for (const fit_entry& e : entries) {
        if (e.in != chosen.in) continue;
        if (e.set->weighted == chosen.set->weighted)
            out.push_back(e.table);
        else if (left_out)
            left_out->push_back(e.table);
    }
    return out;
}

std::optional<curves::report_fit> reason_of(const model::export_model& m, const fit_entry& entry,
                                            const fcs::pixel_coord& pixel) {
    const std::vector<fcs::pixel_coord>& pixels = m.labels().pixels;
    const auto at = std::find(pixels.begin(), pixels.end(), pixel);
    if (at == pixels.end()) return std::nullopt;
    const auto i = static_cast<std::size_t>(at - pixels.begin());
    const fit::fit_set& set = *entry.set;
    // The range test comes first, so neither valid nor status is read past the end of the set.
    if (i >= set.pixels || set.valid(i)) return std::nullopt;
    curves::report_fit out;
    out.name = entry.table;
    // An empty name: the line is the text alone.
    out.lines.emplace_back(std::string(),
                           "no valid fit: " + std::string(fit::status_text(set.status[i])));
    return out;
}

std::string average_text(const batch::export_average_fit& f) {
    const auto text = [](double v) { return shell::number_to_digits(v, 4); };
    const std::size_t n = f.fit.curve.curves;
    std::string out = "Mean of " + std::to_string(n) + (n == 1 ? " curve" : " curves") +
                      (f.fit.fit.weighted ? "" : " (unweighted)") + ": ";
    const fit::curve_fit& c = f.fit.fit;
    if (c.status != fit::fit_status::ok)
        return out + "no valid fit, " + std::string(fit::status_text(c.status));
    std::string params;
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const auto p = static_cast<fit::param>(j);
        if (!fit::in_model(f.request.model, p)) continue;
        // The comma depends on what is already written, not on j, so skipping parameters outside
        // the model leaves no stray separator.
        if (!params.empty()) params += ", ";
        params += std::string(fit::param_name(p)) + " = " + text(c.value[j]);
        params += f.request.params[j].free ? " \u00b1 " + text(c.error[j]) : " (fixed)";
    }
    return out + params + "; reduced Chi2 = " + text(c.reduced_chi2) + ", AICc = " + text(c.aicc);
}

std::optional<curves::report_fit> report_of(const model::export_model& m, const fit_entry& entry,
                                            const fcs::pixel_coord& pixel) {
    const std::vector<fcs::pixel_coord>& pixels = m.labels().pixels;
    const auto at = std::find(pixels.begin(), pixels.end(), pixel);
    if (at == pixels.end()) return std::nullopt;
    const auto i = static_cast<std::size_t>(at - pixels.begin());
    const fit::fit_set& set = *entry.set;
    if (i >= set.pixels || !set.valid(i)) return std::nullopt;

    fit::param_values value{};
    for (std::size_t j = 0; j < fit::param_count; ++j)
        value[j] = set.value_at(static_cast<fit::param>(j), i);
    const std::vector<double>& tau = m.lag_axis();
    curves::report_fit out;
    out.name = entry.table;
    out.fit = fit::model_curve(set.request, value, tau);
    // Lags that the measured row does not reach keep this value, as do all lags when the pixel has
    // no measured curve.
    out.residuals.assign(tau.size(), fit::none);
    const model::curve_matrix& measured =
        m.curves(fcs::sheet_name(entry.in, fcs::group_sheet::measured));
    if (const auto row = measured.find(pixel)) {
        const std::size_t n = std::min(tau.size(), measured.channels());
        // Rows lie one after another: with 100 channels, row 2 starts at value 200. The row comes
        // from the sheet's own lookup, not from i.
        const double* g = measured.values().data() + *row * measured.channels();
        for (std::size_t k = 0; k < n; ++k) out.residuals[k] = g[k] - out.fit[k];
    }
    // A weighted fit's residuals in units of the SD, as the fit weighs them and as the exports
    // write theirs.
    if (set.weighted) {
        const model::curve_matrix& sd =
            m.curves(fcs::sheet_name(entry.in, fcs::group_sheet::standard_deviation));
        const auto row = sd.find(pixel);
        const std::size_t n = row ? std::min(tau.size(), sd.channels()) : 0;
        const double* s = row ? sd.values().data() + *row * sd.channels() : nullptr;
        // k < n is tested first, so a null `s` is never read. A residual of 0.02 with an SD of
        // 0.01 becomes 2; an SD that is 0 or NaN, or a lag past the SD row, gives none.
        for (std::size_t k = 0; k < tau.size(); ++k)
            out.residuals[k] = k < n && s[k] > 0.0 ? out.residuals[k] / s[k] : fit::none;
    }

    const auto text = [](double v) { return shell::number_to_digits(v, 4); };
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const auto p = static_cast<fit::param>(j);
        if (!fit::in_model(set.request.model, p)) continue;
        std::string shown = text(value[j]);
        // A parameter without a column in the set has no error to read, so it is marked as fixed.
        shown += set.has_column(p) ? " \u00b1 " + text(set.error_at(p, i)) : " (fixed)";
        out.lines.emplace_back(std::string(fit::param_name(p)), std::move(shown));
    }
    out.lines.emplace_back("reduced Chi2", text(set.reduced_chi2[i]));
    out.lines.emplace_back("AICc", text(set.aicc[i]));
    return out;
}

}  // namespace velmora::fitview
