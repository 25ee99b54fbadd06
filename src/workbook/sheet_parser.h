// The streaming parser of one worksheet part: fed the inflated XML piece by piece, it keeps
// only the cells (8 bytes each) and their texts, never the XML.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/cell_model.h"

namespace velmora::workbook {

// What every sheet of one workbook shares while loading; read-only except the budgets.
struct sheet_context {
    std::string file;
    std::size_t shared_strings = 0;                          // how many the workbook has
    const std::vector<std::uint8_t>* date_styles = nullptr;  // per cell format
    bool date1904 = false;
    std::atomic<std::uint64_t>* cells_used = nullptr;  // across all sheets
    std::uint64_t cells_limit = ~std::uint64_t{0};
    // Text can outgrow the XML only through shared formulas copied to many cells.
    std::atomic<std::uint64_t>* text_used = nullptr;  // bytes, across all sheets
    std::uint64_t text_limit = ~std::uint64_t{0};
};

class sheet_parser {
public:
    // `xml_bytes`, the part's size as the zip directory claims it, sets aside room for its cells
    // once.
    sheet_parser(const sheet_context& ctx, std::string sheet_name, std::uint64_t xml_bytes);
    ~sheet_parser();

    // Consumes every complete item of [begin, end) and returns where the unconsumed rest
    // begins. With `final`, the buffer holds the rest of the part and all of it is consumed.
    // Throws workbook_error.
    const char* feed(const char* begin, const char* end, bool final);

    // The sheet: cells in order, used range, row index, its own texts.
    sheet finish();

private:
    struct impl;
    std::unique_ptr<impl> d_;
};

}  // namespace velmora::workbook
