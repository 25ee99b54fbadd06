// The one error of reading a workbook and its sheets: what went wrong as a kind that callers
// can act on, and as text naming the file, the sheet and the cell that a person can act on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::workbook {

enum class error_kind : std::uint8_t {
    io,              // the file could not be opened or read; the cause gives the system's reason,
                     // or that the file changed while it was read
    not_found,       // there is no file at that path
    not_a_workbook,  // a file of another kind: not a zip package, no workbook part, a folder...
    unsupported,     // a workbook, but stored in a way this reader does not read (encryption...)
    damaged,         // a workbook whose package or XML is broken or cut short
    too_large,       // beyond a cap on memory, inflated size or element length
    missing_sheet,   // a sheet that is needed is not there
    bad_value,       // a cell does not hold what its sheet needs there
    cancelled,       // the load was stopped by its caller
};

// "io", "not found", ... as tools and test reports print it.
std::string_view error_kind_name(error_kind kind);

// Any failure to open or read a workbook. `what()` names the file and the cause, and the sheet
// and cell where known.
class workbook_error : public std::runtime_error {
public:
    workbook_error(error_kind kind, std::string file, std::string cause, std::string sheet = {},
                   std::string cell = {});
    // Without a kind, a cell that does not hold what its sheet needs (bad_value).
    workbook_error(std::string file, std::string cause, std::string sheet = {},
                   std::string cell = {});

    error_kind kind() const { return kind_; }
    const std::string& file() const { return file_; }
    const std::string& cause() const { return cause_; }
    const std::string& sheet() const { return sheet_; }
    const std::string& cell() const { return cell_; }

private:
    error_kind kind_;
    std::string file_, cause_, sheet_, cell_;
};

}  // namespace velmora::workbook
