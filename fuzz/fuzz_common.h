// What both fuzz targets do with a loaded workbook: touch every cell the way the readers and
// velmora-inspect do, so that a bad index or text reference shows up under the sanitizers.
#pragma once

#include <cstddef>
#include <string_view>

#include "workbook/workbook.h"

namespace velmora::fuzz {

inline void load_and_walk(std::string_view bytes) {
    using namespace velmora::workbook;
    try {
        auto wb = load_workbook_from_memory(bytes, "fuzz.xlsx");
        std::size_t sum = 0;
        for (const auto& sh : wb->sheets()) {
            for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
                row_view row = sh.row(r);
                for (auto c = row.begin(); c != row.end(); ++c) {
                    cell_value v = row.value(*c);
                    sum += v.text.size() + static_cast<std::size_t>(v.kind);
                    if (c->col >= sh.column_count()) __builtin_trap();
                }
                if (sh.column_count() > 0) sum += row.at(sh.column_count() - 1).text.size();
            }
        }
        if (sum == 1) __builtin_trap();  // keeps the walk from being optimised away
    } catch (const workbook_error&) {
    }
}

}  // namespace velmora::fuzz
