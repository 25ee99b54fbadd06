// How the reader finds its way through a package: sheet names and order from the workbook part,
// parts through relationships wherever they live, and what is missing.
#include <QtTest>
#include <cstring>
#include <fstream>

#include "support/fixture_writer.h"
#include "workbook/workbook.h"
#include "workbook/zip_archive.h"
#include "xlsx_writer/xlsx_writer.h"

using namespace velmora::workbook;
namespace fx = velmora::fixture;
namespace xw = velmora::xlsx_writer;

namespace {

const char* const main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used in two roles: relationship() puts it in front of the type's name, and the hand-written
// workbook parts bind it to the prefix of their sheets' id attributes.
const char* const rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const pkg_rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";

// Only the last word of the type is passed in: "worksheet" becomes the namespace above, a slash
// and "worksheet". The target is pasted in as it stands, so a blank in it must already be written
// as %20.
std::string relationship(const std::string& id, const std::string& type,
                         const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + rel_ns + "/" + type + "\" Target=\"" +
           target + "\"/>";
}

// The body is one or more relationship() results joined together. The part name the caller stores
// it under, _rels beside the source part, is what ties the targets to that source.
std::string rels(const std::string& body) {
    return std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + pkg_rel_ns + "\">" +
           body + "</Relationships>";
}

// The cell carries its text inline, so the package needs no shared string part. The value is not
// escaped here, so an ampersand in it must already be written as an XML entity.
std::string sheet_xml(const std::string& prefix, const std::string& value) {
    // With its colon already attached, an empty prefix gives plain element names and a default
    // namespace, while "x" gives x:worksheet and xmlns:x from the same concatenation.
    const std::string p = prefix.empty() ? "" : prefix + ":";
    return "<" + p + "worksheet xmlns" + (prefix.empty() ? "" : ":" + prefix) + "=\"" + main_ns +
           "\"><" + p + "sheetData><" + p + "row r=\"1\"><" + p + "c r=\"A1\" t=\"inlineStr\"><" +
           p + "is><" + p + "t>" + value + "</" + p + "t></" + p + "is></" + p + "c></" + p +
           "row></" + p + "sheetData></" + p + "worksheet>";
}

// An empty sheet gives a marker text, so that a failed comparison shows what happened before
// row(0) is ever asked for. A sheet name the workbook lacks still throws.
QString first_text(const workbook& wb, const std::string& sheet) {
    const auto& sh = wb.sheet_by_name(sheet);
    if (sh.row_count() == 0) return "(no rows)";
    return QString::fromStdString(std::string(sh.row(0).at(0).text));
}

// A package written part by part, for layouts the fixture writer does not make.
std::string hand_package(const std::vector<std::pair<std::string, std::string>>& parts) {
    // Parts are stored in the order given. A zip's directory follows its last entry, so finish()
    // comes after every add() and before bytes().
    xw::zip_writer z;
    for (const auto& [name, data] : parts) z.add(name, data);
    z.finish();
    return z.bytes();
}

// Fields in a zip lie at unaligned offsets, so the value is copied out rather than read through a
// cast pointer. Bytes are taken in the machine's own order, which matches the format's
// little-endian fields on a little-endian machine. The caller keeps the whole field inside the
// string.
template <class T>
T get(const std::string& s, std::size_t at) {
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}
// The type argument sets how many bytes are appended, so callers name it: put<std::uint16_t>(rec,
// 1) adds two bytes, where a bare literal would add the four of an int.
template <class T>
void put(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The same archive with every size and offset moved into zip64 fields, as some writers do even
// for small files.
std::string as_zip64(const std::string& zip) {
    // The end record is the last one in the file, hence the search from the back. It holds the
    // number of entries at offset 10 and the start of the directory at offset 16.
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const std::uint16_t count = get<std::uint16_t>(zip, end + 10);
    std::size_t at = get<std::uint32_t>(zip, end + 16);
    // Local headers and packed data are copied unchanged, so the entry offsets read from the old
    // directory stay right in the new file.
    std::string out = zip.substr(0, at), dir;
    for (int i = 0; i < count; ++i) {
        const std::uint16_t name_len = get<std::uint16_t>(zip, at + 28);
        const std::uint16_t extra_len = get<std::uint16_t>(zip, at + 30);
        // The old extra field and comment are not carried over; their lengths serve only to step
        // to the next record.
        const std::uint16_t comment_len = get<std::uint16_t>(zip, at + 32);
        std::string rec = zip.substr(at, 46);
        const std::uint64_t csize = get<std::uint32_t>(zip, at + 20);
        const std::uint64_t usize = get<std::uint32_t>(zip, at + 24);
        const std::uint64_t offset = get<std::uint32_t>(zip, at + 42);
        // All ones in a 32-bit field send the reader to the zip64 extra field for the real value.
        // These eight bytes cover both sizes, at 20 and 24; the next line does the same for the
        // offset.
        std::memset(rec.data() + 20, 0xFF, 8);
        std::memset(rec.data() + 42, 0xFF, 4);
        // Tag and length take 2 bytes each, and the three 64-bit values 24, so the extra field is
        // 28 bytes long while its own length field says 24.
        const std::uint16_t new_extra = 4 + 24;
        std::memcpy(rec.data() + 30, &new_extra, 2);
        std::memset(rec.data() + 32, 0, 2);
        rec += zip.substr(at + 46, name_len);
        put<std::uint16_t>(rec, 1);
        put<std::uint16_t>(rec, 24);
        // The order is fixed by the format: the unpacked size comes first here, although the
        // packed size comes first in the record's 32-bit fields.
        put<std::uint64_t>(rec, usize);
        put<std::uint64_t>(rec, csize);
        put<std::uint64_t>(rec, offset);
        dir += rec;
        // The step uses the lengths of the source record, not of the rewritten one, because it
        // moves through the old archive.
        at += 46 + name_len + extra_len + comment_len;
    }
    const std::uint64_t dir_offset = out.size();
    out += dir;
    const std::uint64_t end64 = out.size();
    put<std::uint32_t>(out, 0x06064b50);
    // The length counts what follows this field: two 2-byte, two 4-byte and four 8-byte fields, 4
    // + 8 + 32 = 44.
    put<std::uint64_t>(out, 44);
    put<std::uint16_t>(out, 45);
    put<std::uint16_t>(out, 45);
    put<std::uint32_t>(out, 0);
    put<std::uint32_t>(out, 0);
    put<std::uint64_t>(out, count);
    put<std::uint64_t>(out, count);
    put<std::uint64_t>(out, dir.size());
    put<std::uint64_t>(out, dir_offset);
    // The locator sits directly before the classic end record and gives the absolute position of
    // the zip64 end record, which a reader could not otherwise find from the back.
    put<std::uint32_t>(out, 0x07064b50);
    put<std::uint32_t>(out, 0);
    put<std::uint64_t>(out, end64);
    put<std::uint32_t>(out, 1);
    // The classic end record is still required. With its counts, size and offset all at their
    // maximum, nothing in it is usable and the reader has to go through the locator.
    put<std::uint32_t>(out, 0x06054b50);
    put<std::uint32_t>(out, 0);
    put<std::uint16_t>(out, 0xFFFF);
    put<std::uint16_t>(out, 0xFFFF);
    put<std::uint32_t>(out, 0xFFFFFFFF);
    put<std::uint32_t>(out, 0xFFFFFFFF);
    put<std::uint16_t>(out, 0);
    return out;
}

}  // namespace

// A slot whose name ends in _data fills the table for the slot it is named after, which then runs
// once per row. Where a load must fail, QFAIL stands after the call inside the try block, so it is
// reached only if nothing was thrown.
class reader_package_test : public QObject {
    Q_OBJECT

private slots:
    // The part names are chosen to mislead: sorted by path the sheets would come out as Third,
    // First, Second, and the part called sheet1.xml belongs to the second sheet.
    void sheet_order_comes_from_the_workbook_not_part_names() {
        fx::sheet b{"Second", {{"b"}}};
        b.part_name = "xl/worksheets/sheet1.xml";
        fx::sheet a{"First", {{"a"}}};
        a.part_name = "xl/worksheets/data/zz.xml";
        fx::sheet c{"Third & last", {{"c"}}};
        c.part_name = "xl/other/sheet9.xml";
        auto wb = load_workbook_from_memory(fx::fixture_bytes({a, b, c}), "t.xlsx");
        QCOMPARE(wb->sheet_names(), (std::vector<std::string>{"First", "Second", "Third & last"}));
        QCOMPARE(first_text(*wb, "First"), QString("a"));
        QCOMPARE(first_text(*wb, "Second"), QString("b"));
        QCOMPARE(first_text(*wb, "Third & last"), QString("c"));
        QVERIFY(wb->has_sheet("Second"));
        // Sheet names are matched by exact case, unlike part names. For a name that is not there,
        // find_sheet gives null, while sheet_by_name throws.
        QVERIFY(!wb->has_sheet("second"));
        QVERIFY(wb->find_sheet("second") == nullptr);
        try {
            wb->sheet_by_name("Fourth");
            QFAIL("a missing sheet must throw");
        } catch (const workbook_error& e) {
            QVERIFY(QString(e.what()).contains("Fourth"));
        }
    }

