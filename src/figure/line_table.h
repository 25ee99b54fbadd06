// A figure's lines as a table: for every x axis on the figure a block of an x column and one column
// per line drawn against it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "data_export/table.h"

namespace velmora::figure {

struct line_data {
    std::string heading;
    const std::vector<double>* x = nullptr;
    std::span<const double> y;  // drawn against the first min(|x|, |y|) x values
    // The workbook the line was read from, named before its heading in a table ("a.xlsx: CF (3,
    // 4)") so that lines of two workbooks laid over each other keep apart; empty: none.
    std::string workbook = {};
};

// Blocks in the order their axes first appear, lines in drawing order within each block. Lines
// whose axes hold the same x values share a block, so that overlays of one workbook and window
// stay in one. Each block starts with a column headed `x_heading`; a line ends where its points do.
data_export::table line_table(std::span<const line_data> lines, const std::string& x_heading);

}  // namespace velmora::figure
