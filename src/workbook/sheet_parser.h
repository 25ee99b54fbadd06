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

// What every part of one workbook shares while loading; read-only except the budgets.
struct sheet_context {
    std::string file;
    std::size_t shared_strings = 0;                          // how many the workbook has
    const std::vector<std::uint8_t>* date_styles = nullptr;  // per cell format
    bool date1904 = false;
    // Bytes of memory the cells take (slots, positions, references, dates), across the shared
    // strings and all sheets; texts count apart.
    std::atomic<std::uint64_t>* memory_used = nullptr;
    std::uint64_t memory_limit = ~std::uint64_t{0};
    // The same charge against a budget that other loads share, when there is one.
    std::atomic<std::uint64_t>* shared_memory_used = nullptr;
    std::uint64_t shared_memory_limit = ~std::uint64_t{0};
    std::atomic<std::uint64_t>* shared_refusals = nullptr;
    std::atomic<std::uint64_t>* shared_peak = nullptr;
    // Bytes of text. Text can outgrow the XML only through shared formulas copied to many cells.
    std::atomic<std::uint64_t>* text_used = nullptr;
    std::uint64_t text_limit = ~std::uint64_t{0};
};

// Keeps what one part is charged against the workbook's caps equal to what it holds, so that a
// part that frees memory gives it back to the others.
class part_meter {
public:
    // `sheet` names the part in messages (empty for a part that is not a sheet).
    part_meter(const sheet_context& ctx, std::string sheet) : ctx_(ctx), sheet_(std::move(sheet)) {}
    part_meter(const part_meter&) = delete;
    part_meter& operator=(const part_meter&) = delete;

    // Sets the part's charge for memory or for text to `bytes`; past a cap throws workbook_error
    // of kind too_large, with `hint` saying what may have filled it.
    void memory(std::uint64_t bytes);
    void text(std::uint64_t bytes, const char* hint);
    std::uint64_t text_charged() const { return text_; }

private:
    const sheet_context& ctx_;
    std::string sheet_;
    std::uint64_t memory_ = 0, text_ = 0;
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
