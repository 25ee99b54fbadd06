/*
 * Turns a figure's lines into columns in two passes: the first groups pointers to the lines by x
 * axis, the second writes each group as its x column followed by its y values.
 */
#include "figure/line_table.h"

#include <algorithm>

namespace velmora::figure {

data_export::table line_table(std::span<const line_data> lines, const std::string& x_heading) {
    struct block {
        const std::vector<double>* x;
        std::vector<const line_data*> lines;
    };
    std::vector<block> blocks;
    for (const line_data& line : lines) {
        if (!line.x) continue;
        // Equal lag times are compared by pointer first: nearly every line shares its axis.
        auto same = std::find_if(blocks.begin(), blocks.end(),
                                 [&](const block& b) { return b.x == line.x || *b.x == *line.x; });
        if (same == blocks.end()) {
            blocks.push_back({line.x, {}});
            // Adding a block may move the vector's storage, so the iterator is taken afresh.
            same = blocks.end() - 1;
        }
        same->lines.push_back(&line);
    }

    data_export::table t;
    for (const block& b : blocks) {
        t.columns.push_back({x_heading, *b.x});
        for (const line_data* line : b.lines) {
            // With 5 x values and 3 y values the column gets 3 entries beside the full x column; y
            // values beyond the last x are dropped.
            const std::size_t n = std::min(b.x->size(), line->y.size());
            t.columns.push_back(
                {line->workbook.empty() ? line->heading : line->workbook + ": " + line->heading,
                 std::vector<double>(line->y.begin(), line->y.begin() + n)});
        }
    }
    return t;
}

}  // namespace velmora::figure
