// Small workbooks written from code, each showing one trait of real files (formatting-only cells,
// shared formulas, dates, duplicate pixels, headings, numbers stored as text ...).
//
//   using namespace velmora::fixture;
//   temp_dir tmp;
//   auto path = write_fixture(tmp.file("dup.xlsx"), {
//       sheet{"CF", {{"(1, 2)", 9, 1, 2},
//                    {"(1, 2)", 0, 5, 6}}},
//       sheet{"Lag Time", {{"S/N", "LagTime"}, {0, 0.0}, {1, 1e-6}}},
//   });
//
// A sheet is a table of rows; rows[r][c] is the cell at 0-based row r and column c. A number or
// a string literal in the table is a number cell or an inline-text cell; other kinds come from the
// factory functions below. `cell{}` (or `none()`) writes nothing at its position; a row of such
// cells is not written at all, so it reads as a blank row when later rows exist.
// Cells are written with their `r` reference unless made with `no_ref(...)`.
//
// write_export() writes a small but complete realistic export (dual colour by default) for tests
// that need a whole workbook; see velmora::xlsx_writer::export_options for its knobs.
#pragma once

#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "xlsx_writer/sample_export.h"
#include "xlsx_writer/xlsx_writer.h"

namespace velmora::fixture {

// Cell formats of the styles part every fixture carries (index = the cell's `s`).
namespace style {
constexpr int general = 0;
constexpr int date = 1;      // built-in format 14, m/d/yyyy
constexpr int datetime = 2;  // custom "yyyy\-mm\-dd hh:mm"
constexpr int red_days = 3;  // custom [Red]0.00" days": not a date despite its letters
constexpr int percent = 4;   // built-in format 10, 0.00%
constexpr int time = 5;      // built-in format 21, h:mm:ss
constexpr int elapsed = 6;   // custom [h]:mm:ss, a time
}  // namespace style

struct cell {
    enum class kind {
        absent,         // nothing written
        number,         // <v>number</v>
        inline_text,    // t="inlineStr"
        shared_text,    // t="s", text goes to the shared-strings part
        shared_rich,    // t="s", `text` is the raw content of the <si> (runs, phonetic runs)
        str_text,       // t="str" without a formula
        formula,        // <f>text</f> with an optional cached value
        shared_master,  // <f t="shared" ref=range si=group>text</f>
        shared_child,   // <f t="shared" si=group/>
        boolean,        // t="b"
        error,          // t="e", text such as "#N/A"
        style_only,     // <c r=".." s=".."/>: formatting, no value
        raw,            // `text` is written verbatim as the whole <c> element
    };

    kind k = kind::absent;
    double number = 0.0;
    std::string text;   // text, formula (without "="), error text, or raw XML
    std::string range;  // shared formula master's ref, e.g. "B1:B4"
    int group = 0;      // shared formula si
    int s = 0;          // style index written as s= when not 0
    bool with_ref = true;
    std::optional<double> cached;  // cached value of a formula

    cell() = default;
    cell(double v) : k(kind::number), number(v) {}
    cell(int v) : k(kind::number), number(v) {}
    cell(const char* t) : k(kind::inline_text), text(t) {}
    cell(std::string t) : k(kind::inline_text), text(std::move(t)) {}
    cell(bool) = delete;  // a truth value is boolean(v); a bare true would turn into the number 1
};

cell none();
cell num(double v);
cell text(std::string t);         // inline string
cell shared(std::string t);       // shared string
cell shared_xml(std::string si);  // shared string from raw <si> content, e.g. rich-text runs
cell str(std::string t);          // t="str"
cell formula(std::string f, std::optional<double> cached = std::nullopt);
cell shared_master(std::string f, std::string range, int group,
                   std::optional<double> cached = std::nullopt);
cell shared_child(int group, std::optional<double> cached = std::nullopt);
cell date(double serial, int s = style::date);  // a number with a date or time style
cell boolean(bool v);
cell error(std::string e);
cell style_only(int s = style::percent);
cell raw(std::string c_element);
cell styled(cell c, int s);  // any cell with a style
cell no_ref(cell c);         // the same cell without its r attribute

struct sheet {
    std::string name;
    std::vector<std::vector<cell>> rows;
    std::string part_name;       // empty: xl/worksheets/sheetN.xml
    std::string raw_sheet_data;  // when not empty, the <sheetData> content written instead
    bool row_refs = true;        // false: <row> elements without r
    std::string state;           // "hidden" or "veryHidden" for a sheet not shown
    std::vector<std::tuple<std::uint32_t, std::uint32_t, cell>> placed;  // see at()

    sheet() = default;
    sheet(std::string n, std::vector<std::vector<cell>> r = {})
        : name(std::move(n)), rows(std::move(r)) {}

    // Puts a cell at any 0-based position, e.g. a formatting-only cell far below the table.
    sheet& at(std::uint32_t row, std::uint32_t col, cell c);
};

struct options {
    bool date1904 = false;
    bool xlsm = false;       // macro-enabled workbook content type
    std::string styles_xml;  // replaces the default styles part when not empty
    bool no_styles = false;  // write no styles part at all
    std::vector<xlsx_writer::part> extra_parts;
    // Part name -> bytes written instead; a name the package lacks is added, e.g. a stray part.
    std::map<std::string, std::string> replaced_parts;
    std::set<std::string> omitted_parts;  // e.g. "xl/workbook.xml"
    int level = 1;                        // 0 stores the entries uncompressed
};

// The <sheetData> content of a sheet (for tests that check the writer or hand-edit XML).
std::string sheet_data_xml(const sheet& s, std::vector<std::string>* shared_strings = nullptr);

// The package before it is written, for tweaks the options do not cover.
xlsx_writer::package make_package(const std::vector<sheet>& sheets, const options& opts = {});

// The .xlsx bytes, e.g. for load_workbook_from_memory.
std::string fixture_bytes(const std::vector<sheet>& sheets, const options& opts = {});

// Writes the workbook and returns `path`. Throws xlsx_writer::writer_error.
std::filesystem::path write_fixture(const std::filesystem::path& path,
                                    const std::vector<sheet>& sheets, const options& opts = {});

// A small export in the real layout: 4 x 3 pixels, P=16 Q=8 (73 channels), dual colour, seed 1,
// unless told otherwise. Returns `path`.
xlsx_writer::export_options small_export_options();
std::filesystem::path write_export(
    const std::filesystem::path& path,
    const xlsx_writer::export_options& opts = small_export_options());

// A temporary folder removed with the object.
struct temp_dir {
    QTemporaryDir dir;
    std::filesystem::path path() const;
    std::filesystem::path file(const std::string& name) const;  // path() / name
};

}  // namespace velmora::fixture