    // Relative targets start from the folder of the part that owns them, here book/. So
    // "../data/up.xml" is data/up.xml and "sheets/my%20sheet.xml" is "book/sheets/my sheet.xml",
    // while a leading slash starts at the package root. The ids run r1, r4, r2, r3, so the listing
    // order can't come from them.
    void targets_resolved_wherever_they_point() {
        // Absolute and relative targets, "..", an escaped blank, a workbook part in an odd place,
        // prefixed elements and a chart sheet, which is listed in its place with no rows.
        const std::string wb_part = std::string("<x:workbook xmlns:x=\"") + main_ns +
                                    "\" xmlns:rr=\"" + rel_ns +
                                    "\"><x:workbookPr date1904=\"true\"/><x:sheets>"
                                    "<x:sheet name=\"Abs\" sheetId=\"1\" rr:id=\"r1\"/>"
                                    "<x:sheet name=\"Chart\" sheetId=\"2\" rr:id=\"r4\"/>"
                                    "<x:sheet name=\"Up\" sheetId=\"3\" rr:id=\"r2\"/>"
                                    "<x:sheet name=\"Blank name\" sheetId=\"4\" rr:id=\"r3\"/>"
                                    "</x:sheets></x:workbook>";
        auto wb = load_workbook_from_memory(
            hand_package({
                {"_rels/.rels", rels(relationship("rId1", "officeDocument", "/book/main.xml"))},
                {"book/main.xml", wb_part},
                {"book/_rels/main.xml.rels",
                 rels(relationship("r1", "worksheet", "/xl/worksheets/x.xml") +
                      relationship("r2", "worksheet", "../data/up.xml") +
                      relationship("r3", "worksheet", "sheets/my%20sheet.xml") +
                      relationship("r4", "chartsheet", "charts/c.xml"))},
                {"xl/worksheets/x.xml", sheet_xml("", "abs")},
                {"data/up.xml", sheet_xml("x", "up")},
                {"book/sheets/my sheet.xml", sheet_xml("s", "blank &amp; escaped")},
                {"book/charts/c.xml", "<chartsheet/>"},
            }),
            "t.xlsx");
        QCOMPARE(wb->sheet_names(), (std::vector<std::string>{"Abs", "Chart", "Up", "Blank name"}));
        QCOMPARE(wb->sheet_by_name("Chart").row_count(), std::uint32_t{0});
        QCOMPARE(wb->sheet_by_name("Chart").column_count(), std::uint32_t{0});
        // The flag is written as the word "true" in the workbook part, a spelling XML allows
        // beside 1.
        QVERIFY(wb->date1904());
        QCOMPARE(first_text(*wb, "Abs"), QString("abs"));
        QCOMPARE(first_text(*wb, "Up"), QString("up"));
        QCOMPARE(first_text(*wb, "Blank name"), QString("blank & escaped"));
    }

