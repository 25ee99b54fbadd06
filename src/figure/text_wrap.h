// Breaking a line of separate statements ("N = 100   mean = ...") into as many lines as the room
// needs, never inside a statement: a number is never cut.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velmora::figure {

// The number of pieces on each line when pieces of `widths`, `gap` apart on a line, are laid into
// lines at most `room` wide, in order and as many to a line as fit. A piece wider than `room` has
// a line of its own. No pieces give no lines.
std::vector<std::size_t> wrap_pieces(std::span<const double> widths, double gap, double room);

}  // namespace velmora::figure
