/*
 * Keeps the plot modes and their shown names in one table, which lookups in both directions search
 * from the front. Names must match exactly, including case.
 */
#include "curves/plot_modes.h"

#include <array>

namespace velmora::curves {

namespace {

constexpr std::array<plot_mode_entry, 4> table{{
    {plot_mode::single, "Single"},
    {plot_mode::range, "Range"},
    {plot_mode::all, "All"},
    {plot_mode::summary, "All (Summary)"},
}};

}  // namespace

std::span<const plot_mode_entry> plot_modes() { return table; }

std::string_view plot_mode_name(plot_mode mode) {
    for (const plot_mode_entry& e : table) {
        if (e.mode == mode) return e.name;
    }
    // Reached only by a value without a row in the table.
    return {};
}

std::optional<plot_mode> find_plot_mode(std::string_view name) {
    for (const plot_mode_entry& e : table) {
        if (e.name == name) return e.mode;
    }
    return std::nullopt;
}

}  // namespace velmora::curves
