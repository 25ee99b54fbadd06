// The views of the view list: the sheets each one draws, in order, and the colour each sheet's
// curves take. A new view is one more row in views.cpp; the view list, Plot and the tests all
// read this table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::fcs {

// Which of the two curve colours of the program state a sheet's curves take.
enum class curve_role : std::uint8_t {
    measured,  // cf_color
    fit,       // fit_color
};

struct view_sheet {
    std::string_view sheet;
    curve_role role;
    std::string_view label;  // what a summary band's three lines are called after
};

struct view {
    std::string_view name;               // as the view list shows it
    std::span<const view_sheet> sheets;  // drawn in this order
    // A fit report's sheets: in Single mode the measured curve gets error bars from the first and
    // a residuals panel from the second goes below it. Empty for the other views.
    std::string_view deviation_sheet = {};
    std::string_view residual_sheet = {};
    // The sheet of the fit parameters the report shows beside the curves.
    std::string_view parameter_sheet = {};
    // Listed only for a workbook that holds every sheet of the view; the others always are.
    bool only_when_present = false;
    // What the curves' values are, as the value axis is labelled.
    std::string_view value_label = "G (tau)";

    bool fit_report() const { return !residual_sheet.empty(); }
};

// Every view, in the order of the view list.
std::span<const view> views();

// Whether the view list of a workbook shows `v`: always, or for a view only_when_present, when
// `has_sheet` says the workbook holds each of its sheets.
template <class HasSheet>
bool listed(const view& v, HasSheet&& has_sheet) {
    if (!v.only_when_present) return true;
    for (const view_sheet& s : v.sheets) {
        if (!has_sheet(s.sheet)) return false;
    }
    return true;
}

// Whether an export computed here (a correlated stack, perhaps fitted since) can draw `v`: it
// holds every sheet the view draws, except that a fit report needs only its measured curves and
// their deviations, since it draws a fit run since (a fit set) where the export has no fit of
// its own. `has_sheet` says whether the export holds a sheet.
template <class HasSheet>
bool drawable_when_computed(const view& v, HasSheet&& has_sheet) {
    if (v.sheets.empty()) return false;
    for (const view_sheet& s : v.sheets) {
        if (!has_sheet(s.sheet) && !(v.fit_report() && s.role == curve_role::fit)) return false;
    }
    return !v.fit_report() || has_sheet(v.deviation_sheet);
}

// The view shown as `name`, or null for any other text, which draws nothing.
const view* find_view(std::string_view name);

// The label of the first line that Range mode draws for a sheet. It follows the line's colour,
// not its sheet: when both colours are the same, the fitted line is called after the measured
// one too.
std::string_view range_label(curve_role colour);

}  // namespace velmora::fcs
