// The parts of a workbook file that a load of some sheets inflates, for the floors the
// benchmarks of partial loads measure against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "workbook/package_parts.h"
#include "workbook/zip_archive.h"

namespace velmora::bench {

// The package's small parts, the shared strings and the named sheets' own parts.
inline std::vector<const workbook::zip::entry*> parts_read(const workbook::zip::archive& zip,
                                                           const std::vector<std::string>& sheets) {
    namespace package = workbook::package;
    const auto everything = std::numeric_limits<std::uint64_t>::max();
    std::vector<const workbook::zip::entry*> parts;
    auto take = [&](const std::string& name) {
        const workbook::zip::entry* e = zip.find_part(name);
        if (e) parts.push_back(e);
        return e;
    };
    const std::string wb_part = "xl/workbook.xml";
    take("_rels/.rels");
    const workbook::zip::entry* book = take(wb_part);
    const workbook::zip::entry* rels_part = take(package::rels_name(wb_part));
    if (!book || !rels_part) throw std::runtime_error("no workbook part");
    take("xl/sharedStrings.xml");
    take("xl/styles.xml");
    const auto rels = package::parse_relationships(zip.inflate(*rels_part, everything), wb_part);
    const auto info = package::parse_workbook(zip.inflate(*book, everything), rels);
    for (const auto& sheet : info.sheets) {
        if (std::find(sheets.begin(), sheets.end(), sheet.name) != sheets.end()) take(sheet.part);
    }
    return parts;
}

}  // namespace velmora::bench
