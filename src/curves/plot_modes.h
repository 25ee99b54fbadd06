// The modes of the mode list. A new mode is one more row in plot_modes.cpp and one drawing
// function in curves/ui/draw_modes.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::curves {

enum class plot_mode : std::uint8_t {
    single,   // one pixel
    range,    // the valid pixels of a rectangle
    all,      // every valid pixel
    summary,  // a band of minimum, median and maximum over every pixel
};

struct plot_mode_entry {
    plot_mode mode;
    std::string_view name;  // as the mode list shows it
};

// Every mode, in the order of the mode list; the first is the one it starts with.
std::span<const plot_mode_entry> plot_modes();

std::string_view plot_mode_name(plot_mode mode);

// The mode shown as `name`, or none for any other text, which draws nothing.
std::optional<plot_mode> find_plot_mode(std::string_view name);

}  // namespace velmora::curves
