#include "batch/export_fit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "fcs/observation_area.h"
#include "fcs/sheet_readers.h"
#include "text/field_text.h"
#include "workbook/workbook_error.h"

namespace velmora::batch {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// "1 x 0" (blanks anywhere around the numbers) as the pixels a spatial cross-correlation
// separates along x and y; none for anything else.
std::optional<std::pair<int, int>> parse_distance(std::string_view text) {
    const auto skip = [&](std::size_t i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        return i;
    };
    int v[2] = {0, 0};
    std::size_t i = skip(0);
    for (int k = 0; k < 2; ++k) {
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v[k]);
        if (ec != std::errc()) return std::nullopt;
        i = skip(static_cast<std::size_t>(end - text.data()));
        if (k == 0) {
            if (i >= text.size() || (text[i] != 'x' && text[i] != 'X')) return std::nullopt;
            i = skip(i + 1);
        }
    }
    if (i != text.size()) return std::nullopt;
    return std::pair{v[0], v[1]};
}

constexpr fcs::quantity side_needs[] = {fcs::quantity::pixel_size, fcs::quantity::magnification,
                                        fcs::quantity::binning};

// What w of the group derives from: the NA and the channel's wavelength and PSF factor, both
// channels' for the cross-correlation of a dual-colour export.
std::vector<fcs::quantity> w_needs(const model::export_model& m, fcs::group in) {
    using fcs::quantity;
    const bool cross = in == fcs::group::cf && m.dual();
    const bool second = in == fcs::group::acf2;
    std::vector<quantity> needed{quantity::na};
    if (cross || !second) needed.insert(needed.end(), {quantity::lambda1, quantity::sigma1});
    if (cross || second) needed.insert(needed.end(), {quantity::lambda2, quantity::sigma2});
    return needed;
}

}  // namespace

std::vector<fcs::quantity> optics_settings(const model::export_model& m, fcs::group in) {
    std::vector<fcs::quantity> out(std::begin(side_needs), std::end(side_needs));
    for (fcs::quantity q : w_needs(m, in)) out.push_back(q);
    return out;
}

fit::optics fit_optics(const model::export_model& m, fcs::group in, std::optional<double> a,
                       std::optional<double> w, const fcs::optics* settings) {
    const fcs::optics& o = settings ? *settings : m.optics();
    const fcs::observation_areas areas = fcs::areas_of(o);
    const bool cross = in == fcs::group::cf && m.dual();
    const bool second = in == fcs::group::acf2;
    std::vector<std::string> missing;
    if (!a && !areas.side) {
        for (std::string& name : fcs::missing_of(o, side_needs)) missing.push_back(std::move(name));
        if (missing.empty()) missing.push_back("a usable pixel size, magnification and binning");
    }
    const std::optional<double> w_setting = cross ? areas.w_cross : second ? areas.w2 : areas.w1;
    if (!w && !w_setting) {
        std::vector<std::string> lacking = fcs::missing_of(o, w_needs(m, in));
        if (lacking.empty()) lacking.push_back("a usable NA, wavelength and PSF factor");
        for (std::string& name : lacking)
            if (std::find(missing.begin(), missing.end(), name) == missing.end())
                missing.push_back(std::move(name));
    }
    if (!missing.empty()) {
        throw fit::fit_error(m.path().string() + ": the fit needs the optics a and w, and the " +
                             "settings lack " + joined(missing) + "; give a and w (um) instead");
    }
    fit::optics out;
    out.a = a ? *a : *areas.side;
    out.w = w ? *w : *w_setting;
    // Only CF may correlate two pixels apart; ACF1 and ACF2 are autocorrelations.
    if (in == fcs::group::cf && m.has_settings()) {
        if (const auto text = fcs::find_setting(m.settings(), "CCF")) {
            if (const auto d = parse_distance(*text)) {
                // The distance counts output pixels: a bin apart, or with overlapping bins (a
                // correlated stack's "Overlap") one camera pixel, a bin's side over the binning.
                double step = out.a;
                const auto overlap = fcs::find_setting(m.settings(), "Overlap");
                const auto bins = o[fcs::quantity::binning];
                if (overlap && velmora::text::trim_space(*overlap) == "yes" && bins && *bins > 0.0)
                    step = out.a / *bins;
                out.rx = d->first * step;
                out.ry = d->second * step;
            }
        }
    }
    return out;
}

