// The one table of how an export names its groups, their sheets and the parameters of a group:
// "CF", "ACF1 - Fit Parameters", "ACF1: N". Every name of that kind is formed and read here, so
// that no code compares a group or a sheet by its text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::fcs {

// The correlation groups of an export, each with its "<G> - Fit Parameters" sheet.
enum class group : std::uint8_t { cf, acf1, acf2 };
inline constexpr std::size_t group_count = 3;
inline constexpr std::array<group, group_count> all_groups{group::cf, group::acf1, group::acf2};

std::string_view group_name(group g);  // "CF", "ACF1", "ACF2"
// The group called `name` exactly, or none.
std::optional<group> group_named(std::string_view name);

// The sheets a group has, each named after the group: "CF", "CF - Fit Functions", ...
enum class group_sheet : std::uint8_t {
    measured,            // "<G>"
    fit_functions,       // "<G> - Fit Functions"
    standard_deviation,  // "<G> - Standard Deviation"
    residuals,           // "<G> - Residuals"
    fit_parameters,      // "<G> - Fit Parameters"
    msd,                 // "<G> - MSD"
};
std::string sheet_name(group g, group_sheet s);
// What follows the group's name in the sheet's name: "", " - Fit Functions", ...
std::string_view sheet_suffix(group_sheet s);
// The group and kind of a sheet named as sheet_name names it, or none.
struct group_sheet_ref {
    group in = group::cf;
    group_sheet kind = group_sheet::measured;
    bool operator==(const group_sheet_ref&) const = default;
};
std::optional<group_sheet_ref> group_sheet_of(std::string_view sheet);

// A fit parameter of one group as the metric lists offer it: a CF header name as it stands,
// another group's as "ACF1: N".
struct param_name {
    group in = group::cf;
    std::string name;

    std::string shown() const;
    // "ACF1: N" and "ACF2: N" name their group; any other text is a CF name.
    static param_name of(std::string_view shown);
    bool operator==(const param_name&) const = default;
};

// "<table>: <name>": a parameter of a further parameter table (a fit computed later).
std::string table_qualified(std::string_view table, std::string_view name);

// "<G>: <name>" whatever the group, CF included: what a missing column of another group is called.
std::string group_qualified(group g, std::string_view name);

}  // namespace velmora::fcs