    // A workbook of chart sheets alone still has sheets; their parts are never read.
    void only_chart_sheets() {
        // Opening either part would fail the load: the first is not XML and the second is not in
        // the package. The workbook element also declares no main namespace, so its sheets must be
        // found without one.
        auto wb = load_workbook_from_memory(
            hand_package({
                {"_rels/.rels", rels(relationship("rId1", "officeDocument", "xl/workbook.xml"))},
                {"xl/workbook.xml", std::string("<workbook xmlns:r=\"") + rel_ns +
                                        "\"><sheets><sheet name=\"Chart1\" r:id=\"a\"/>"
                                        "<sheet name=\"Chart2\" r:id=\"b\"/></sheets></workbook>"},
                {"xl/_rels/workbook.xml.rels",
                 rels(relationship("a", "chartsheet", "chartsheets/sheet1.xml") +
                      relationship("b", "chartsheet", "chartsheets/missing.xml"))},
                {"xl/chartsheets/sheet1.xml", "not even XML <"},
            }),
            "t.xlsx");
        QCOMPARE(wb->sheet_names(), (std::vector<std::string>{"Chart1", "Chart2"}));
        // Chart sheets count among the loaded sheets too, not only among the names.
        for (const sheet& sh : wb->sheets()) QCOMPARE(sh.row_count(), std::uint32_t{0});
    }

