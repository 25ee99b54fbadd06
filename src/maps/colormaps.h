// The colour maps of the colour-map list, as 256-entry RGB tables. One table feeds the 2-D image,
// its colour bar and the 3-D surface, so a value gets the same colour in all three.
#pragma once

#include <array>
#include <string_view>

namespace velmora::maps {

// Components in 0..1.
struct rgb {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// Cells without a value, and those the pixel filter leaves out, in every map, colour bar key and
// surface: a mid grey that is no colour of any of the maps below (the nearest, in viridis, is more
// than a third of the RGB cube's edge away), so a hole never passes for a value.
inline constexpr rgb no_value_color{0.6, 0.6, 0.6};

inline constexpr std::size_t colormap_size = 256;
using colormap_table = std::array<rgb, colormap_size>;

struct colormap_entry {
    std::string_view name;
    colormap_table colors;
};

// The names in the order of the colour-map list.
std::array<std::string_view, 8> colormap_names();

// The table of a name from the list; null for any other name (the list is read-only, so only a
// caller outside the main window can ask for one).
const colormap_table* find_colormap(std::string_view name);

namespace detail {
extern const std::array<colormap_entry, 8> colormap_data;
}

}  // namespace velmora::maps
