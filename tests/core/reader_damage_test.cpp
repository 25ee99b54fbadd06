// Files that are not workbooks, are damaged, or are built to hurt: each must end in a
// workbook_error that names the file and the cause, never a crash, a hang or runaway memory.
#include <libdeflate.h>

#include <QDir>
#include <QtTest>
#include <cstring>
#include <fstream>

#include "support/fixture_writer.h"
#include "workbook/workbook.h"
#include "xlsx_writer/xlsx_writer.h"

using namespace velmora::workbook;
namespace fx = velmora::fixture;
namespace xw = velmora::xlsx_writer;

namespace {

const char* const main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string stored_package(const std::string& sheet_data) {
    fx::sheet s{"S"};
    s.raw_sheet_data = sheet_data;
    fx::options opts;
    opts.level = 0;
    return fx::fixture_bytes({s}, opts);
}

std::string with_sheet_part(const std::string& document) {
    fx::options opts;
    opts.replaced_parts["xl/worksheets/sheet1.xml"] = document;
    return fx::fixture_bytes({fx::sheet{"S", {{1}}}}, opts);
}

std::uint32_t get32(const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
void put32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// Offset of the central directory record of `name`.
std::size_t directory_record(const std::string& zip, const std::string& name) {
    std::size_t at = 0;
    for (;;) {
        at = zip.find(std::string("PK\x01\x02", 4), at);
        if (at == std::string::npos) return at;
        std::uint16_t len;
        std::memcpy(&len, zip.data() + at + 28, 2);
        if (zip.compare(at + 46, len, name) == 0) return at;
        ++at;
    }
}

// Applies `patch` to the central directory record of the first sheet.
template <class F>
std::string patched(F&& patch) {
    std::string zip = fx::fixture_bytes({fx::sheet{"S", {{1, 2, 3}}}});
    std::size_t rec = directory_record(zip, "xl/worksheets/sheet1.xml");
    if (rec == std::string::npos) return {};
    patch(zip, rec);
    return zip;
}

std::string deflated_entry_package(const std::string& sheet_xml) {
    xw::package pkg = fx::make_package({fx::sheet{"S", {{1}}}});
    pkg.replaced_parts["xl/worksheets/sheet1.xml"] = sheet_xml;
    pkg.level = 1;
    return xw::package_bytes(pkg);
}

}  // namespace

class reader_damage_test : public QObject {
    Q_OBJECT

private slots:
    void refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("cause");

        const std::string good = fx::fixture_bytes({fx::sheet{"S", {{1, "two", 3.5}}}});
        auto bytes = [](const std::string& s) {
            return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
        };

        QTest::newRow("empty file") << QByteArray() << "empty";
        QTest::newRow("plain text")
            << QByteArray("Parameter Name,Parameter Value\n") << "not a zip";
        QTest::newRow("legacy or encrypted OLE container")
            << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')
            << "encrypted or legacy .xls";
        QTest::newRow("cut in half") << bytes(good.substr(0, good.size() / 2)) << "truncated";
        QTest::newRow("last bytes lost") << bytes(good.substr(0, good.size() - 30)) << "";
        QTest::newRow("data damaged (CRC)") << bytes([&] {
            std::string z = stored_package("<row r=\"1\"><c r=\"A1\"><v>12345</v></c></row>");
            z[z.find("12345")] = '9';
            return z;
        }()) << "CRC";
        QTest::newRow("encrypted entry")
            << bytes(patched([](std::string& z, std::size_t rec) { z[rec + 8] |= 1; }))
            << "encrypted";
        QTest::newRow("absurd claimed size") << bytes(patched([](std::string& z, std::size_t rec) {
            put32(z, rec + 24, 0xFFFFFFF0u);
        })) << "";
        QTest::newRow("size claimed too small")
            << bytes(patched([](std::string& z, std::size_t rec) {
                   put32(z, rec + 24, get32(z, rec + 24) / 2);
               }))
            << "more than its claimed size";
        QTest::newRow("unknown compression method")
            << bytes(patched([](std::string& z, std::size_t rec) { z[rec + 10] = 14; }))
            << "compression method 14";
        QTest::newRow("entry outside the file")
            << bytes(
                   patched([](std::string& z, std::size_t rec) { put32(z, rec + 42, 0x7FFFFFFF); }))
            << "outside the file";

