/*
 * Holds the fixed list of views and answers lookups in it. Sheets are defined first, then grouped
 * into one- and two-element arrays, and the table's rows refer to those arrays through spans.
 * views() and find_view() hand out references into that one constant table, so their results stay
 * valid for the whole run.
 */
#include "fcs/views.h"

#include <array>

namespace velmora::fcs {

namespace {

constexpr std::string_view fit_label = "Fit Functions";

constexpr view_sheet cf{"CF", curve_role::measured, "CF"};
constexpr view_sheet cf_fit{"CF - Fit Functions", curve_role::fit, fit_label};
constexpr view_sheet acf1{"ACF1", curve_role::measured, "ACF1"};
constexpr view_sheet acf1_fit{"ACF1 - Fit Functions", curve_role::fit, fit_label};
constexpr view_sheet acf2{"ACF2", curve_role::measured, "ACF2"};
constexpr view_sheet acf2_fit{"ACF2 - Fit Functions", curve_role::fit, fit_label};

// Mean-square displacements, drawn like a measured curve.
constexpr view_sheet cf_msd{"CF - MSD", curve_role::measured, "CF - MSD"};
constexpr view_sheet acf1_msd{"ACF1 - MSD", curve_role::measured, "ACF1 - MSD"};
constexpr view_sheet acf2_msd{"ACF2 - MSD", curve_role::measured, "ACF2 - MSD"};
constexpr std::string_view msd_label = "MSD [um2]";

// A view's span owns nothing, so the sheets it lists need named arrays with static storage behind
// them.
constexpr std::array<view_sheet, 1> only_cf{cf}, only_cf_fit{cf_fit}, only_acf1{acf1},
    only_acf1_fit{acf1_fit}, only_acf2{acf2}, only_acf2_fit{acf2_fit}, only_cf_msd{cf_msd},
    only_acf1_msd{acf1_msd}, only_acf2_msd{acf2_msd};
constexpr std::array<view_sheet, 2> cf_both{cf, cf_fit}, acf1_both{acf1, acf1_fit},
    acf2_both{acf2, acf2_fit};

// The count must match the rows: set too high, it adds views with empty names, which find_view
// would return for empty text. A fit report shares its sheet array with the plain "+ Fit
// Functions" view; only its three extra sheet names set it apart.
constexpr std::array<view, 15> table{{
    {"CF", only_cf},
    {"CF - Fit Functions", only_cf_fit},
    {"CF + Fit Functions", cf_both},
    {"ACF1", only_acf1},
    {"ACF1 - Fit Functions", only_acf1_fit},
    {"ACF1 + Fit Functions", acf1_both},
    {"ACF2", only_acf2},
    {"ACF2 - Fit Functions", only_acf2_fit},
    {"ACF2 + Fit Functions", acf2_both},
    {"CF + Fit + Residuals", cf_both, "CF - Standard Deviation", "CF - Residuals",
     "CF - Fit Parameters"},
    {"ACF1 + Fit + Residuals", acf1_both, "ACF1 - Standard Deviation", "ACF1 - Residuals",
     "ACF1 - Fit Parameters"},
    {"ACF2 + Fit + Residuals", acf2_both, "ACF2 - Standard Deviation", "ACF2 - Residuals",
     "ACF2 - Fit Parameters"},
    {"CF - MSD", only_cf_msd, {}, {}, {}, true, msd_label},
    {"ACF1 - MSD", only_acf1_msd, {}, {}, {}, true, msd_label},
    {"ACF2 - MSD", only_acf2_msd, {}, {}, {}, true, msd_label},
}};

}  // namespace

std::span<const view> views() { return table; }

const view* find_view(std::string_view name) {
    for (const view& v : table) {
        if (v.name == name) return &v;
    }
    return nullptr;
}

// The measured label is "CF" even when the sheet is ACF1 or ACF2.
std::string_view range_label(curve_role colour) {
    return colour == curve_role::measured ? cf.label : fit_label;
}

}  // namespace velmora::fcs
