// The correlation figure's lines as a table: for every lag axis on the figure a block of a lag-time
// column and one column per line drawn against it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "data_export/table.h"

namespace velmora::curves {

struct line_data {
    std::string heading;
    const std::vector<double>* x = nullptr;  // lag times in seconds
    std::span<const double> y;               // drawn against the first min(|x|, |y|) lag times
};

// Blocks in the order their axes first appear, lines in drawing order within each block. Lines
// whose axes hold the same lag times share a block, so that overlays of one workbook and window
// stay in one. Each block starts with a column "tau [s]"; a line ends where its points do.
data_export::table line_table(std::span<const line_data> lines);

}  // namespace velmora::curves
