/*
 * Forms the names an export gives its groups, their sheets and their parameters, and reads such
 * names back. Both directions use the same two tables and one separator, so sheet_name and
 * group_sheet_of undo each other. Matching is exact, letter case and blanks included.
 */
#include "fcs/export_names.h"

namespace velmora::fcs {

namespace {

// Indexed by the value of group, so the order here must be that of the enumerators.
constexpr std::array<std::string_view, group_count> group_names{"CF", "ACF1", "ACF2"};

struct suffix_row {
    group_sheet kind;
    std::string_view suffix;
};
// sheet_suffix takes a row by the value of group_sheet, while group_sheet_of searches by text and
// returns the row's kind; both agree only while the rows follow the enumerators.
constexpr std::array<suffix_row, 6> sheet_suffixes{{
    {group_sheet::measured, ""},
    {group_sheet::fit_functions, " - Fit Functions"},
    {group_sheet::standard_deviation, " - Standard Deviation"},
    {group_sheet::residuals, " - Residuals"},
    {group_sheet::fit_parameters, " - Fit Parameters"},
    {group_sheet::msd, " - MSD"},
}};

constexpr std::string_view separator = ": ";

}  // namespace

std::string_view group_name(group g) { return group_names[static_cast<std::size_t>(g)]; }

std::optional<group> group_named(std::string_view name) {
    for (group g : all_groups) {
        if (group_name(g) == name) return g;
    }
    return std::nullopt;
}

std::string_view sheet_suffix(group_sheet s) {
    return sheet_suffixes[static_cast<std::size_t>(s)].suffix;
}

std::string sheet_name(group g, group_sheet s) {
    return std::string(group_name(g)) + std::string(sheet_suffix(s));
}

// What follows the group's name must be a whole suffix: "CF - MSD" leaves " - MSD" and gives msd,
// "CF" leaves "" and gives measured, "CF2" leaves "2" and gives none.
std::optional<group_sheet_ref> group_sheet_of(std::string_view sheet) {
    for (group g : all_groups) {
        const std::string_view name = group_name(g);
        if (!sheet.starts_with(name)) continue;
        const std::string_view rest = sheet.substr(name.size());
        for (const suffix_row& s : sheet_suffixes) {
            if (rest == s.suffix) return group_sheet_ref{g, s.kind};
        }
    }
    return std::nullopt;
}

std::string param_name::shown() const { return in == group::cf ? name : group_qualified(in, name); }

// "ACF1: N" splits after 4 + 2 characters into acf1 and "N". "CF: N" is not split, since CF names
// are shown bare; it stays a CF name as a whole.
param_name param_name::of(std::string_view shown) {
    for (group g : {group::acf1, group::acf2}) {
        const std::string_view name = group_name(g);
        if (shown.size() >= name.size() + separator.size() && shown.starts_with(name) &&
            shown.substr(name.size(), separator.size()) == separator)
            return {g, std::string(shown.substr(name.size() + separator.size()))};
    }
    return {group::cf, std::string(shown)};
}

std::string group_qualified(group g, std::string_view name) {
    return table_qualified(group_name(g), name);
}

std::string table_qualified(std::string_view table, std::string_view name) {
    return std::string(table) + std::string(separator) + std::string(name);
}

}  // namespace velmora::fcs
