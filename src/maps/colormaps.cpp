/*
 * Serves the colour maps from one constant array: names in its order, tables as pointers into it,
 * which callers must not free.
 */
#include "maps/colormaps.h"

namespace velmora::maps {

std::array<std::string_view, 8> colormap_names() {
    std::array<std::string_view, 8> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = detail::colormap_data[i].name;
    return names;
}

const colormap_table* find_colormap(std::string_view name) {
    for (const auto& entry : detail::colormap_data) {
        if (entry.name == name) return &entry.colors;
    }
    return nullptr;
}

}  // namespace velmora::maps
