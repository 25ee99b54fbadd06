// Feeds arbitrary XML to the part parsers: the input is split at "\n--\n" into the sheet, the
// shared strings, the styles and the workbook part, which are packed uncompressed into a package
// with the usual framing, so that mutations reach the XML rather than breaking the deflate
// stream.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"

namespace {

// Appends the low 16 bits of v, least significant byte first as ZIP fields require, whatever the
// byte order of the host. Higher bits are dropped.
void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
// Low half first keeps the whole value little-endian: 0x04034b50 becomes the bytes 50 4B 03 04.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// Builds the archive in one pass: each file's local header and data go to `out` while its
// directory record collects in `dir`, which is appended after the last file. Sizes and offsets are
// 32-bit fields and the entry count is 16-bit, so the input must stay within those.
std::string stored_zip(const std::vector<std::pair<std::string, std::string_view>>& files) {
    std::string out, dir;
    for (const auto& [name, data] : files) {
        std::uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
        // Taken before the header is written, because the directory record must point at the
        // header's first byte. The first file gets 0, the second 30 + 11 + the data size for an
        // 11-character name.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        // Method 0 means stored, which is why the compressed and uncompressed sizes below are the
        // same number.
        put16(out, 0);
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out.append(data);
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, static_cast<std::uint32_t>(data.size()));
        put32(dir, static_cast<std::uint32_t>(data.size()));
        put16(dir, static_cast<std::uint32_t>(name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir += name;
    }
    // Must be read before `dir` is appended, while the size of `out` is still where the directory
    // starts.
    std::uint32_t dir_offset = static_cast<std::uint32_t>(out.size());
    out += dir;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(files.size()));
    put16(out, static_cast<std::uint32_t>(files.size()));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, dir_offset);
    put16(out, 0);
    return out;
}

constexpr std::string_view root_rels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
// rId1 and rId4 reach the same sheet part, one directly and one through "..", and rId3 has an
// absolute target, so several path forms get resolved.
constexpr std::string_view workbook_rels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="/xl/styles.xml"/><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="../xl/worksheets/sheet1.xml"/></Relationships>)";
constexpr std::string_view default_workbook =
    R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="1"/><sheets><sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId4"/></sheets></workbook>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view pieces[4];
    for (int i = 0; i < 4; ++i) {
        // "S\n--\nT" gives the sheet "S", the strings "T" and two empty pieces; text after a
        // fourth separator is ignored.
        auto cut = in.find("\n--\n");
        pieces[i] = in.substr(0, cut);
        if (cut == std::string_view::npos) {
            in = {};
        } else {
            in.remove_prefix(cut + 4);
        }
    }
    std::vector<std::pair<std::string, std::string_view>> files = {
        {"_rels/.rels", root_rels},
        {"xl/_rels/workbook.xml.rels", workbook_rels},
        {"xl/workbook.xml", pieces[3].empty() ? default_workbook : pieces[3]},
        {"xl/worksheets/sheet1.xml", pieces[0]},
        {"xl/sharedStrings.xml", pieces[1]},
        {"xl/styles.xml", pieces[2]},
    };
    // The temporary archive string lives until this call returns, so the view passed in stays
    // valid throughout.
    velmora::fuzz::load_and_walk(stored_zip(files));
    return 0;
}
