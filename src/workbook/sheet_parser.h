// The streaming parser of one worksheet part: fed the inflated XML piece by piece, it keeps
// only the cells (16 bytes each) and their texts, never the XML.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workbook/workbook.h"

namespace velmora::workbook {

// What every sheet of one workbook shares while loading; read-only except the cell budget.
struct sheet_context {
    std::string file;
    const std::vector<std::uint64_t>* shared_strings = nullptr;  // refs into the final pool
    const std::vector<std::uint8_t>* date_styles = nullptr;      // per cell format
    bool date1904 = false;
    std::atomic<std::uint64_t>* cells_used = nullptr;  // across all sheets
    std::uint64_t cells_limit = ~std::uint64_t{0};
    // Text can outgrow the XML only through shared formulas copied to many cells.
    std::atomic<std::uint64_t>* text_used = nullptr;  // bytes, across all sheets
    std::uint64_t text_limit = ~std::uint64_t{0};
};

// Marks a stored cell whose text is still in its sheet's own pool while loading.
inline constexpr std::uint8_t local_text = 1;

class sheet_parser {
public:
    sheet_parser(const sheet_context& ctx, std::string sheet_name);
    ~sheet_parser();

    // Consumes every complete item of [begin, end) and returns where the unconsumed rest
    // begins. With `final`, the buffer holds the rest of the part and all of it is consumed.
    // Throws workbook_error.
    const char* feed(const char* begin, const char* end, bool final);

    // The size of the part's XML, so that room for its cells is set aside once.
    void expect(std::uint64_t xml_bytes);

    // Completes `out` (cells in order, used range, row index). Texts written by this sheet are
    // in pool() and their cells are marked `local_text`.
    void finish(sheet& out);
    std::string& pool() { return pool_; }

private:
    struct impl;
    std::string pool_;
    std::unique_ptr<impl> d_;
};

// Days since the epoch of the workbook's date system for an ISO 8601 date, date-time or time
// ("2021-03-04", "2021-03-04T05:06:07.5Z", "05:06:07"); false when the text is not one.
bool iso_to_serial(std::string_view text, bool date1904, double& serial);

}  // namespace velmora::workbook
