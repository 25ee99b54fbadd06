// What the reader makes of each way a cell can be stored: kinds, texts, positions, the used range,
// formulas and dates, each case a few lines of sheet XML.
#include <QtTest>
#include <charconv>
#include <thread>

#include "support/fixture_writer.h"
#include "workbook/sheet_parser.h"
#include "workbook/workbook.h"
#include "xlsx_writer/xlsx_writer.h"

using namespace velmora::workbook;
namespace fx = velmora::fixture;
namespace xw = velmora::xlsx_writer;

namespace {

// Each case wraps a piece of sheet XML in a workbook package built in memory, loads it and checks
// what the cells became. The table cases go through `package_with()`, then the loader, and compare
// the text that `render()` makes of the whole used range. Larger cases read single cells of the
// loaded sheet instead, and one feeds `sheet_parser` by hand to choose where its input is cut.
// Shared strings are a separate part of the package, which cells of type `s` refer to by index
// from 0, so both arguments must fit together.
std::string package_with(const std::string& sheet_data, const std::string& sst = {},
                         const fx::options& opts = {}) {
    fx::sheet s{"S"};
    s.raw_sheet_data = sheet_data;
    auto pkg = fx::make_package({s}, opts);
    // Without shared strings of its own a case keeps whatever `make_package()` put there;
    // otherwise that part is replaced as a whole.
    if (!sst.empty()) {
        pkg.shared_strings =
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + sst +
            "</sst>";
    }
    return xw::package_bytes(pkg);
}

// `std::to_chars` gives the shortest text that reads back as the same double, whatever the locale,
// so 1.0E-6 becomes "1e-06" and expected texts must be written that way. It adds no terminating
// null, hence the end taken from `r.ptr`.
std::string number_text(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The sheet as "cell|cell / cell|cell": _ empty, n:number, t:text, f:formula, b:truth,
// d:date serial, e:error.
QString render(const sheet& sh) {
    std::string out;
    // The loops walk the used range and not just the stored cells, so gaps show as `_` and each
    // row has the same width. A sheet without rows gives an empty text.
    for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
        if (r) out += " / ";
        row_view row = sh.row(r);
        for (std::uint32_t c = 0; c < row.size(); ++c) {
            if (c) out += "|";
            cell_value v = row.at(c);
            // Numbers, truth values and dates carry their value in `number`; texts, formulas and
            // errors in `text`. There is no default case: a new kind would print as nothing until
            // it gets its own letter.
            switch (v.kind) {
                case cell_kind::empty:
                    out += "_";
                    break;
                case cell_kind::number:
                    out += "n:" + number_text(v.number);
                    break;
                case cell_kind::text:
                    out += "t:" + std::string(v.text);
                    break;
                case cell_kind::formula:
                    out += "f:" + std::string(v.text);
                    break;
                case cell_kind::boolean:
                    out += "b:" + number_text(v.number);
                    break;
                case cell_kind::date:
                    out += "d:" + number_text(v.number);
                    break;
                case cell_kind::error:
                    out += "e:" + std::string(v.text);
                    break;
            }
        }
    }
    return QString::fromStdString(out);
}

}  // namespace

