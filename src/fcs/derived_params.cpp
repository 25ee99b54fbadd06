/*
 * Keeps one table of derived quantities, each row naming the fit columns and areas it reads and
 * the function that turns them into values. Lookups filter the table by export kind or by the
 * headers at hand, and derived_for also reports which headers or settings keep a row from being
 * computed. compute() takes a chosen row, works out its areas from the instrument settings, runs
 * its function over the pixels and blanks results that are not finite or rest on an invalid fit.
 */
#include "fcs/derived_params.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "fcs/observation_area.h"

namespace velmora::fcs {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Each function reads the columns of its row in the row's order; `areas` follow the row's areas.
std::vector<double> micro_squared(const derived_inputs& in) {
    // The input spans are read-only, so the column is copied and scaled in place: a D of 5e-13
    // m2/s becomes 0.5 um2/s.
    std::vector<double> out(in.columns[0].begin(), in.columns[0].end());
    for (double& v : out) v *= 1e12;  // m2/s -> um2/s
    return out;
}

std::vector<double> speed(const derived_inputs& in) {
    const auto vx = in.columns[0], vy = in.columns[1];
    std::vector<double> out(vx.size());
    // Length of the velocity vector, so its direction is lost: components of 3e-6 and -4e-6 m/s
    // give 5 um/s.
    for (std::size_t p = 0; p < out.size(); ++p) out[p] = std::hypot(vx[p], vy[p]) * 1e6;
    return out;
}

std::vector<double> concentration(const derived_inputs& in) {
    std::vector<double> out(in.columns[0].begin(), in.columns[0].end());
    for (double& v : out) v /= in.areas[0];
    return out;
}

std::vector<double> double_labelled(const derived_inputs& in) {
    const auto n_cf = in.columns[0], n1 = in.columns[1], n2 = in.columns[2];
    std::vector<double> out(n_cf.size());
    for (std::size_t p = 0; p < out.size(); ++p) {
        // The row lists its columns CF first, while this function takes CF last; swapped arguments
        // would still compile, since all are doubles.
        out[p] = double_labelled_concentration(n1[p], n2[p], n_cf[p], in.areas[0], in.areas[1],
                                               in.areas[2]);
    }
    return out;
}

std::vector<double> cross_fraction(const derived_inputs& in) {
    const auto n_cf = in.columns[0], n1 = in.columns[1], n2 = in.columns[2];
    std::vector<double> out(n_cf.size());
    for (std::size_t p = 0; p < out.size(); ++p) {
        out[p] = bound_fraction(n1[p], n2[p], n_cf[p], in.areas[0], in.areas[1], in.areas[2]);
    }
    return out;
}

std::string prefixed(group g, std::string_view name) {
    return param_name{g, std::string(name)}.shown();
}

// Row order is the order listings use. Each row's columns and areas must stay in the order its
// function indexes them, as only the number of columns is checked later. The group loop gives four
// rows per group, twelve in all, before the five that need areas.
std::vector<derived_param> make_table() {
    std::vector<derived_param> t;
    for (group g : {group::cf, group::acf1, group::acf2}) {
        for (std::string_view d : {header::d, header::d2, header::d3}) {
            t.push_back({prefixed(g, std::string(d) + " [um2/s]"),
                         g,
                         colours::any,
                         {{g, d}},
                         {},
                         false,
                         micro_squared});
        }
        t.push_back({prefixed(g, "|v| [um/s]"),
                     g,
                     colours::any,
                     {{g, header::vx}, {g, header::vy}},
                     {},
                     false,
                     speed});
    }
    // A single-colour export's one PSF is channel 1's. In a dual-colour one N_CF / A_cross is
    // C_G C_R / c_GR, the concentration of no species: what the cross-correlation gives is the
    // double-labelled concentration c_GR, through the channels' own areas and the mean PSF.
    t.push_back({"c [1/um2]",
                 group::cf,
                 colours::single,
                 {{group::cf, header::n}},
                 {area::channel1},
                 false,
                 concentration});
    t.push_back({std::string(double_labelled_name),
                 group::cf,
                 colours::dual,
                 {{group::cf, header::n}, {group::acf1, header::n}, {group::acf2, header::n}},
                 {area::channel1, area::channel2, area::cross},
                 true,
                 double_labelled});
    t.push_back({"ACF1: c [1/um2]",
                 group::acf1,
                 colours::dual,
                 {{group::acf1, header::n}},
                 {area::channel1},
                 false,
                 concentration});
    t.push_back({"ACF2: c [1/um2]",
                 group::acf2,
                 colours::dual,
                 {{group::acf2, header::n}},
                 {area::channel2},
                 false,
                 concentration});
    t.push_back({"q",
                 group::cf,
                 colours::dual,
                 {{group::cf, header::n}, {group::acf1, header::n}, {group::acf2, header::n}},
                 {area::channel1, area::channel2, area::cross},
                 true,
                 cross_fraction});
    return t;
}

bool applies_to(colours c, bool dual) { return c == colours::any || (c == colours::dual) == dual; }

std::optional<double> area_value(const observation_areas& a, area which) {
    switch (which) {
        case area::channel1:
            return a.a1;
        case area::channel2:
            return a.a2;
        case area::cross:
            return a.a_cross;
    }
    return std::nullopt;
}

// The setting named for an area that cannot be had although every setting it needs is there:
// the wavelength of a PSF radius out of range, else the pixel size.
quantity out_of_range(const observation_areas& a, area which) {
    // Channel 1 is not blamed on lambda2, nor channel 2 on lambda1; the cross area checks both,
    // lambda1 first.
    if (a.side) {
        if (which != area::channel2 && !a.w1) return quantity::lambda1;
        if (which != area::channel1 && !a.w2) return quantity::lambda2;
    }
    return quantity::pixel_size;
}

}  // namespace