std::vector<double> export_starts(const model::export_model& m, fcs::group in) {
    const std::vector<fcs::pixel_coord>& pixels = m.labels().pixels;
    std::vector<double> out(pixels.size() * fit::param_count, fit::none);
    if (!m.has_group(in)) return out;
    const fcs::valid_pixels& valid = m.valid(in);
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const std::string_view header = fit::param_name(static_cast<fit::param>(j));
        // A name the CF header lacks would be a derived or further name of the same text.
        if (in == fcs::group::cf && !fcs::column_of(m.columns(), header)) continue;
        const std::vector<double>* values =
            m.param(in == fcs::group::cf ? std::string(header) : fcs::group_qualified(in, header));
        if (!values) continue;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (valid.contains(pixels[i])) out[i * fit::param_count + j] = (*values)[i];
    }
    return out;
}

void table_of(const fit::fit_set& set, std::vector<std::string>& columns,
              std::vector<std::vector<double>>& values) {
    columns.clear();
    values.clear();
    for (std::size_t j = 0; j < fit::param_count; ++j) {
        const auto p = static_cast<fit::param>(j);
        if (!set.has_column(p)) continue;
        columns.emplace_back(fit::param_name(p));
        values.push_back(set.value[j]);
        columns.push_back(std::string(fit::param_name(p)) + " SE");
        values.push_back(set.error[j]);
    }
    const auto add = [&](std::string name, std::vector<double> v) {
        columns.push_back(std::move(name));
        values.push_back(std::move(v));
    };
    add("chi2", set.chi2);
    add("reduced Chi2", set.reduced_chi2);
    add("AICc", set.aicc);
    add("BIC", set.bic);
    std::vector<double> dof(set.pixels), iterations(set.pixels), converged(set.pixels);
    for (std::size_t i = 0; i < set.pixels; ++i) {
        const bool ran = fit::has_fit_values(set.status[i]);
        dof[i] = ran ? set.dof[i] : nan;
        iterations[i] = ran ? set.iterations[i] : nan;
        converged[i] = set.valid(i) ? 1.0 : 0.0;
    }
    add("dof", std::move(dof));
    add("iterations", std::move(iterations));
    add("converged", std::move(converged));
}

