// Writes .xlsx packages from sheet XML we give it: the base of the sample exports and of the test
// fixtures, which need shapes no spreadsheet library writes (cells without `r`, shared formulas,
// formatting-only cells, inline strings).
//
// Three layers:
//  - zip_writer: a plain zip archive (deflate via libdeflate or stored), to a file or to memory;
//  - package: a workbook described as sheets plus optional parts, turned into a complete package
//    with the framing parts ([Content_Types].xml, _rels/.rels, xl/workbook.xml and its rels), any
//    of which a test may replace or leave out;
//  - sheet_xml: a fast append-only builder of worksheet XML for large exports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::xlsx_writer {

class writer_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// zip

// One entry, compressed and ready to be placed in an archive. Compressing is the slow part and
// needs no archive, so large writers compress on several threads and add in order.
struct compressed_entry {
    std::string name;
    std::uint16_t method = 8;  // 0 stored, 8 deflate
    std::uint32_t crc32 = 0;
    std::uint64_t uncompressed_size = 0;
    std::string data;
};

// `level` 0 stores the data; 1..12 are libdeflate levels (1 is several times faster than 6 on
// sheet XML and costs about a fifth more space).
compressed_entry compress_entry(std::string name, std::string_view data, int level = 1);

// Writes entries one after another and the central directory at `finish()`. More than 65535
// entries get a zip64 end record, as spreadsheets write them; sizes that would need zip64 (an
// entry or the archive past 4 GiB) throw writer_error rather than produce a file that readers
// misread.
class zip_writer {
public:
    explicit zip_writer(const std::filesystem::path& file);  // throws writer_error
    zip_writer();                                            // in memory: see bytes()
    ~zip_writer();
    zip_writer(const zip_writer&) = delete;
    zip_writer& operator=(const zip_writer&) = delete;

    void add(std::string_view name, std::string_view data, int level = 1);
    void add(const compressed_entry& entry);
    void finish();  // writes the central directory; the file is complete and closed after this

    const std::string& bytes() const { return memory_; }  // the archive when writing to memory
    std::uint64_t size() const { return offset_; }

private:
    struct directory_record {
        std::string name;
        std::uint16_t method;
        std::uint32_t crc32;
        std::uint64_t compressed_size, uncompressed_size, offset;
    };
    void put(std::string_view bytes);

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::string memory_;
    std::uint64_t offset_ = 0;
    std::vector<directory_record> directory_;
    bool finished_ = false;
};

// ---------------------------------------------------------------------------------------------
// package

struct part {
    std::string name;  // path inside the package, e.g. "xl/media/image1.png"
    std::string data;
    std::string content_type;  // registered in [Content_Types].xml when not empty
};

struct sheet_part {
    std::string name;       // as shown on the tab
    std::string xml;        // the whole worksheet document (see worksheet_xml)
    std::string part_name;  // e.g. "xl/worksheets/data.xml"; empty: xl/worksheets/sheetN.xml
    std::string state;      // "hidden" / "veryHidden", or empty for a visible sheet
};

struct package {
    std::vector<sheet_part> sheets;  // workbook order
    std::string shared_strings;      // the whole <sst> document; empty: no part
    std::string styles;              // the whole <styleSheet> document; empty: no part
    bool date1904 = false;
    bool macro_enabled = false;  // .xlsm content type for the workbook part
    std::vector<part> extra_parts;
    // Part name -> data written instead; a name the package lacks is added as it stands.
    std::map<std::string, std::string> replaced_parts;
    std::set<std::string> omitted_parts;  // part names left out of the archive
    int level = 1;                        // see compress_entry
};

// Wraps rows (the content of <sheetData>) into a minimal worksheet document.
std::string worksheet_xml(std::string_view sheet_data);

// Adds a sheet from the content of its <sheetData>; returns the sheet for further changes.
sheet_part& add_sheet(package& pkg, std::string name, std::string_view sheet_data,
                      std::string part_name = {});

// The part name a sheet is stored under.
std::string sheet_part_name(const package& pkg, std::size_t index);

// The framing parts of the package ([Content_Types].xml, _rels/.rels, xl/workbook.xml,
// xl/_rels/workbook.xml.rels), with replacements applied and omissions left out. Writers that
// stream their sheets add these and then the sheets themselves.
std::vector<part> framing_parts(const package& pkg);

// Every part of the package in archive order, replacements applied, omissions left out.
std::vector<part> all_parts(const package& pkg);

std::string package_bytes(const package& pkg);
void write_package(const package& pkg, const std::filesystem::path& file);

// ---------------------------------------------------------------------------------------------
// cell text

// A double as Java's Double.toString writes it: shortest round-trip digits, decimal notation
// for 1e-3 <= |v| < 1e7 with at least one fractional digit ("16.0", "0.001"), otherwise
// scientific with an upper-case "E" ("1.0E-6", "1.1788212826602587E-12"). Non-finite values
// give "NaN", "Infinity", "-Infinity".
std::string java_double(double value);
// The same appended to `out`; returns the number of characters written.
std::size_t append_java_double(std::string& out, double value);

// Escapes &, <, > and " for element text and attribute values.
void append_xml_escaped(std::string& out, std::string_view text);

// "B7" for 0-based (row, col).
std::string cell_ref(std::uint32_t row, std::uint32_t col);

// ---------------------------------------------------------------------------------------------
// sheet_xml: append rows of cells, each with its `r` reference, the way streaming exporters
// write them (`t="n"` numbers, `t="inlineStr"` text). Rows and columns are 0-based and advance
// on their own; `take()` gives the finished worksheet document.
struct sheet_xml {
    // With `exporter_head`, the worksheet starts as the analysis software's exports do: a
    // dimension of A1 whatever the sheet's size, sheet views and a row format before the data.
    explicit sheet_xml(bool exporter_head = false);
    void reserve(std::size_t bytes) { xml.reserve(bytes); }

    void begin_row();  // the next row
    void end_row();
    void number(double value);
    void text(std::string_view value);   // inline string
    void skip(std::uint32_t cells = 1);  // leaves cells out (empty)

    std::string take();  // closes the document; the builder is spent

    std::string xml;
    std::uint32_t row = 0;  // 0-based row of the open row (or of the next one)
    std::uint32_t col = 0;  // 0-based column of the next cell

private:
    void ref();
    bool row_open_ = false;
    bool closed_ = false;
    char row_text_[12] = {};  // the current row number in decimal, for the references
    std::size_t row_len_ = 0;
};

}  // namespace velmora::xlsx_writer