    // Three lookups differ in case from what is stored: the workbook is asked for as
    // xl/workbook.xml, its relationships sit under the lower-case name, and the sheet is asked for
    // as Sheet.XML.
    void part_names_match_without_case() {
        auto wb = load_workbook_from_memory(
            hand_package({
                {"_rels/.rels", rels(relationship("rId1", "officeDocument", "xl/workbook.xml"))},
                {"XL/Workbook.xml",
                 std::string("<workbook xmlns:r=\"") + rel_ns +
                     "\"><sheets><sheet name=\"S\" r:id=\"a\"/></sheets></workbook>"},
                {"xl/_rels/workbook.xml.rels", rels(relationship("a", "worksheet", "Sheet.XML"))},
                {"xl/sheet.xml", sheet_xml("", "found")},
            }),
            "t.xlsx");
        QCOMPARE(first_text(*wb, "S"), QString("found"));
    }

    // "s.xml", taken from the folder xl, and "/xl/s.xml" are the same part, spelled differently so
    // that the two sheets meet only after their targets are resolved.
    void two_sheets_on_one_part() {
        // Parts of a file are handed back to the system once parsed; a part that two sheets
        // name must still be read whole by both.
        std::string data;
        // About 50 bytes a row make a part of some 100 KB, which spans many memory pages. Each row
        // has its own value, so a page lost after the first reading can't pass for the right one.
        for (int r = 1; r <= 2000; ++r) {
            data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                    std::to_string(r * 7919) + "</v></c></row>";
        }
        const std::string doc = std::string("<worksheet xmlns=\"") + main_ns + "\"><sheetData>" +
                                data + "</sheetData></worksheet>";
        xw::zip_writer z;
        z.add("_rels/.rels", rels(relationship("rId1", "officeDocument", "xl/workbook.xml")));
        z.add("xl/workbook.xml", std::string("<workbook xmlns:r=\"") + rel_ns +
                                     "\"><sheets><sheet name=\"A\" r:id=\"a\"/>"
                                     "<sheet name=\"B\" r:id=\"b\"/></sheets></workbook>");
        z.add("xl/_rels/workbook.xml.rels", rels(relationship("a", "worksheet", "s.xml") +
                                                 relationship("b", "worksheet", "/xl/s.xml")));
        // Level 0 asks for no compression, so the XML can be read straight from the file's own
        // bytes.
        z.add("xl/s.xml", doc, 0);
        z.finish();
        fx::temp_dir tmp;
        const auto path = tmp.file("twice.xlsx");
        {
            // The inner block closes the stream, and so flushes it, before the load opens the same
            // path.
            std::ofstream f(path, std::ios::binary);
            f << z.bytes();
        }
        auto wb = load_workbook(path);
        for (const char* name : {"A", "B"}) {
            const sheet& sh = wb->sheet_by_name(name);
            QCOMPARE(sh.row_count(), 2000u);
            // The last row is checked because it shows that the part was read to its end. 2000 *
            // 7919 = 15838000 is a whole number a double holds exactly.
            QCOMPARE(sh.row(1999).at(0).number, 2000.0 * 7919);
        }
    }