namespace {

// What a fit of the group's curves needs: the request with the export's optics and units, and
// the curves and SD in the order of the model's pixels (a row of NaN for a pixel the sheet
// lacks), so that a table the fit makes lines up with every other parameter.
struct prepared {
    fit::fit_request request;
    std::vector<double> curves, sd;
    bool sd_missing = false;
};

// A lag axis that does not rise cannot be fitted: the error names the cell of the first lag that
// does not, where a sheet stands behind the model.
void check_lag_axis(const model::export_model& m) {
    const std::vector<double>& tau = m.lag_axis();
    std::size_t k = 1;
    while (k < tau.size() && tau[k] > tau[k - 1]) ++k;
    if (k >= tau.size()) return;
    const std::string sheet(fcs::lag_time_sheet);
    std::string cell;
    if (m.book().has_sheet(sheet) && m.book().sheet_read(sheet)) {
        // The reader keeps the numbers of column B after the first: the (k + 2)-th number.
        const workbook::sheet& lags = m.book().sheet_by_name(sheet);
        std::size_t numbers = 0;
        for (std::uint32_t r = 0; r < lags.row_count(); ++r) {
            if (!fcs::to_number(lags.row(r).at(1))) continue;
            if (++numbers == k + 2) {
                cell = "B" + std::to_string(r + 1);
                break;
            }
        }
    }
    throw workbook::workbook_error(
        workbook::error_kind::bad_value, m.path().string(),
        "the lag times do not rise at lag " + std::to_string(k) + ", so no curve can be fitted",
        sheet, cell);
}

prepared prepare(const model::export_model& m, const export_fit_options& options) {
    check_lag_axis(m);
    prepared out;
    out.request = options.request;
    const fit::optics given = options.request.model.optics;
    out.request.model.optics = fit_optics(m, options.in, options.a, options.w);
    if (options.rx) out.request.model.optics.rx = *options.rx;
    if (options.ry) out.request.model.optics.ry = *options.ry;
    out.request.model.optics.wz = given.wz;
    out.request.model.optics.q2 = given.q2;
    out.request.model.optics.q3 = given.q3;
    out.request.units = {1e12, 1e6};  // D in m2/s, v in m/s

    const std::size_t lags = m.lag_axis().size();
    const std::vector<fcs::pixel_coord>& pixels = m.labels().pixels;
    const auto dense = [&](const model::curve_matrix& matrix) {
        std::vector<double> values(pixels.size() * lags, nan);
        const std::size_t n = std::min(lags, matrix.channels());
        const std::span<const double> stored = matrix.values();
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (const auto row = matrix.find(pixels[i]))
                std::copy_n(stored.data() + *row * matrix.channels(), n, values.data() + i * lags);
        }
        return values;
    };
    out.curves = dense(m.curves(fcs::sheet_name(options.in, fcs::group_sheet::measured)));
    if (options.weighted) {
        const std::string sheet = fcs::sheet_name(options.in, fcs::group_sheet::standard_deviation);
        // Without the sheet the fit is unweighted, and says so; a sheet there that cannot be read
        // is the workbook's error.
        try {
            out.sd = dense(m.curves(sheet));
        } catch (const workbook::workbook_error&) {
            if (m.has_sheet(sheet)) throw;
            out.sd_missing = true;
        }
    }
    return out;
}

}  // namespace

export_fit fit_export(const model::export_model& m, const export_fit_options& options,
                      const fit::run_control& control) {
    const prepared p = prepare(m, options);
    const fit::map_input input{m.lag_axis(), p.curves, p.sd, m.labels().pixels.size()};
    export_fit result;
    result.sd_missing = p.sd_missing;
    result.set = fit::fit_map(p.request, input, options.pixels, control);
    table_of(result.set, result.columns, result.values);
    return result;
}

export_average_fit fit_export_average(const model::export_model& m,
                                      const export_fit_options& options) {
    const prepared p = prepare(m, options);
    const fit::map_input input{m.lag_axis(), p.curves, p.sd, m.labels().pixels.size()};
    export_average_fit result;
    result.sd_missing = p.sd_missing;
    result.request = p.request;
    std::vector<std::uint32_t> chosen = options.pixels;
    if (chosen.empty())
        for (std::uint32_t i = 0; i < input.pixels; ++i) chosen.push_back(i);
    if (options.weighted) {
        result.fit = fit::fit_average(p.request, input, chosen);
    } else {
        // The mean curve all the same, fitted without the SD of its curves.
        fit::check(p.request);
        result.fit.curve = fit::average_of(input, chosen);
        result.fit.fit = fit::fit_curve(p.request, input.tau, result.fit.curve.g, {});
    }
    return result;
}

std::string add_fit_table(const model::export_model& m, const export_fit& fit) {
    const std::vector<std::string> tables = m.tables();
    std::string name;
    for (int k = 1;; ++k) {
        name = "Fit " + std::to_string(k);
        if (std::find(tables.begin(), tables.end(), name) == tables.end()) break;
    }
    std::vector<bool> valid(fit.set.pixels);
    for (std::size_t i = 0; i < fit.set.pixels; ++i) valid[i] = fit.set.valid(i);
    m.add_table(name, fit.columns, fit.values, std::move(valid));
    return name;
}

}  // namespace velmora::batch
