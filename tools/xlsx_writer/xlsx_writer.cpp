/*
 * Builds .xlsx files from the bytes up: the XML of cells and sheets, the parts that tie sheets
 * into a workbook, and the zip archive around them. A sheet's XML comes either from sheet_xml, row
 * by row, or from add_sheet, which wraps ready row markup. all_parts turns a package into an
 * ordered list of named parts, and zip_writer compresses each and writes it out. The writer keeps
 * a running offset on which its directory depends, so every add comes before the one finish that
 * completes the archive.
 */
#include "xlsx_writer/xlsx_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "workbook/cell_ref.h"

namespace velmora::xlsx_writer {

namespace {

// The classic zip headers hold sizes and offsets in 32 bits, so this is the largest value that add
// and finish can write there.
constexpr std::uint64_t zip32_limit = 0xFFFFFFFFull;
// Every entry carries 1980-01-01 00:00 so that the same input always gives the same bytes.
constexpr std::uint16_t dos_time = 0;
// Years since 1980 sit from bit 9, the month from bit 5 and the day in the low bits. Month and day
// count from 1, so the earliest valid date is 33, not 0.
constexpr std::uint16_t dos_date = (0 << 9) | (1 << 5) | 1;
// General purpose flag bit 11, which marks entry names as UTF-8. The local header and the
// directory record must both carry it.
constexpr std::uint16_t utf8_names = 0x0800;

// Zip fields are little-endian. Shifting instead of copying memory gives the same bytes on any
// host: 0x0800 is written as 00 08.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Lets unique_ptr release the compressor on the paths of compress_entry that throw as well.
struct compressor_deleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

const char* const main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace behind the r: prefix, and, with "/worksheet" and the like
// appended, as the relationship type in the workbook's rels.
const char* const rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const xml_decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The result must stand between double quotes: append_xml_escaped replaces those but leaves
// apostrophes alone.
std::string attr(std::string_view text) {
    std::string out;
    append_xml_escaped(out, text);
    return out;
}

// Relationship targets are relative to xl/ when the part lives there, absolute otherwise.
std::string target_from_xl(const std::string& part_name) {
    if (part_name.rfind("xl/", 0) == 0) return part_name.substr(3);
    return "/" + part_name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// zip

compressed_entry compress_entry(std::string name, std::string_view data, int level) {
    // Uses nothing but its arguments, so entries can be compressed separately and handed to
    // zip_writer::add later in the wanted order. The checksum and uncompressed_size describe the
    // data before compression, as zip requires.
    compressed_entry e;
    e.name = std::move(name);
    e.uncompressed_size = data.size();
    e.crc32 = libdeflate_crc32(0, data.data(), data.size());
    if (level <= 0) {
        e.method = 0;
        e.data.assign(data);
        return e;
    }
    // libdeflate's levels end at 12, so a higher request is lowered to that instead of failing the
    // allocation.
    std::unique_ptr<libdeflate_compressor, compressor_deleter> c(
        libdeflate_alloc_compressor(level > 12 ? 12 : level));
    if (!c) throw writer_error("cannot allocate a compressor for " + e.name);
    e.method = 8;
    // Sized for the worst case, so the output fits even when the data does not compress; the
    // string is cut to the real length afterwards.
    e.data.resize(libdeflate_deflate_compress_bound(c.get(), data.size()));
    std::size_t n = libdeflate_deflate_compress(c.get(), data.data(), data.size(), e.data.data(),
                                                e.data.size());
    if (n == 0) throw writer_error("cannot compress " + e.name);
    e.data.resize(n);
    // Gives back the slack of the worst-case buffer, which matters when many finished entries are
    // held before being written.
    e.data.shrink_to_fit();
    return e;
}

zip_writer::zip_writer(const std::filesystem::path& file) : path_(file) {
    file_ = std::fopen(file.c_str(), "wb");
    if (!file_) throw writer_error(file.string() + ": cannot create: " + std::strerror(errno));
}

zip_writer::zip_writer() = default;

// Only closes the file. The directory is written by finish, so a writer dropped before that, for
// instance by an exception, leaves a file that is not a complete archive.
zip_writer::~zip_writer() {
    if (file_) std::fclose(file_);
}

// All output must pass through here, to the file or to memory_, because offset_ is where add and
// finish learn the positions they record.
void zip_writer::put(std::string_view bytes) {
    if (file_) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
            throw writer_error(path_.string() + ": write failed: " + std::strerror(errno));
        }
    } else {
        memory_.append(bytes);
    }
    offset_ += bytes.size();
}

void zip_writer::add(std::string_view name, std::string_view data, int level) {
    add(compress_entry(std::string(name), data, level));
}

void zip_writer::add(const compressed_entry& e) {
    if (finished_) throw writer_error("zip entry " + e.name + " added after finish");
    if (e.uncompressed_size > zip32_limit || e.data.size() > zip32_limit) {
        throw writer_error("zip entry " + e.name + " exceeds 4 GiB; zip64 is not supported");
    }
    // The entry's header would start at offset_, and the directory has only 32 bits for that
    // position.
    if (offset_ > zip32_limit) {
        throw writer_error("zip archive exceeds 4 GiB; zip64 is not supported");
    }
    if (e.name.size() > 0xFFFF) throw writer_error("zip entry name too long");

    std::string header;
    // Local header: 30 fixed bytes, then the name, then the data. The entry is already compressed,
    // so checksum and sizes are known and go in front of the data, with no descriptor behind it.
    put32(header, 0x04034b50);
    put16(header, 20);
    put16(header, utf8_names);
    put16(header, e.method);
    put16(header, dos_time);
    put16(header, dos_date);
    put32(header, e.crc32);
    put32(header, static_cast<std::uint32_t>(e.data.size()));
    put32(header, static_cast<std::uint32_t>(e.uncompressed_size));
    put16(header, static_cast<std::uint16_t>(e.name.size()));
    put16(header, 0);
    header += e.name;
    // Must come before the puts, while offset_ still points at this entry's header. With a 5-byte
    // name and 100 data bytes, a first entry is recorded at 0 and the next at 30 + 5 + 100 = 135.
    directory_.push_back({e.name, e.method, e.crc32, e.data.size(), e.uncompressed_size, offset_});
    put(header);
    put(e.data);
}

void zip_writer::finish() {
    if (finished_) return;
    // The directory begins where the last entry ended. Everything below is gathered in dir and put
    // once, so offset_ does not move in the meantime.
    std::uint64_t start = offset_;
    std::string dir;
    for (const auto& r : directory_) {
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, utf8_names);
        put16(dir, r.method);
        put16(dir, dos_time);
        put16(dir, dos_date);
        put32(dir, r.crc32);
        put32(dir, static_cast<std::uint32_t>(r.compressed_size));
        put32(dir, static_cast<std::uint32_t>(r.uncompressed_size));
        put16(dir, static_cast<std::uint16_t>(r.name.size()));
        put16(dir, 0);  // extra
        put16(dir, 0);  // comment
        put16(dir, 0);  // disk
        put16(dir, 0);  // internal attributes
        put32(dir, 0);  // external attributes
        put32(dir, static_cast<std::uint32_t>(r.offset));
        dir += r.name;
    }
    if (start > zip32_limit || start + dir.size() > zip32_limit) {
        throw writer_error("zip archive exceeds 4 GiB; zip64 is not supported");
    }
    // Taken before any end record is appended to dir, since the size given there covers the
    // directory records alone.
    const auto dir_size = static_cast<std::uint32_t>(dir.size());
    // More entries than the classic end record counts: a zip64 end record and its locator give
    // the count, and the classic record says to look there.
    const bool many = directory_.size() >= 0xFFFF;
    if (many) {
        const std::uint64_t end64 = start + dir.size();
        put32(dir, 0x06064b50);
        // The whole record is 56 bytes; its signature (4) and this size field (8) are not counted,
        // which leaves 44.
        put64(dir, 44);  // size of the rest of this record
        put16(dir, 45);
        put16(dir, 45);
        put32(dir, 0);
        put32(dir, 0);
        put64(dir, directory_.size());
        put64(dir, directory_.size());
        put64(dir, dir_size);
        put64(dir, start);
        put32(dir, 0x07064b50);
        put32(dir, 0);
        // The locator gives the position of the zip64 end record, which follows the directory
        // directly. It has to sit right before the classic end record, where readers look for it.
        put64(dir, end64);
        put32(dir, 1);
    }
    // 0xFFFF itself means "see the zip64 record", so exactly 65535 entries already take that path,
    // while 65534 still fit the classic count.
    const auto count = static_cast<std::uint16_t>(many ? 0xFFFF : directory_.size());
    put32(dir, 0x06054b50);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, count);
    put16(dir, count);
    put32(dir, dir_size);
    put32(dir, static_cast<std::uint32_t>(start));
    put16(dir, 0);
    put(dir);
    finished_ = true;
    if (file_) {
        bool ok = std::fflush(file_) == 0;
        // fclose stands left of && so that it runs even after a failed flush. Buffered data may
        // reach the disk only here, so this is where a full disk can first show.
        ok = std::fclose(file_) == 0 && ok;
        // Cleared before the throw, or the destructor would close the same file a second time.
        file_ = nullptr;
        if (!ok) throw writer_error(path_.string() + ": write failed: " + std::strerror(errno));
    }
}

