// Writes .xlsx packages from sheet XML we give it: the base of the sample exports and of the test
// fixtures, which need shapes no spreadsheet library writes (cells without `r`, shared formulas,
// formatting-only cells, inline strings).
#pragma once

namespace velmora::xlsx_writer {}  // namespace velmora::xlsx_writer
