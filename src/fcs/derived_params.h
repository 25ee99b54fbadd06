// Parameters derived per pixel from the fit parameters and the settings: values in the units
// papers use, surface concentrations and the cross-correlation fraction q. One table holds them
// all; the metric list, the maps, the study and the Python module read it, so that a new derived
// parameter is one row here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/export_names.h"
#include "fcs/settings_names.h"

namespace velmora::fcs {

// The fit-parameter header names the exports write (the first row of "<G> - Fit Parameters",
// column B on) that derived parameters read. Column O holds the fit status, 1 for a valid fit.
namespace header {
inline constexpr std::string_view n = "N";
inline constexpr std::string_view d = "D";    // m2/s
inline constexpr std::string_view d2 = "D2";  // m2/s
inline constexpr std::string_view d3 = "D3";  // m2/s
inline constexpr std::string_view vx = "vx";  // m/s
inline constexpr std::string_view vy = "vy";  // m/s
}  // namespace header

// One fit-parameter column of one group.
struct column_ref {
    group in = group::cf;
    std::string_view name;
};

// The observation areas a parameter divides by.
enum class area : std::uint8_t { channel1, channel2, cross };

// Which exports a parameter belongs to.
enum class colours : std::uint8_t { any, single, dual };

// What a compute function is given. The caller aligns everything to one pixel order (the CF
// fit table's, say), with NaN for a pixel that a group's table lacks.
struct derived_inputs {
    // One span per entry of the parameter's `columns`, in that order, each with one value per
    // pixel.
    std::vector<std::span<const double>> columns;
    // Per group, indexed by group: 1 where that pixel's fit is valid (status 1), else 0. Only
    // parameters with `needs_valid` read it.
    std::array<std::span<const std::uint8_t>, group_count> valid{};
    optics instrument;  // from the export's settings
    // Set by compute(), not by the caller: the Aeff of each of the parameter's areas in um2, in
    // their order, NaN where the settings lack what it needs.
    std::vector<double> areas;
};

using derived_fn = std::vector<double> (*)(const derived_inputs&);

struct derived_param {
    std::string name;  // as the metric list shows it, "ACF1: c [1/um2]"
    group in;          // the group it belongs to
    colours applies;
    std::vector<column_ref> columns;
    std::vector<area> areas;
    bool needs_valid;  // NaN at every pixel where a group of `columns` has no valid fit
    derived_fn compute;
};

// Every derived parameter, in the order the metric list offers them. Names are unique among the
// rows that apply to one kind of export.
std::span<const derived_param> derived_params();

// The row `name` names for this kind of export, or null.
const derived_param* find_derived(std::string_view name, bool dual);

// The rows a further parameter table (a fit computed later) offers over its own columns, in table
// order: those of CF that read CF's columns alone and no area or validity ("D [um2/s]",
// "|v| [um/s]"), where the table has every column they read. Each is offered as
// "<table>: <name>".
std::vector<const derived_param*> derived_for_table(std::span<const std::string> headers);

// The row of derived_for_table named `name` (without the table), or null.
const derived_param* find_table_derived(std::string_view name);

// The quantities of the settings an area needs.
std::vector<quantity> quantities_for(area a);

// What is known of an export before any value is read.
struct export_description {
    // The header names of each group's fit table, indexed by group; empty for a group whose
    // sheet the export lacks.
    std::array<std::vector<std::string>, group_count> headers;
    bool dual = false;
    optics instrument;  // from the export's settings
};

struct derived_availability {
    const derived_param* param = nullptr;
    // Empty when it can be computed; else what it lacks: a header of its own group by name
    // ("D2"), of another group with that group's prefix ("ACF1: N"), a setting by its display
    // name ("Pixel size"). needs_text() makes the tooltip.
    std::vector<std::string> missing;
    // The settings it is computed from that lie outside their plausible range (implausible_of);
    // it is offered all the same.
    std::vector<std::string> implausible;
    bool available() const { return missing.empty(); }
};

// The rows that apply to the export, in table order, each with what it misses. A row of a group
// whose table the export lacks is left out, as is a row for the other kind of export.
std::vector<derived_availability> derived_for(const export_description& e);

// The parameter's values, one per pixel: param.compute(in) after checking that `in` has a span
// per column, all of one length (and so the validity flags where read). Throws
// std::invalid_argument otherwise.
std::vector<double> compute(const derived_param& param, const derived_inputs& in);

// The name a dual-colour export offers the concentration of double-labelled particles under.
inline constexpr std::string_view double_labelled_name = "c_GR (double-labelled) [1/um2]";

// c_GR of one pixel: with C_G = N_ACF1 / A1 and C_R = N_ACF2 / A2 the channels' totals, the
// cross-correlation's N_CF / A_cross is C_G C_R / c_GR, so c_GR = C_G C_R / (N_CF / A_cross).
// NaN where an input is NaN.
double double_labelled_concentration(double n_acf1, double n_acf2, double n_cf, double a1,
                                     double a2, double a_cross);

// q of one pixel: with c1 = N_ACF1 / A1, c2 = N_ACF2 / A2 and ccf = N_CF / A_cross, c1 / ccf
// where c1 >= c2, else c2 / ccf, which is the bound fraction of the less abundant species.
// Values above 1 are noise and kept as they are; NaN where an input is NaN.
double bound_fraction(double n_acf1, double n_acf2, double n_cf, double a1, double a2,
                      double a_cross);

}  // namespace velmora::fcs