// ---------------------------------------------------------------------------------------------
// package

std::string worksheet_xml(std::string_view sheet_data) {
    // sheet_data goes in as it is, so it must already be well-formed row elements with their text
    // escaped.
    std::string out;
    out.reserve(sheet_data.size() + 200);
    out += xml_decl;
    out += "<worksheet xmlns=\"";
    out += main_ns;
    out += "\" xmlns:r=\"";
    out += rel_ns;
    out += "\"><sheetData>";
    out += sheet_data;
    out += "</sheetData></worksheet>";
    return out;
}

sheet_part& add_sheet(package& pkg, std::string name, std::string_view sheet_data,
                      std::string part_name) {
    pkg.sheets.push_back({std::move(name), worksheet_xml(sheet_data), std::move(part_name), {}});
    return pkg.sheets.back();
}

std::string sheet_part_name(const package& pkg, std::size_t index) {
    // The content types, the workbook's relationships and all_parts all take the name from here,
    // which keeps them in agreement. Without a name of its own, the sheet at index 0 becomes
    // xl/worksheets/sheet1.xml. An index out of range throws.
    const auto& s = pkg.sheets.at(index);
    if (!s.part_name.empty()) return s.part_name;
    return "xl/worksheets/sheet" + std::to_string(index + 1) + ".xml";
}