class reader_cells_test : public QObject {
    Q_OBJECT

private slots:
    void cells_data() {
        QTest::addColumn<QString>("sheet_data");
        QTest::addColumn<QString>("shared_strings");
        QTest::addColumn<QString>("expected");

        // The spaces around 7 must not stop it from being read as a number.
        QTest::newRow("numbers as exporters write them")
            << R"(<row r="1"><c r="A1"><v>0.001</v></c><c r="B1"><v>1.0E-6</v></c><c r="C1" t="n"><v>1.1788212826602587E-12</v></c><c r="D1"><v>-5</v></c><c r="E1"><v> 7 </v></c></row>)"
            << ""
            << "n:0.001|n:1e-06|n:1.1788212826602587e-12|n:-5|n:7";
        // The cells ask for string 1 before string 0, so reading the strings in the order of the
        // cells would fail. The empty `<si/>` keeps its index 2 and gives an empty text, not an
        // empty cell.
        QTest::newRow("shared strings: runs joined, phonetic runs left out")
            << R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>0</v></c><c r="C1" t="s"><v>2</v></c></row>)"
            << R"(<si><t>plain</t></si><si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space="preserve">ch </t></r><rPh sb="0" eb="1"><t>PH</t></rPh></si><si/>)"
            << "t:rich |t:plain|t:";
        QTest::newRow("inline strings: runs, CDATA and phonetic runs")
            << R"(<row r="1"><c r="A1" t="inlineStr"><is><r><t>a&amp;</t></r><r><t><![CDATA[<b>]]></t></r><rPh><t>x</t></rPh></is></c><c r="B1" t="inlineStr"><is><t></t></is></c><c r="C1" t="inlineStr"><is><t xml:space="preserve">  </t></is></c></row>)"
            << ""
            << "t:a&<b>|t:|t:  ";
        QTest::newRow("str, truth values and errors")
            << R"(<row r="1"><c r="A1" t="str"><v>word</v></c><c r="B1" t="b"><v>1</v></c><c r="C1" t="b"><v>0</v></c><c r="D1" t="e"><v>#N/A</v></c><c r="E1" t="e"><v>#DIV/0!</v></c></row>)"
            << ""
            << "t:word|b:1|b:0|e:#N/A|e:#DIV/0!";
        // `&amp;lt;` must end as `&lt;`; decoding twice would turn it into `<`. The reference with
        // leading zeros is still character 67, and the one above 0xFFFF takes four bytes of UTF-8.
        QTest::newRow("entities and character references decoded once")
            << R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&lt;a&gt; &quot;q&quot; &apos;s&apos; &#65;&#x42;&#x1F600; &amp;lt; &#00000000067;</t></is></c></row>)"
            << ""
            << "t:<a> \"q\" 's' AB\xF0\x9F\x98\x80 &lt; C";
        // This is not a raw literal because \r and \n must reach the parser as real bytes. A pair
        // of CR and LF becomes one LF, and so does a CR alone.
        QTest::newRow("line ends read as LF, _x000D_ kept as written")
            << "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\r\nb\rc_x000D_</t></is></c></row>"
            << ""
            << "t:a\nb\nc_x000D_";
        // D3 has a style and no value, yet it stretches the range to three rows and four columns.
        // Row 9 has a height but no cell, so it adds nothing.
        QTest::newRow("formatting-only cells widen the used range")
            << R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="3"><c r="D3" s="4"/></row><row r="9" ht="20" customHeight="1"/>)"
            << ""
            << "n:1|_|_|_ / _|_|_|_ / _|_|_|_";
        // An empty value in a cell of type `s` must not be taken for index 0, which would give
        // "x". The three cells still make the range three columns wide.
        QTest::newRow("empty values are empty cells that still count")
            << R"(<row r="1"><c r="A1" t="s"><v/></c><c r="B1"><v></v></c><c r="C1" t="str"/></row>)"
            << "<si><t>x</t></si>"
            << "_|_|_";
        // A missing `r` means one past the previous cell or row: the cell after C2 is D2, and the
        // second row is row 2. Row 3 does not occur and reads as empty.
        QTest::newRow("cells and rows without r take the next position")
            << R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c r="C2"><v>3</v></c><c><v>4</v></c></row><row r="4"><c><v>5</v></c></row>)"
            << ""
            << "n:1|n:2|_|_ / _|_|n:3|n:4 / _|_|_|_ / n:5|_|_|_";
        QTest::newRow("rows out of order are sorted, a repeated position keeps the later cell")
            << R"(<row r="2"><c r="B2"><v>4</v></c></row><row r="1"><c r="A1"><v>1</v></c><c r="A1"><v>2</v></c></row>)"
            << ""
            << "n:2|_ / _|n:4";
        QTest::newRow("namespace prefixes on elements")
            << R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>p</x:t></x:is></x:c><x:c r="B1"><x:v>2</x:v></x:c></x:row>)"
            << ""
            << "t:p|n:2";
        // The text gets a leading `=` and its entities are decoded. None of the cached values 3,
        // a&b and 1 may show.
        QTest::newRow("a formula gives its text, never the cached value")
            << R"(<row r="1"><c r="A1"><f>SUM(B1:B2)</f><v>3</v></c><c r="B1" t="str"><f>IF(A1&lt;2,"a&amp;b","")</f><v>a&amp;b</v></c><c r="C1"><f t="array" ref="C1:C1">{1,2}</f><v>1</v></c></row>)"
            << ""
            << "f:=SUM(B1:B2)|f:=IF(A1<2,\"a&b\",\"\")|f:={1,2}";
        // References move by the distance from the master in B1. For C1, one column right, A1
        // becomes B1 and A$1 becomes B$1; for B2, one row down, A1 becomes A2 while A$1 stays.
        // $A$1 and the quoted "A1" never move.
        QTest::newRow("shared formula moved to each dependant")
            << R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:C2" si="0">A1*2+$A$1+A$1+'My Sheet'!A1&amp;"A1"</f><v>2</v></c><c r="C1"><f t="shared" si="0"/><v>0</v></c></row><row r="2"><c r="B2"><f t="shared" si="0"/></c><c r="C2"><f t="shared" si="0"></f></c></row>)"
            << ""
            << "n:1|f:=A1*2+$A$1+A$1+'My Sheet'!A1&\"A1\"|f:=B1*2+$A$1+B$1+'My Sheet'!B1&\"A1\" / "
               "_|f:=A2*2+$A$1+A$1+'My Sheet'!A2&\"A1\"|f:=B2*2+$A$1+B$1+'My Sheet'!B2&\"A1\"";
        // The formula of A1 is not known until row 2 has been read, so a dependant must be
        // remembered and resolved later. A1 is one row above its master, which turns B2 into B1.
        QTest::newRow("dependant stored before its master")
            << R"(<row r="1"><c r="A1"><f t="shared" si="3"/><v>9</v></c></row><row r="2"><c r="A2"><f t="shared" ref="A1:A2" si="3">B2</f></c></row>)"
            << ""
            << "f:=B1 / f:=B2";
        QTest::newRow("dependant above its master moves up")
            << R"(<row r="2"><c r="A2"><f t="shared" ref="A1:A2" si="3">B2</f></c></row><row r="1"><c r="A1"><f t="shared" si="3"/><v>9</v></c></row>)"
            << ""
            << "f:=B1 / f:=B2";
        // No formula with this `si` exists, so the cached 9 is what is left to show.
        QTest::newRow("dependant without any master keeps its value")
            << R"(<row r="1"><c r="A1"><f t="shared" si="7"/><v>9</v></c></row>)"
            << ""
            << "n:9";
        // The format changes the kind and leaves the serial number as stored. It acts on numbers
        // alone: H1 has the same style as the date in A1 but stays a text.
        QTest::newRow("date formats make dates, other formats numbers")
            << R"(<row r="1"><c r="A1" s="1"><v>45000</v></c><c r="B1" s="2"><v>45000.5</v></c><c r="C1" s="3"><v>2</v></c><c r="D1" s="4"><v>0.5</v></c><c r="E1" s="5"><v>0.25</v></c><c r="F1" s="6"><v>1.5</v></c><c r="G1" s="99"><v>3</v></c><c r="H1" s="1" t="s"><v>0</v></c></row>)"
            << "<si><t>txt</t></si>"
            << "d:45000|d:45000.5|n:2|n:0.5|d:0.25|d:1.5|n:3|t:txt";
        // ISO dates become serial numbers: 1900-01-01 is day 1, noon adds 0.5 and six hours alone
        // are 6 / 24 = 0.25. What cannot be read as a date is kept as text.
        QTest::newRow("ISO dates in t=d cells")
            << R"(<row r="1"><c r="A1" t="d"><v>2024-03-01T12:00:00Z</v></c><c r="B1" t="d"><v>1900-01-01</v></c><c r="C1" t="d"><v>06:00:00</v></c><c r="D1" t="d"><v>not a date</v></c></row>)"
            << ""
            << "d:45352.5|d:1|d:0.25|t:not a date";
        // Neither the row elements nor the `spans` hint count towards the used range; cells alone
        // do.
        QTest::newRow("a sheet without cells has no rows")
            << R"(<row r="1"/><row r="2" spans="1:3"></row>)"
            << ""
            << "";
    }

    void cells() {
        QFETCH(QString, sheet_data);
        QFETCH(QString, shared_strings);
        QFETCH(QString, expected);
        auto wb = load_workbook_from_memory(
            package_with(sheet_data.toStdString(), shared_strings.toStdString()), "t.xlsx");
        QCOMPARE(render(wb->sheet_by_name("S")), expected);
    }

    // A stored serial number is passed on as it is, so 100 means another day here than in a 1900
    // workbook and callers need `date1904()` to tell. An ISO date is counted from 1904-01-01 as
    // day 0, so the next day is 1.
    void date_system_1904() {
        fx::options opts;
        opts.date1904 = true;
        auto wb = load_workbook_from_memory(
            package_with(
                R"(<row r="1"><c r="A1" s="1"><v>100</v></c><c r="B1" t="d"><v>1904-01-02</v></c></row>)",
                {}, opts),
            "t.xlsx");
        QVERIFY(wb->date1904());
        QCOMPARE(render(wb->sheet_by_name("S")), QString("d:100|d:1"));
    }

    void sparse_range_to_the_last_cell() {
        // Formatting in the sheet's very last cell: the range is 17 billion cells, two stored.
        auto wb = load_workbook_from_memory(
            package_with(
                R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576" s="4"/></row>)"),
            "t.xlsx");
        const sheet& sh = wb->sheet_by_name("S");
        QCOMPARE(sh.row_count(), 1048576u);
        QCOMPARE(sh.column_count(), 16384u);
        // The count is of stored cells, A1 and the formatted corner, while rows and columns
        // describe the range of 1048576 by 16384. The lookups below must answer for places where
        // no cell is stored.
        QCOMPARE(sh.cell_count(), std::size_t{2});
        QVERIFY(sh.row(1048575).at(16383).empty());
        QVERIFY(sh.row(500000).at(7).empty());
        QCOMPARE(sh.row(0).at(0).number, 1.0);
    }

    void cells_across_the_pieces_of_a_stream() {
        // The XML is parsed in pieces of some hundred kilobytes; elements cut at any point by a
        // piece's end must read the same as whole ones, and an element longer than a piece too.
        auto value_of = [](int r, int c) { return r * 1000.0 + c + 0.125; };
        // The comment at the start grows by the shift and pushes all that follows along, so the
        // pieces end at other places within the elements on each pass.
        for (int shift : {0, 1, 3, 7, 13}) {
            std::string data = "<!--" + std::string(shift, '-') + "-->";
            const int rows = 900;
            for (int r = 0; r < rows; ++r) {
                data += "<row r=\"" + std::to_string(r + 1) + "\">";
                data += "<c r=\"A" + std::to_string(r + 1) + "\" t=\"inlineStr\"><is><t>(" +
                        std::to_string(r) + ", &amp;" + std::to_string(shift) + ")</t></is></c>";
                for (int c = 1; c < 20; ++c) {
                    // Columns 7 and 11 are written without `r` and must be placed by counting from
                    // the cell before, even if a piece ends between the two.
                    if (c == 7) {
                        data += "<c t=\"s\"><v>" + std::to_string(r % 2) + "</v></c>";
                    } else if (c == 11) {
                        // The first row holds the shared formula and the rest refer to it, so a
                        // dependant may be read many pieces after its master. Row index r must
                        // give `=A` followed by r + 1 and `*2`, not the cached 1.
                        data += r == 0 ? "<c><f t=\"shared\" ref=\"L1:L900\" si=\"0\">A1*2</f></c>"
                                       : "<c><f t=\"shared\" si=\"0\"/><v>1</v></c>";
                    } else {
                        data += "<c r=\"" + xw::cell_ref(r, c) + "\"><v>" +
                                xw::java_double(value_of(r, c)) + "</v></c>";
                    }
                }
                // This one text is longer than a piece, so the parser has to gather more input
                // before the element is complete. It sits in column U, index 20, which makes the
                // sheet 21 columns wide.
                if (r == 450) {
                    data += "<c r=\"U451\" t=\"inlineStr\"><is><t>" + std::string(700000, 'x') +
                            "</t></is></c>";
                }
                data += "</row>";
            }
            auto wb = load_workbook_from_memory(
                package_with(data, "<si><t>even</t></si><si><t>odd</t></si>"), "t.xlsx");
            const sheet& sh = wb->sheet_by_name("S");
            QCOMPARE(sh.row_count(), 900u);
            QCOMPARE(sh.column_count(), 21u);
            for (int r = 0; r < rows; ++r) {
                row_view row = sh.row(r);
                QCOMPARE(std::string(row.at(0).text),
                         "(" + std::to_string(r) + ", &" + std::to_string(shift) + ")");
                QCOMPARE(std::string(row.at(7).text), std::string(r % 2 ? "odd" : "even"));
                QCOMPARE(std::string(row.at(11).text), "=A" + std::to_string(r + 1) + "*2");
                // The columns checked include the neighbours of 7 and 11, where a miscounted
                // position would do its damage.
                for (int c : {1, 6, 8, 10, 12, 19}) QCOMPARE(row.at(c).number, value_of(r, c));
            }
            QCOMPARE(sh.row(450).at(20).text.size(), std::size_t{700000});
        }
    }

    void every_cut_of_a_piece_reads_the_same() {
        // The common cells are read straight from the buffer; whatever byte a piece ends at, the
        // cell there must wait for the next piece and then read as if it had been whole.
        const std::string xml =
            std::string("<worksheet xmlns=\"x\"><dimension ref=\"A1\"/><sheetData>") +
            "<row r=\"9\" spans=\"1:5\"><c r=\"A9\" t=\"inlineStr\"><is><t>(0, 8)</t></is></c>"
            "<c r=\"B9\" t=\"n\"><v>1.1788212826602587E-12</v></c><c r=\"C9\" s=\"1\"/>"
            "<c r=\"D9\"><v>-7</v></c><c r=\"E9\" t=\"s\"><v>1</v></c></row>"
            "<row r=\"10\"><c r=\"AB10\" t=\"n\"><v>2.5</v></c><c t=\"n\"><v>3</v></c>"
            "<c r=\"AD10\" t=\"inlineStr\"><is><t>a &amp; b</t></is></c></row>"
            "<row r=\"100\"><c r=\"XFD100\" t=\"n\"><v>NaN</v></c></row>"
            "</sheetData></worksheet>";
        sheet_context ctx;
        ctx.file = "t.xlsx";
        // This matches the two strings given to the workbook below; the parser itself is handed no
        // texts, just their number.
        ctx.shared_strings = 2;
        auto parse = [&](std::size_t cut) {
            sheet_parser p(ctx, "S", xml.size());
            // Exactly the bytes of each piece, so that a read past its end would be caught.
            auto first = std::make_unique<char[]>(cut);
            std::memcpy(first.get(), xml.data(), cut);
            // `feed()` returns the first byte it has not used up. Those left-over bytes must be
            // put in front of the next piece, or the element that was cut would lose its start.
            const char* rest = p.feed(first.get(), first.get() + cut, false);
            const std::string second =
                std::string(rest, static_cast<const char*>(first.get() + cut)) + xml.substr(cut);
            auto whole = std::make_unique<char[]>(second.size());
            std::memcpy(whole.get(), second.data(), second.size());
            p.feed(whole.get(), whole.get() + second.size(), true);
            workbook wb("t.xlsx");
            // Each reference packs the offset in the pool above the lowest 24 bits and the length
            // within them: 1 is one byte at offset 0, "a", and 1 << 24 | 1 is one byte at offset
            // 1, "b".
            wb.set_shared_strings("ab", {1, 1ull << 24 | 1});
            wb.add_sheet(p.finish());
            QStringList cells;
            const sheet& sh = wb.sheets().front();
            for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
                const row_view row = sh.row(r);
                // This walks the stored cells and skips the gaps, so the list holds a cell that
                // has a style but no value, and no filler up to column XFD.
                for (const stored_cell& c : row) {
                    const cell_value v = row.value(c);
                    // The cells are copied out as text because the workbook they belong to ends
                    // with this call. Text also lets NaN compare equal to NaN, and 17 digits tell
                    // any two doubles apart.
                    cells << QString("%1,%2,%3,%4,%5")
                                 .arg(r)
                                 .arg(c.col)
                                 .arg(static_cast<int>(v.kind))
                                 .arg(v.number, 0, 'g', 17)
                                 .arg(QString::fromUtf8(v.text.data(),
                                                        static_cast<qsizetype>(v.text.size())));
                }
            }
            return cells;
        };
        // A cut at the very end hands the parser the whole sheet in its first piece, which is the
        // reading the others are measured against. The checks below pin it down first, since a
        // mistake common to all cuts would otherwise pass.
        const QStringList whole = parse(xml.size());
        QCOMPARE(whole.size(), 9);
        QCOMPARE(whole.front(), QString("8,0,2,0,(0, 8)"));
        QCOMPARE(whole[1], QString("8,1,1,1.1788212826602587e-12,"));
        QCOMPARE(whole[2], QString("8,2,0,0,"));
        QCOMPARE(whole[4], QString("8,4,2,0,b"));
        // AC10 has no `r` of its own: it follows AB10, column index 27, and so lands on 28.
        QCOMPARE(whole[6], QString("9,28,1,3,"));
        QCOMPARE(whole.back(), QString("99,16383,1,nan,"));
        // Cut 0 makes the first piece empty, so the parser must also cope with a call that brings
        // no bytes.
        for (std::size_t cut = 0; cut < xml.size(); ++cut) {
            const QStringList got = parse(cut);
            if (got != whole) QFAIL(qPrintable(QString("cut at byte %1").arg(cut)));
        }
    }

    void texts_are_stored_once() {
        // Many cells sharing one shared string point at the same bytes of the pool.
        std::string data = "<row r=\"1\">";
        for (int c = 0; c < 500; ++c) {
            data += "<c r=\"" + xw::cell_ref(0, c) + "\" t=\"s\"><v>0</v></c>";
        }
        data += "</row>";
        auto wb = load_workbook_from_memory(
            package_with(data, "<si><t>a long shared text</t></si>"), "t.xlsx");
        const sheet& sh = wb->sheet_by_name("S");
        QCOMPARE(sh.row(0).at(0).text.data(), sh.row(0).at(499).text.data());
        // The text has 18 bytes; a copy for each of the 500 cells would take 9000.
        QVERIFY(wb->text_bytes() < 100);
    }

    void many_sheets_in_parallel_with_progress_on_the_calling_thread() {
        std::vector<fx::sheet> sheets;
        for (int s = 0; s < 6; ++s) {
            fx::sheet sh{"S" + std::to_string(s)};
            for (int r = 0; r < 300; ++r) {
                std::vector<fx::cell> row{
                    fx::text("(" + std::to_string(r) + ", " + std::to_string(s) + ")")};
                // The text takes column 0, so the number made from c stands in column c + 1. That
                // is why column 20 is later compared with 19.
                for (int c = 0; c < 20; ++c) row.push_back(fx::num(r * 100 + c + s * 0.5));
                sh.rows.push_back(std::move(row));
            }
            sheets.push_back(std::move(sh));
        }
        std::vector<double> seen;
        bool other_thread = false;
        const auto caller = std::this_thread::get_id();
        // The callback fills `seen` without a lock, which works just as long as progress is
        // reported on the thread that called the loader. The flag notes a call from elsewhere.
        auto wb = load_workbook_from_memory(fx::fixture_bytes(sheets), "t.xlsx", [&](double f) {
            if (std::this_thread::get_id() != caller) other_thread = true;
            seen.push_back(f);
        });
        QVERIFY(!other_thread);
        QVERIFY(!seen.empty());
        QCOMPARE(seen.back(), 1.0);
        // Progress may repeat a value but must not go back, although several sheets add to it.
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        // The sheets keep the order of the workbook, whichever of them is finished first.
        QCOMPARE(wb->sheet_names(), (std::vector<std::string>{"S0", "S1", "S2", "S3", "S4", "S5"}));
        for (int s = 0; s < 6; ++s) {
            const sheet& sh = wb->sheets()[s];
            QCOMPARE(sh.row_count(), 300u);
            QCOMPARE(sh.column_count(), 21u);
            QCOMPARE(std::string(sh.row(299).at(0).text), "(299, " + std::to_string(s) + ")");
            QCOMPARE(sh.row(299).at(20).number, 299 * 100 + 19 + s * 0.5);
        }
    }
};

// This main creates a core application without a user interface, so the tests run where there is
// no display.
QTEST_GUILESS_MAIN(reader_cells_test)
#include "reader_cells_test.moc"
