// The small parts of a workbook package that frame its sheets: relationships, the workbook part
// (sheet names, date system) and the styles that make a number a date. The shared strings, which
// need not be small, are read piece by piece (shared_strings.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::workbook::package {

struct relationship {
    std::string id;
    std::string type;    // full type URI
    std::string target;  // resolved part name, no leading '/'
    bool external = false;
};

struct sheet_entry {
    std::string name;
    std::string part;    // resolved part name; empty when the relationship is missing
    bool chart = false;  // a chart sheet: listed, but it holds no cells to read
};

struct workbook_part {
    std::vector<sheet_entry> sheets;  // workbook order
    bool date1904 = false;
};

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string rels_name(std::string_view part);

// A relationship target resolved against the folder of `source_part`: absolute targets
// ("/xl/x.xml") are taken from the root, "." and ".." are folded, %XX escapes are decoded.
std::string resolve_target(std::string_view source_part, std::string_view target);

// Throws xml::xml_error on malformed XML.
std::vector<relationship> parse_relationships(std::string_view xml, std::string_view source_part);

// True when `type` ends with "/" + `what` (transitional and strict URIs alike).
bool has_type(const relationship& r, std::string_view what);

workbook_part parse_workbook(std::string_view xml, const std::vector<relationship>& rels);

// For each cell format (cellXfs index): 1 when its number format shows a date or time.
std::vector<std::uint8_t> parse_date_styles(std::string_view xml);

// Whether a number format code shows a date or time: d, m, y, h or s outside quoted text,
// bracketed parts ([Red], [h], [$-409]) and escaped characters.
bool is_date_format(std::string_view code);
bool is_builtin_date_format(std::uint32_t id);

// Text longer than a reference can address is refused rather than cut.
inline constexpr std::size_t max_text_length = 0xFFFFFF;
inline std::uint64_t text_ref(std::uint64_t offset, std::size_t length) {
    return offset << 24 | length;
}

}  // namespace velmora::workbook::package