        QTest::newRow("row beyond the last row")
            << bytes(stored_package("<row r=\"1048577\"><c><v>1</v></c></row>")) << "1048577";
        QTest::newRow("cell beyond the last column")
            << bytes(stored_package("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")) << "XFE1";
        QTest::newRow("cell beyond the last row")
            << bytes(stored_package("<row r=\"1\"><c r=\"A1048577\"><v>1</v></c></row>"))
            << "A1048577";
        QTest::newRow("cells without r past the last column") << bytes(stored_package([] {
            std::string row = "<row r=\"1\">";
            for (int i = 0; i < 16385; ++i) row += "<c/>";
            return row + "</row>";
        }())) << "more columns";
        QTest::newRow("malformed cell reference")
            << bytes(stored_package("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>")) << "1A";
        QTest::newRow("shared string that does not exist")
            << bytes(stored_package("<row r=\"1\"><c r=\"B1\" t=\"s\"><v>5</v></c></row>"))
            << "shared string 5";
        QTest::newRow("undeclared entity")
            << bytes(stored_package(
                   "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&bomb;</t></is></c></row>"))
            << "entity";
        QTest::newRow("document type declaration")
            << bytes(with_sheet_part(
                   std::string(
                       "<?xml version=\"1.0\"?><!DOCTYPE lol [<!ENTITY a \"aaaa\"><!ENTITY b "
                       "\"&a;&a;&a;&a;\">]><worksheet xmlns=\"") +
                   main_ns +
                   "\"><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c></row>"
                   "</sheetData></worksheet>"))
            << "DTD";
        QTest::newRow("nesting without end in the sheet")
            << bytes(with_sheet_part(std::string("<worksheet xmlns=\"") + main_ns + "\">" +
                                     [] {
                                         std::string deep;
                                         for (int i = 0; i < 100000; ++i) deep += "<a>";
                                         return deep;
                                     }()))
            << "nested too deeply";
        QTest::newRow("nesting without end in a cell") << bytes(stored_package([] {
            std::string deep = "<row><c><v>";
            for (int i = 0; i < 5000; ++i) deep += "<x>";
            return deep;
        }())) << "nested too deeply";
        QTest::newRow("sheet XML cut short")
            << bytes(with_sheet_part(std::string("<worksheet xmlns=\"") + main_ns +
                                     "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>"))
            << "ends inside";
        QTest::newRow("shared formula copied into a flood of text")
            << bytes(deflated_entry_package([] {
                   const std::string f = "&quot;" + std::string(90000, 'x') + "&quot;&amp;A1";
                   std::string xml = std::string("<worksheet xmlns=\"") + main_ns +
                                     "\"><sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" "
                                     "ref=\"A1:CCC1\" si=\"0\">" +
                                     f + "</f></c>";
                   for (int i = 0; i < 2000; ++i) xml += "<c><f t=\"shared\" si=\"0\"/></c>";
                   return xml + "</row></sheetData></worksheet>";
               }()))
            << "shared formulas";
        QTest::newRow("zip bomb") << bytes(deflated_entry_package(
                                         std::string("<worksheet><sheetData>") +
                                         std::string(100u << 20, ' ') + "</sheetData></worksheet>"))
                                  << "zip bomb";
    }

    void refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, cause);
        QVERIFY2(!bytes.isEmpty() || cause == "empty", "the fixture could not be made");
        try {
            load_workbook_from_memory(std::string_view(bytes.constData(), bytes.size()),
                                      "bad.xlsx");
            QFAIL("a damaged file must not load");
        } catch (const workbook_error& e) {
            QVERIFY2(QString(e.what()).startsWith("bad.xlsx: "), e.what());
            QVERIFY2(QString::fromStdString(e.cause()).contains(cause, Qt::CaseInsensitive),
                     e.what());
        }
        // A file is read piece by piece rather than whole: the same damage, the same answer.
        fx::temp_dir tmp;
        const auto path = tmp.file("bad.xlsx");
        {
            std::ofstream f(path, std::ios::binary);
            f.write(bytes.constData(), bytes.size());
        }
        try {
            load_workbook(path);
            QFAIL("a damaged file must not load");
        } catch (const workbook_error& e) {
            QVERIFY2(QString(e.what()).startsWith(QString::fromStdString(path.string()) + ": "),
                     e.what());
            QVERIFY2(QString::fromStdString(e.cause()).contains(cause, Qt::CaseInsensitive),
                     e.what());
        }
    }

    void sheet_and_cell_named_in_the_error() {
        try {
            load_workbook_from_memory(
                stored_package("<row r=\"3\"><c r=\"C3\" t=\"s\"><v>9</v></c></row>"), "bad.xlsx");
            QFAIL("must not load");
        } catch (const workbook_error& e) {
            QCOMPARE(QString::fromStdString(e.sheet()), QString("S"));
            QCOMPARE(QString::fromStdString(e.cell()), QString("C3"));
            QVERIFY2(QString(e.what()).startsWith("bad.xlsx: sheet \"S\", cell C3: "), e.what());
        }
    }

    // Inputs that once broke the reader (found by fuzzing); each must load or fail cleanly.
    void regression_inputs_data() {
        QTest::addColumn<QString>("path");
        QDir dir(QStringLiteral(VELMORA_SOURCE_DIR) + "/tests/data/reader");
        const auto files = dir.entryInfoList(QDir::Files, QDir::Name);
        if (files.isEmpty()) QTest::newRow("none") << QString();
        for (const QFileInfo& f : files) {
            QTest::newRow(f.fileName().toUtf8().constData()) << f.absoluteFilePath();
        }
    }

    void regression_inputs() {
        QFETCH(QString, path);
        if (path.isEmpty()) QSKIP("no regression inputs");
        try {
            auto wb = load_workbook(path.toStdString());
            for (const auto& sh : wb->sheets()) {
                for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
                    row_view row = sh.row(r);
                    for (auto c = row.begin(); c != row.end(); ++c) {
                        QVERIFY(c->col < sh.column_count());
                        (void)row.value(*c);
                    }
                }
            }
        } catch (const workbook_error& e) {
            QVERIFY2(!e.cause().empty(), e.what());
        }
    }
};

QTEST_GUILESS_MAIN(reader_damage_test)
#include "reader_damage_test.moc"
