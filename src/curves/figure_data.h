// The numbers behind a correlation figure in the long form: one line per drawn value, so that a
// figure of more lines than a spreadsheet has columns (16,384) still opens in one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "data_export/table.h"
#include "fcs/sheet_readers.h"
#include "figure/line_table.h"

namespace velmora::curves {

// The sheet and pixel of a heading written as "CF (3, 4)"; none for any other heading (a summary
// band's "CF Median", a label).
std::optional<std::pair<std::string, fcs::pixel_coord>> split_source(std::string_view heading);

// Columns "workbook", "sheet", "x", "y", "tau [s]" and "value": every point of every line, lines in
// order. A line whose heading names no pixel gives its heading as the sheet and leaves x and y
// empty.
data_export::table long_table(std::span<const figure::line_data> lines);

}  // namespace velmora::curves
