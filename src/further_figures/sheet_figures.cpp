/*
 * Turns the diffusion law, dCCF and PSF sheets of an export into menu entries, captions, export
 * tables and a map grid. For the law, one vector of flags links the steps: stored_fit_points()
 * makes it from the stored range, refit_law() fits the flagged points, and law_table() writes the
 * flags out as a column. The functions keep no state between calls.
 */
#include "further_figures/sheet_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "maps/sci.h"
#include "shell/number_format.h"
#include "workbook/cell_text.h"

namespace velmora::further_figures {

// Entries follow the order of further_sheets(). A law or PSF sheet gives one entry if the export
// has it, dCCF gives one per direction, and views give none.
std::vector<more_entry> more_entries(const model::export_model& m) {
    std::vector<more_entry> out;
    for (const fcs::further_sheet& f : fcs::further_sheets()) {
        switch (f.figure) {
            case fcs::further_figure::views:
                break;
            case fcs::further_figure::diffusion_law:
                if (m.has_sheet(f.sheet))
                    out.push_back({std::string(f.menu_text), sheet_figure::diffusion_law, {}});
                break;
            case fcs::further_figure::dccf:
                for (std::string& direction : m.dccf_directions()) {
                    // Braced initialisers are evaluated left to right, so the label is built
                    // before `direction` is moved from.
                    out.push_back({std::string(f.sheet) + direction, sheet_figure::dccf,
                                   std::move(direction)});
                }
                break;
            case fcs::further_figure::psf:
                if (m.has_sheet(f.sheet))
                    out.push_back({std::string(f.menu_text), sheet_figure::psf, {}});
                break;
        }
    }
    return out;
}

// Without a complete stored range every point counts as used. A range whose start lies after its
// end marks no point.
std::vector<bool> stored_fit_points(const fcs::diffusion_law_table& law) {
    const std::size_t n = law.aeff.size();
    std::vector<bool> used(n, true);
    if (!law.fit_start || !law.fit_end || n == 0) return used;
    // Counted from 1; a range beyond the points keeps what lies inside them.
    const auto index = [&](double v) {
        // The negated test also catches NaN, which a plain v < 1.0 would let through to llround().
        if (!(v >= 1.0)) return std::size_t{0};
        // With 10 points, 3 gives index 2, 7.4 rounds to 7 and gives 6, and 25 is held at 9.
        return std::min(static_cast<std::size_t>(std::llround(v)) - 1, n - 1);
    };
    const std::size_t lo = index(*law.fit_start), hi = index(*law.fit_end);
    for (std::size_t i = 0; i < n; ++i) used[i] = i >= lo && i <= hi;
    return used;
}

std::vector<std::size_t> used_points(const std::vector<bool>& used) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (used[i]) out.push_back(i);
    }
    return out;
}

std::optional<fcs::line_fit> refit_law(const fcs::diffusion_law_table& law,
                                       const std::vector<bool>& used) {
    return fcs::fit_line(law.aeff, law.time, law.sd, used_points(used));
}

// One missing value shows as "?", and "none" appears when both are missing. `gap` is put between
// the two parts, so the caller decides how they are separated.
std::string law_line_text(std::string_view label, std::optional<double> intercept,
                          std::optional<double> slope, std::string_view gap) {
    std::string text = std::string(label) + ": ";
    if (!intercept && !slope) return text + "none";
    text += "intercept = " + (intercept ? maps::sci(*intercept) : std::string("?")) + " s";
    text +=
        std::string(gap) + "slope = " + (slope ? maps::sci(*slope) : std::string("?")) + " s/um2";
    return text;
}

std::string refit_text(const std::optional<fcs::line_fit>& fit, std::size_t used,
                       std::size_t points, std::string_view gap) {
    if (!fit) return "Refit: fewer than two points with distinct Aeff";
    std::string text =
        "Refit over " + std::to_string(used) + " of " + std::to_string(points) + " points";
    text += fit->weighted ? " (weighted by 1/SD2)" : " (equal weights)";
    const auto with_error = [](double v, double se) {
        std::string s = maps::sci(v);
        // An error that is NaN or infinite is left out, and the value stands alone.
        if (std::isfinite(se)) s += " +/- " + maps::sci(se);
        return s;
    };
    text += ": intercept = " + with_error(fit->intercept, fit->intercept_se) + " s";
    text += std::string(gap) + "slope = " + with_error(fit->slope, fit->slope_se) + " s/um2";
    return text;
}

data_export::table law_table(const fcs::diffusion_law_table& law, const std::vector<bool>& used) {
    data_export::table t;
    t.columns.push_back({"Aeff [um2]", law.aeff});
    t.columns.push_back({"Time [s]", law.time});
    std::vector<double> sd = law.sd;
    // Makes the SD column as long as Aeff: missing entries become NaN, surplus ones are cut. Flags
    // missing from `used` likewise count as 0 below.
    sd.resize(law.aeff.size(), std::numeric_limits<double>::quiet_NaN());
    t.columns.push_back({"SD [s]", sd});
    std::vector<double> flags;
    for (std::size_t i = 0; i < law.aeff.size(); ++i)
        flags.push_back(i < used.size() && used[i] ? 1.0 : 0.0);
    t.columns.push_back({"Used", flags});
    return t;
}

std::string psf_series_name(const fcs::psf_series& s) {
    return "PSF " + shell::number_in_full(s.psf);
}

// Each series adds two columns after Binning, so three series give seven. The factor in the
// headings tells the series apart.
data_export::table psf_table(const fcs::psf_table& psf) {
    data_export::table t;
    t.columns.push_back({"Binning", psf.binning});
    for (const fcs::psf_series& s : psf.series) {
        const std::string factor = shell::number_in_full(s.psf);
        t.columns.push_back({"D (" + factor + ") [um2/s]", s.d});
        t.columns.push_back({"SD (" + factor + ") [um2/s]", s.sd});
    }
    return t;
}

maps::grid dccf_grid(const fcs::dccf_matrix& m) {
    maps::grid g;
    // Without both axes there are no cells to lay out, and the grid stays empty.
    if (m.x.empty() || m.y.empty()) return g;
    g.cols = m.x.size();
    g.rows = m.y.size();
    g.cells = m.values;
    // Cells must number rows times columns: 3 x values and 2 y values need 6, so 4 stored values
    // are followed by 2 NaN.
    g.cells.resize(g.rows * g.cols, std::numeric_limits<double>::quiet_NaN());
    // Labels are whole numbers: 2.5 rounds away from zero to 3, and a non-finite position becomes
    // 0 because llround() has no defined result for it.
    const auto label = [](double v) {
        return std::isfinite(v) ? static_cast<std::int64_t>(std::llround(v)) : std::int64_t{0};
    };
    for (double x : m.x) g.x_labels.push_back(label(x));
    for (double y : m.y) g.y_labels.push_back(label(y));
    return g;
}

}  // namespace velmora::further_figures
