/*
 * Builds the workbook error: its parts are kept separately for callers, and the message is
 * composed once, at construction, for what(). The kind is not part of that message; its printable
 * name comes from a separate lookup.
 */
#include "workbook/workbook_error.h"

#include <utility>

namespace velmora::workbook {

namespace {

// A cell is mentioned only together with its sheet. File "a.xlsx", sheet "CF", cell "B3" and cause
// "no number" give: a.xlsx: sheet "CF", cell B3: no number. Without a sheet the result is just
// file and cause.
std::string error_text(const std::string& file, const std::string& cause, const std::string& sheet,
                       const std::string& cell) {
    std::string s = file + ": ";
    if (!sheet.empty()) {
        s += "sheet \"" + sheet + "\"";
        if (!cell.empty()) s += ", cell " + cell;
        s += ": ";
    }
    return s + cause;
}

}  // namespace

std::string_view error_kind_name(error_kind kind) {
    switch (kind) {
        case error_kind::io:
            return "io";
        case error_kind::not_found:
            return "not found";
        case error_kind::not_a_workbook:
            return "not a workbook";
        case error_kind::unsupported:
            return "unsupported";
        case error_kind::damaged:
            return "damaged";
        case error_kind::too_large:
            return "too large";
        case error_kind::missing_sheet:
            return "missing sheet";
        case error_kind::bad_value:
            return "bad value";
        case error_kind::cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets compilers
    // warn about a kind not listed.
    return "?";
}

// The base class is initialised before the members, so the message is built from the strings
// before they are moved from.
workbook_error::workbook_error(error_kind kind, std::string file, std::string cause,
                               std::string sheet, std::string cell)
    : std::runtime_error(error_text(file, cause, sheet, cell)),
      kind_(kind),
      file_(std::move(file)),
      cause_(std::move(cause)),
      sheet_(std::move(sheet)),
      cell_(std::move(cell)) {}

workbook_error::workbook_error(std::string file, std::string cause, std::string sheet,
                               std::string cell)
    : workbook_error(error_kind::bad_value, std::move(file), std::move(cause), std::move(sheet),
                     std::move(cell)) {}

}  // namespace velmora::workbook