std::vector<part> framing_parts(const package& pkg) {
    const std::string ct_prefix = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    std::string types = xml_decl;
    types +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    // Part names in a package have no leading slash, but the content types list needs one, so it
    // is added here.
    auto override_type = [&](const std::string& name, const std::string& type) {
        types += "<Override PartName=\"/" + attr(name) + "\" ContentType=\"" + attr(type) + "\"/>";
    };
    override_type("xl/workbook.xml", pkg.macro_enabled
                                         ? "application/vnd.ms-excel.sheet.macroEnabled.main+xml"
                                         : ct_prefix + "sheet.main+xml");
    for (std::size_t i = 0; i < pkg.sheets.size(); ++i) {
        override_type(sheet_part_name(pkg, i), ct_prefix + "worksheet+xml");
    }
    if (!pkg.styles.empty()) override_type("xl/styles.xml", ct_prefix + "styles+xml");
    if (!pkg.shared_strings.empty()) {
        override_type("xl/sharedStrings.xml", ct_prefix + "sharedStrings+xml");
    }
    for (const auto& p : pkg.extra_parts) {
        // An extra part without a content type gets no entry of its own and falls back to the
        // default for its extension, if there is one.
        if (!p.content_type.empty()) override_type(p.name, p.content_type);
    }
    types += "</Types>";

    std::string root_rels = xml_decl;
    root_rels +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";

    std::string workbook = xml_decl;
    workbook += "<workbook xmlns=\"" + std::string(main_ns) + "\" xmlns:r=\"" + rel_ns + "\">";
    if (pkg.date1904) workbook += "<workbookPr date1904=\"1\"/>";
    workbook += "<sheets>";
    for (std::size_t i = 0; i < pkg.sheets.size(); ++i) {
        const auto& s = pkg.sheets[i];
        workbook +=
            "<sheet name=\"" + attr(s.name) + "\" sheetId=\"" + std::to_string(i + 1) + "\"";
        if (!s.state.empty()) workbook += " state=\"" + attr(s.state) + "\"";
        // The id must match the one the relationships below give to the same sheet: both use the
        // position plus 1, which holds because sheets are numbered first there.
        workbook += " r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    }
    workbook += "</sheets></workbook>";

    std::string wb_rels = xml_decl;
    wb_rels +=
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    auto relationship = [&](std::size_t id, const std::string& type, const std::string& target) {
        wb_rels += "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + rel_ns + "/" +
                   type + "\" Target=\"" + attr(target) + "\"/>";
    };
    // Ids run on past the sheets. With three sheets, styles get rId4 and shared strings rId5, or
    // rId4 when there are no styles.
    std::size_t id = 1;
    for (std::size_t i = 0; i < pkg.sheets.size(); ++i) {
        relationship(id++, "worksheet", target_from_xl(sheet_part_name(pkg, i)));
    }
    if (!pkg.styles.empty()) relationship(id++, "styles", "styles.xml");
    if (!pkg.shared_strings.empty()) relationship(id++, "sharedStrings", "sharedStrings.xml");
    wb_rels += "</Relationships>";

    std::vector<part> parts{{"[Content_Types].xml", std::move(types), {}},
                            {"_rels/.rels", std::move(root_rels), {}},
                            {"xl/workbook.xml", std::move(workbook), {}},
                            {"xl/_rels/workbook.xml.rels", std::move(wb_rels), {}}};
    std::vector<part> out;
    for (auto& p : parts) {
        // Omission is tested first, so a part that is both omitted and replaced stays out.
        if (pkg.omitted_parts.count(p.name)) continue;
        if (auto it = pkg.replaced_parts.find(p.name); it != pkg.replaced_parts.end()) {
            p.data = it->second;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<part> all_parts(const package& pkg) {
    std::vector<part> out = framing_parts(pkg);
    std::vector<part> rest;
    if (!pkg.styles.empty()) rest.push_back({"xl/styles.xml", pkg.styles, {}});
    if (!pkg.shared_strings.empty()) {
        rest.push_back({"xl/sharedStrings.xml", pkg.shared_strings, {}});
    }
    for (std::size_t i = 0; i < pkg.sheets.size(); ++i) {
        rest.push_back({sheet_part_name(pkg, i), pkg.sheets[i].xml, {}});
    }
    for (const auto& p : pkg.extra_parts) rest.push_back(p);
    for (auto& p : rest) {
        if (pkg.omitted_parts.count(p.name)) continue;
        if (auto it = pkg.replaced_parts.find(p.name); it != pkg.replaced_parts.end()) {
            p.data = it->second;
        }
        out.push_back(std::move(p));
    }
    // A replacement whose name matches no part so far is added as a new part. The content types
    // were built without regard to it, so it is not listed there unless [Content_Types].xml is
    // replaced too.
    for (const auto& [name, data] : pkg.replaced_parts) {
        const bool present =
            // clang 14 cannot capture a structured binding; the sanitizer build uses it.
            std::any_of(out.begin(), out.end(), [&n = name](const part& p) { return p.name == n; });
        if (!present && !pkg.omitted_parts.count(name)) out.push_back({name, data, {}});
    }
    return out;
}

std::string package_bytes(const package& pkg) {
    zip_writer zip;
    for (const auto& p : all_parts(pkg)) zip.add(p.name, p.data, pkg.level);
    zip.finish();
    return zip.bytes();
}

void write_package(const package& pkg, const std::filesystem::path& file) {
    zip_writer zip(file);
    for (const auto& p : all_parts(pkg)) zip.add(p.name, p.data, pkg.level);
    zip.finish();
}

// ---------------------------------------------------------------------------------------------
// cell text

std::size_t append_java_double(std::string& out, double value) {
    // out may already hold text, so the returned length is counted from here.
    const std::size_t before = out.size();
    if (std::isnan(value)) {
        out += "NaN";
        return out.size() - before;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return out.size() - before;
    }
    if (value == 0.0) {
        // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
        out += std::signbit(value) ? "-0.0" : "0.0";
        return out.size() - before;
    }
    // Shortest round-trip digits from the scientific form "d.ddde-XX".
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t pos = 0;
    bool negative = sci[0] == '-';
    if (negative) ++pos;
    // Shortest round-trip output needs at most 17 significant digits for a double.
    char digits[24];
    std::size_t n = 0;
    for (; pos < sci.size() && sci[pos] != 'e'; ++pos) {
        if (sci[pos] != '.') digits[n++] = sci[pos];
    }
    // Java always shows two digits and, when one would do, picks the two-digit decimal nearest
    // the value (4.9E-324 rather than 5.0E-324); that differs from d.0 only where the rounding
    // interval is wide, i.e. for subnormals.
    if (n == 1) {
        char two[40];
        // Precision 1 asks for two digits. 4.9E-324 first comes as "5e-324"; here it becomes
        // "4.9e-324", which reads back as the same value, so the digits become 49.
        auto r2 = std::to_chars(two, two + sizeof two, value, std::chars_format::scientific, 1);
        double back = 0;
        std::from_chars(two, r2.ptr, back);
        if (back == value) {
            sci = std::string_view(two, static_cast<std::size_t>(r2.ptr - two));
            // sci must not point into two, which ends with this block, while the exponent is read
            // from sci further down.
            std::copy(sci.begin(), sci.end(), buf);
            sci = std::string_view(buf, sci.size());
            pos = negative ? 1 : 0;
            n = 0;
            for (; pos < sci.size() && sci[pos] != 'e'; ++pos) {
                if (sci[pos] != '.') digits[n++] = sci[pos];
            }
            // For ordinary values the second digit is a plain 0. Kept, it would turn 0.5 into
            // "0.50".
            if (n == 2 && digits[1] == '0') n = 1;
        }
    }
    int exponent = 0;
    // pos is at the 'e' here. from_chars accepts a minus sign but not a plus, so "e+22" is read
    // from after the plus and "e-05" from the minus.
    std::from_chars(sci.data() + pos + 1 + (sci[pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    if (negative) out.push_back('-');
    // Java writes plain decimals from 0.001 up to, but not including, 10000000. So 1234.5 (digits
    // 12345, exponent 3) splits after four digits, 0.001 gets two zeros before its 1, and 1e7
    // becomes "1.0E7".
    if (exponent >= -3 && exponent < 7) {
        if (exponent >= 0) {
            const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
            // Places beyond the known digits are filled with zeros: 1e6 has the single digit 1 and
            // becomes "1000000.0".
            for (std::size_t i = 0; i < int_digits; ++i) out.push_back(i < n ? digits[i] : '0');
            out.push_back('.');
            if (n > int_digits) {
                out.append(digits + int_digits, n - int_digits);
            } else {
                out.push_back('0');
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits, n);
        }
    } else {
        out.push_back(digits[0]);
        out.push_back('.');
        if (n > 1) {
            out.append(digits + 1, n - 1);
        } else {
            out.push_back('0');
        }
        out.push_back('E');
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, exponent);
        out.append(eb, er.ptr);
    }
    return out.size() - before;
}

std::string java_double(double value) {
    std::string out;
    append_java_double(out, value);
    return out;
}

void append_xml_escaped(std::string& out, std::string_view text) {
    // start marks the first byte not yet copied, so ordinary text is appended in runs rather than
    // byte by byte. For "a<b" that is "a", the entity, then "b" after the loop.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* rep = nullptr;
        switch (text[i]) {
            case '&':
                rep = "&amp;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
            case '"':
                rep = "&quot;";
                break;
            default:
                break;
        }
        if (rep) {
            out.append(text.substr(start, i - start));
            out += rep;
            start = i + 1;
        }
    }
    out.append(text.substr(start));
}

std::string cell_ref(std::uint32_t row, std::uint32_t col) {
    return velmora::workbook::column_letters(col) + std::to_string(row + 1);
}

// ---------------------------------------------------------------------------------------------
// sheet_xml

sheet_xml::sheet_xml(bool exporter_head) {
    xml += xml_decl;
    xml += "<worksheet xmlns=\"";
    xml += main_ns;
    xml += "\">";
    if (exporter_head) {
        // The worksheet schema fixes the order of elements, so these have to stand before
        // sheetData.
        xml +=
            "<dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
            "<sheetFormatPr defaultRowHeight=\"15.0\"/>";
    }
    xml += "<sheetData>";
}

void sheet_xml::begin_row() {
    if (row_open_) end_row();
    // The row number is turned into text once and reused by ref for every cell of the row. row
    // counts from 0, the file from 1.
    auto res = std::to_chars(row_text_, row_text_ + sizeof row_text_, row + 1);
    row_len_ = static_cast<std::size_t>(res.ptr - row_text_);
    xml += "<row r=\"";
    xml.append(row_text_, row_len_);
    xml += "\">";
    row_open_ = true;
    col = 0;
}

void sheet_xml::end_row() {
    if (!row_open_) return;
    xml += "</row>";
    row_open_ = false;
    // row moves on only when an open row is closed, so a repeated call does not leave a gap.
    ++row;
}

void sheet_xml::ref() {
    // The first cell opens its row by itself. The cell tag is left unfinished, for number or text
    // to add the type and close it.
    if (!row_open_) begin_row();
    char name[velmora::workbook::max_column_letters];
    const std::size_t len = velmora::workbook::write_column_letters(col, name);
    xml += "<c r=\"";
    xml.append(name, len);
    xml.append(row_text_, row_len_);
    xml += '"';
}

void sheet_xml::number(double value) {
    ref();
    xml += " t=\"n\"><v>";
    append_java_double(xml, value);
    xml += "</v></c>";
    ++col;
}

void sheet_xml::text(std::string_view value) {
    ref();
    // The string is stored in the cell itself, so the sheet needs no shared strings part.
    xml += " t=\"inlineStr\"><is><t>";
    append_xml_escaped(xml, value);
    xml += "</t></is></c>";
    ++col;
}

// Blank cells get no element; the next cell's reference shows the gap. begin_row sets col back to
// 0, so a skip counts only once the row is open.
void sheet_xml::skip(std::uint32_t cells) { col += cells; }

std::string sheet_xml::take() {
    // The closing tags are added only once. The text is then moved out, so this has to be the last
    // use of the sheet.
    if (!closed_) {
        end_row();
        xml += "</sheetData></worksheet>";
        closed_ = true;
    }
    return std::move(xml);
}

}  // namespace velmora::xlsx_writer
