/*
 * Fills lines greedily in one pass, tracking the width used on the last line.
 */
#include "figure/text_wrap.h"

namespace velmora::figure {

std::vector<std::size_t> wrap_pieces(std::span<const double> widths, double gap, double room) {
    std::vector<std::size_t> lines;
    double used = 0.0;
    for (double w : widths) {
        if (!lines.empty() && lines.back() > 0 && used + gap + w <= room) {
            ++lines.back();
            used += gap + w;
            continue;
        }
        // Width is not checked here, so an oversized piece still gets placed.
        lines.push_back(1);
        used = w;
    }
    return lines;
}

}  // namespace velmora::figure