// Built once, on the first call, and const afterwards, so the row pointers handed out by the
// lookups below stay valid while the program runs.
std::span<const derived_param> derived_params() {
    static const std::vector<derived_param> table = make_table();
    return table;
}

const derived_param* find_derived(std::string_view name, bool dual) {
    for (const derived_param& p : derived_params()) {
        if (p.name == name && applies_to(p.applies, dual)) return &p;
    }
    return nullptr;
}

namespace {

// Whether the row derives from its own table's columns alone, so that any table laid out as
// "CF - Fit Parameters" offers it too.
bool reads_own_columns(const derived_param& p) {
    // With the present table this leaves the CF rows for D, D2, D3 and |v|. The CF concentration
    // and q rows fail on their export kind and their areas.
    if (p.in != group::cf || p.applies != colours::any || !p.areas.empty() || p.needs_valid)
        return false;
    return std::all_of(p.columns.begin(), p.columns.end(),
                       [](const column_ref& c) { return c.in == group::cf; });
}

}  // namespace

std::vector<const derived_param*> derived_for_table(std::span<const std::string> headers) {
    std::vector<const derived_param*> out;
    for (const derived_param& p : derived_params()) {
        if (!reads_own_columns(p)) continue;
        const bool whole = std::all_of(p.columns.begin(), p.columns.end(), [&](const auto& c) {
            return std::find(headers.begin(), headers.end(), c.name) != headers.end();
        });
        if (whole) out.push_back(&p);
    }
    return out;
}

const derived_param* find_table_derived(std::string_view name) {
    for (const derived_param& p : derived_params())
        if (p.name == name && reads_own_columns(p)) return &p;
    return nullptr;
}

std::vector<quantity> quantities_for(area a) {
    // Four settings common to the three areas come first, then two per channel involved: a single
    // channel needs six, the cross area all eight.
    std::vector<quantity> q{quantity::pixel_size, quantity::magnification, quantity::na,
                            quantity::binning};
    for (const quantity channel1 : {quantity::lambda1, quantity::sigma1}) {
        if (a != area::channel2) q.push_back(channel1);
    }
    for (const quantity channel2 : {quantity::lambda2, quantity::sigma2}) {
        if (a != area::channel1) q.push_back(channel2);
    }
    return q;
}