    // An ordinary fixture is rewritten with as_zip64 and must load with the same cells. The shared
    // string in the second row makes the reader fetch a further part through the rewritten
    // directory.
    void zip64_records() {
        std::string zip =
            fx::fixture_bytes({fx::sheet{"S", {{"(0, 0)", 1.5}, {2, fx::shared("t")}}}});
        auto wb = load_workbook_from_memory(as_zip64(zip), "t.xlsx");
        const sheet& sh = wb->sheet_by_name("S");
        QCOMPARE(first_text(*wb, "S"), QString("(0, 0)"));
        QCOMPARE(sh.row(0).at(1).number, 1.5);
        QCOMPARE(std::string(sh.row(1).at(1).text), std::string("t"));
    }

    void shared_strings_without_their_relationship() {
        // Some writers leave the relationship out; the part in its usual place still counts.
        fx::sheet s{"S", {{fx::shared("from the table")}}};
        auto pkg = fx::make_package({s});
        // The id must be the one the fixture's workbook part gives its first sheet, since only the
        // relationships are replaced. The table itself stays in the package, with nothing pointing
        // to it.
        std::string wb_rels = rels(relationship("rId1", "worksheet", "worksheets/sheet1.xml"));
        pkg.replaced_parts["xl/_rels/workbook.xml.rels"] = wb_rels;
        auto wb = load_workbook_from_memory(xw::package_bytes(pkg), "t.xlsx");
        QCOMPARE(first_text(*wb, "S"), QString("from the table"));
    }

    // Each message shows how far the load gets. Without the string table the failure belongs to
    // cell A1, which asks for string 0; without the workbook's relationships the sheets are listed
    // but can't be traced to parts.
    void missing_parts_data() {
        QTest::addColumn<QString>("omitted");
        QTest::addColumn<QString>("message");
        QTest::newRow("workbook part") << "xl/workbook.xml"
                                       << "no workbook part";
        QTest::newRow("sheet part") << "xl/worksheets/sheet2.xml"
                                    << "sheet \"B\": the sheet's part";
        QTest::newRow("shared strings") << "xl/sharedStrings.xml"
                                        << "sheet \"A\", cell A1: shared string 0";
        QTest::newRow("workbook relationships") << "xl/_rels/workbook.xml.rels"
                                                << "names no part for this sheet";
    }

    void missing_parts() {
        QFETCH(QString, omitted);
        QFETCH(QString, message);
        fx::options opts;
        opts.omitted_parts.insert(omitted.toStdString());
        std::string bytes =
            fx::fixture_bytes({fx::sheet{"A", {{fx::shared("x")}}}, fx::sheet{"B", {{1}}}}, opts);
        try {
            load_workbook_from_memory(bytes, "broken.xlsx");
            QFAIL("a package without a needed part must not load");
        } catch (const workbook_error& e) {
            // The name passed beside the bytes leads the message, though no such file exists.
            QVERIFY2(QString(e.what()).startsWith("broken.xlsx: "), e.what());
            QVERIFY2(QString(e.what()).contains(message), e.what());
        }
    }

