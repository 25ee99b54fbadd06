// The shared-string table of a workbook, read piece by piece like a sheet: each string joins the
// table as soon as it is whole, so that the part's XML is never held whole, and the table is
// charged against the workbook's caps as it grows, its references with the cells and its texts
// with theirs. A string costs its 8-byte reference and its text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "workbook/cell_model.h"
#include "workbook/sheet_parser.h"

namespace velmora::workbook {

class shared_strings_parser {
public:
    // `xml_bytes`, the part's size as the zip directory claims it, bounds the room set aside.
    shared_strings_parser(const sheet_context& ctx, std::string part, std::uint64_t xml_bytes);
    ~shared_strings_parser();

    // As sheet_parser::feed. Throws workbook_error.
    const char* feed(const char* begin, const char* end, bool final);

    // The texts one after another, and per string (offset << 24 | length) into them. Rich-text
    // runs are joined; phonetic runs are left out.
    void finish(std::string& pool, slot_array& refs);

private:
    struct impl;
    std::unique_ptr<impl> d_;
};

}  // namespace velmora::workbook