std::vector<derived_availability> derived_for(const export_description& e) {
    std::vector<derived_availability> out;
    for (const derived_param& p : derived_params()) {
        if (!applies_to(p.applies, e.dual)) continue;
        // Only the row's own group decides whether it is listed. A CF row that also reads ACF1
        // stays in when ACF1 has no table, with the absent column reported as missing.
        if (e.headers[static_cast<std::size_t>(p.in)].empty()) continue;
        derived_availability a{&p, {}};
        for (const column_ref& c : p.columns) {
            const auto& names = e.headers[static_cast<std::size_t>(c.in)];
            if (std::find(names.begin(), names.end(), c.name) != names.end()) continue;
            std::string what = c.in == p.in ? std::string(c.name) : group_qualified(c.in, c.name);
            if (std::find(a.missing.begin(), a.missing.end(), what) == a.missing.end())
                a.missing.push_back(std::move(what));
        }
        std::vector<quantity> needed;
        for (area ar : p.areas) {
            // Areas overlap in what they need: channel1, channel2 and cross together ask for eight
            // distinct settings, not twenty.
            for (quantity q : quantities_for(ar)) {
                if (std::find(needed.begin(), needed.end(), q) == needed.end()) needed.push_back(q);
            }
        }
        std::sort(needed.begin(), needed.end());
        std::vector<std::string> unset = missing_of(e.instrument, needed);
        // Areas are tried only once no setting is missing; otherwise an unset value could be
        // reported as one out of range. The duplicate check below matters because channel 1 and
        // the cross area can both name lambda1.
        if (unset.empty() && !p.areas.empty()) {
            const observation_areas areas = areas_of(e.instrument);
            for (area ar : p.areas) {
                if (area_value(areas, ar)) continue;
                std::string what(display_name(out_of_range(areas, ar)));
                if (std::find(unset.begin(), unset.end(), what) == unset.end())
                    unset.push_back(std::move(what));
            }
        }
        for (std::string& m : unset) a.missing.push_back(std::move(m));
        a.implausible = implausible_of(e.instrument, needed);
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<double> compute(const derived_param& param, const derived_inputs& in) {
    if (in.columns.size() != param.columns.size())
        throw std::invalid_argument(param.name + ": expected " +
                                    std::to_string(param.columns.size()) + " columns, given " +
                                    std::to_string(in.columns.size()));
    const std::size_t n = in.columns.empty() ? 0 : in.columns[0].size();
    for (const auto& c : in.columns) {
        if (c.size() != n) throw std::invalid_argument(param.name + ": columns differ in length");
    }
    derived_inputs resolved = in;
    // Areas the caller filled in are discarded and derived anew from the settings. One that cannot
    // be had becomes NaN instead of an error, and the values divided by it turn NaN too.
    const observation_areas areas = areas_of(in.instrument);
    resolved.areas.clear();
    for (area a : param.areas) resolved.areas.push_back(area_value(areas, a).value_or(nan));
    std::vector<double> out = param.compute(resolved);
    // A value that overflowed (or came from an infinite cell) is no value of the quantity.
    for (double& v : out) {
        if (!std::isfinite(v)) v = nan;
    }
    if (param.needs_valid) {
        // Masking comes after the function has run, so the functions need not know about validity.
        // Flags of another length than the columns throw, and any flag other than 1 blanks its
        // pixel, whichever of the row's groups it came from.
        for (const column_ref& c : param.columns) {
            const auto flags = in.valid[static_cast<std::size_t>(c.in)];
            if (flags.size() != n)
                throw std::invalid_argument(param.name + ": validity flags of " +
                                            std::string(group_name(c.in)) + " missing");
            for (std::size_t p = 0; p < n; ++p) {
                if (flags[p] != 1) out[p] = nan;
            }
        }
    }
    return out;
}

double double_labelled_concentration(double n_acf1, double n_acf2, double n_cf, double a1,
                                     double a2, double a_cross) {
    // With N of 2, 3 and 4 for ACF1, ACF2 and CF and each area 0.5, the ratios are 4, 6 and 8, so
    // the result is 4 * 6 / 8 = 3.
    return (n_acf1 / a1) * (n_acf2 / a2) / (n_cf / a_cross);
}

double bound_fraction(double n_acf1, double n_acf2, double n_cf, double a1, double a2,
                      double a_cross) {
    // For ratios of 4, 6 and 8 the larger channel value is taken, 6 / 8 = 0.75, which equals a
    // c_GR of 3 over the smaller total 4.
    const double c1 = n_acf1 / a1, c2 = n_acf2 / a2, ccf = n_cf / a_cross;
    // Comparisons with NaN are false, so without this a NaN c1 would select c2 and yield an
    // ordinary number. A NaN ccf needs no test, as the division carries it through.
    if (std::isnan(c1) || std::isnan(c2)) return nan;
    return (c1 >= c2 ? c1 : c2) / ccf;
}

}  // namespace velmora::fcs