    // A date is stored as a plain number and only its number format marks it as one. With no
    // styles part, 45000 has to stay a number.
    void without_styles_nothing_is_a_date() {
        fx::options opts;
        opts.no_styles = true;
        auto wb = load_workbook_from_memory(
            fx::fixture_bytes({fx::sheet{"S", {{fx::date(45000)}}}}, opts), "t.xlsx");
        QCOMPARE(wb->sheet_by_name("S").row(0).at(0).kind, cell_kind::number);
    }

    // The inflater holds the last bits of a part in its own buffer after the input has run out;
    // a reader asking for a few bytes at a time reaches that point on every part, and a sheet
    // read in big pieces reaches it whenever a piece ends just there.
    void parts_read_whole_in_pieces_of_any_size_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("piece");
        for (int level : {1, 6, 9}) {
            // The part made below is at most 36 bytes times 20000 entries, 720000 bytes, so the
            // largest piece takes it all in one buffer and the smallest goes byte by byte.
            for (int piece : {1, 3, 8, 61, 4096, 1 << 20}) {
                QTest::addRow("level %d, pieces of %d", level, piece) << level << piece;
            }
        }
    }
    void parts_read_whole_in_pieces_of_any_size() {
        QFETCH(int, level);
        QFETCH(int, piece);
        std::string data;
        for (int i = 0; i < 20000; ++i) {
            data +=
                "<c r=\"B" + std::to_string(i) + "\"><v>" + std::to_string(i * 0.37) + "</v></c>";
        }
        xw::zip_writer z;
        z.add("part.xml", data, level);
        z.finish();
        fx::temp_dir tmp;
        const auto path = tmp.file("book.xlsx");
        {
            std::ofstream out(path, std::ios::binary);
            out << z.bytes();
        }
        // The file source reads through this descriptor, so the FILE must stay open until the loop
        // over both sources is done.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        QVERIFY(f);
        const zip::byte_source from_file(fileno(f), z.bytes().size());
        const zip::byte_source from_memory(z.bytes());
        for (const zip::byte_source* source : {&from_memory, &from_file}) {
            const zip::archive archive(*source, "book.xlsx");
            // Each source gets a fresh budget, so the first reading does not count against the
            // second. The limit of 1 GiB is far above the part's size and never the reason for a
            // failure.
            zip::inflate_budget budget;
            budget.limit = 1u << 30;
            zip::entry_reader reader(archive, *archive.find("part.xml"), budget);
            std::string got, buf(static_cast<std::size_t>(piece), '\0');
            try {
                // A read may give fewer bytes than asked for, so only n bytes are kept; zero marks
                // the end of the part.
                while (std::size_t n = reader.read(buf.data(), buf.size())) {
                    got.append(buf.data(), n);
                }
            } catch (const workbook_error& e) {
                std::fclose(f);
                QFAIL(e.what());
            }
            // The sizes are compared first because that failure prints two short numbers; the
            // contents are then checked without printing them.
            QCOMPARE(got.size(), data.size());
            QVERIFY(got == data);
        }
        std::fclose(f);
    }

    void loads_from_a_file_and_names_it() {
        fx::temp_dir tmp;
        auto path = fx::write_fixture(tmp.file("book.xlsm"), {fx::sheet{"S", {{"(1, 2)", 3.5}}}});
        auto wb = load_workbook(path);
        QCOMPARE(wb->path(), path);
        QCOMPARE(wb->sheet_by_name("S").row(0).at(1).number, 3.5);

        // The second path is the temporary folder itself: it exists but can't be read as a file,
        // so it fails differently from the absent one. Both errors must carry the full path and a
        // cause.
        for (const auto& bad : {tmp.file("absent.xlsx"), tmp.path()}) {
            try {
                load_workbook(bad);
                QFAIL("must not load");
            } catch (const workbook_error& e) {
                QCOMPARE(QString::fromStdString(e.file()), QString::fromStdString(bad.string()));
                QVERIFY2(!e.cause().empty(), e.what());
            }
        }
    }
};

QTEST_GUILESS_MAIN(reader_package_test)
#include "reader_package_test.moc"
