// Formulas that a block of cells shares are written once, in the block's first cell; every other
// cell of the block must show that formula as if it had been copied there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::workbook {

// Appends `formula` moved by (drow, dcol): relative row and column parts of A1-style references
// shift, `$`-anchored parts stay, text in string literals, quoted sheet names, structured
// references and function names is untouched. A reference moved off the sheet becomes #REF!.
void append_shifted_formula(std::string& out, std::string_view formula, std::int64_t drow,
                            std::int64_t dcol);

}  // namespace velmora::workbook
