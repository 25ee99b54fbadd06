// How a sheet keeps its cells: one 8-byte slot per cell, where every kind other than a number is
// a NaN that no number may turn into, and positions kept per stretch of neighbouring cells.
#include <QtTest>
#include <bit>
#include <cmath>
#include <limits>

#include "support/fixture_writer.h"
#include "workbook/workbook.h"
#include "xlsx_writer/sample_export.h"

using namespace velmora::workbook;
namespace fx = velmora::fixture;

namespace {

// The cell's value in one comparable line.
QString show(const cell_value& v) {
    // Each kind gets its own leading word, so a date and a number of equal value still compare as
    // different. Numbers use 17 significant digits, enough to tell any two doubles apart.
    switch (v.kind) {
        case cell_kind::empty:
            return "empty";
        case cell_kind::number:
            if (std::isnan(v.number)) return "number nan";
            // Qt writes -0 as "0"; the sign is part of what must come back.
            return QString("number ") + (std::signbit(v.number) && v.number == 0 ? "-" : "") +
                   QString::number(v.number, 'g', 17);
        case cell_kind::boolean:
            return v.number != 0 ? "boolean true" : "boolean false";
        case cell_kind::date:
            return "date " + QString::number(v.number, 'g', 17);
        // Text is taken by pointer and length, so the check does not rely on a terminating zero.
        case cell_kind::text:
            return "text " +
                   QString::fromUtf8(v.text.data(), static_cast<qsizetype>(v.text.size()));
        case cell_kind::formula:
            return "formula " +
                   QString::fromUtf8(v.text.data(), static_cast<qsizetype>(v.text.size()));
        case cell_kind::error:
            return "error " +
                   QString::fromUtf8(v.text.data(), static_cast<qsizetype>(v.text.size()));
    }
    // Reached only for a value outside the enumeration; the empty string matches none of the
    // expected lines.
    return {};
}

// Every cell of the sheet, walked as the readers walk it, as "row,col:value" lines.
QStringList walk(const sheet& sh) {
    // Only stored cells appear, with row and column counted from 0. A cell that holds just
    // formatting is stored too and shows as "empty". If at() disagrees with the iterator, an extra
    // line goes in and the comparison with an expected list fails.
    QStringList out;
    for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
        const row_view row = sh.row(r);
        for (const stored_cell& c : row) {
            out << QString("%1,%2:%3").arg(r).arg(c.col).arg(show(row.value(c)));
            if (show(row.at(c.col)) != show(row.value(c))) out << "at() differs";
        }
    }
    return out;
}

}  // namespace

// Follows cells from builder to reader: a value is turned into a 64-bit slot, add() puts it at a
// row and column, finish() turns the builder into a named sheet, and the workbook takes that over.
// The checks then read through the sheet the workbook holds, because shared strings are looked up
// in the workbook.
class sheet_builder_test : public QObject {
    Q_OBJECT

private slots:
    // The row number is also the index into the bits array of every_kind_comes_back(), so the two
    // lists must keep the same length and order; a new kind goes at the same place in both.
    void every_kind_comes_back_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("shown");
        const char* const rows[][2] = {
            {"zero", "number 0"},
            {"negative zero", "number -0"},
            {"tiny", "number 4.9406564584124654e-324"},
            {"infinity", "number inf"},
            {"minus infinity", "number -inf"},
            {"quiet NaN", "number nan"},
            {"negative NaN", "number nan"},
            // A NaN whose bits are those of a text slot must still read as a number.
            {"NaN that looks like a text slot", "number nan"},
            {"NaN that looks like a date slot", "number nan"},
            {"true", "boolean true"},
            {"false", "boolean false"},
            {"text", "text (3, 5)"},
            {"empty text", "text "},
            {"formula", "formula =A1*2"},
            {"error", "error #N/A"},
            {"date", "date 45000.5"},
            {"shared string", "text shared"},
            {"formatting only", "empty"},
        };
        for (int i = 0; i < static_cast<int>(std::size(rows)); ++i)
            QTest::newRow(rows[i][0]) << i << QString(rows[i][1]);
    }

    void every_kind_comes_back() {
        QFETCH(int, which);
        QFETCH(QString, shown);
        workbook wb("t.xlsx");
        // One shared string, starting at byte 0 and 6 bytes long, which is the whole of "shared".
        // The slot made by shared_text(0) refers to it by index.
        wb.set_shared_strings("shared", {package_text_ref(0, 6)});
        sheet_builder b;
        const double inf = std::numeric_limits<double>::infinity();
        // All the slots are made on every run though only one is added. So the builder already
        // holds several texts, and a text slot has to find its own among them. text() and date()
        // are called on the same builder that finishes the sheet.
        const std::uint64_t bits[] = {
            slot::number(0.0),
            slot::number(-0.0),
            slot::number(4.9406564584124654e-324),
            slot::number(inf),
            slot::number(-inf),
            slot::number(std::numeric_limits<double>::quiet_NaN()),
            slot::number(-std::numeric_limits<double>::quiet_NaN()),
            slot::number(std::bit_cast<double>(slot::boxed(slot::tag::text, 0))),
            slot::number(std::bit_cast<double>(slot::boxed(slot::tag::date, 0))),
            sheet_builder::boolean(true),
            sheet_builder::boolean(false),
            b.text(cell_kind::text, "(3, 5)"),
            b.text(cell_kind::text, ""),
            b.text(cell_kind::formula, "=A1*2"),
            b.text(cell_kind::error, "#N/A"),
            b.date(45000.5),
            sheet_builder::shared_text(0),
            sheet_builder::styled(),
        };
        // Row 2 and column 3, away from the origin, so that swapped arguments show: the counts are
        // one more than the highest index, giving 3 rows and 4 columns.
        b.add(2, 3, bits[which]);
        wb.add_sheet(b.finish("S"));
        const sheet& sh = wb.sheet_by_name("S");
        QCOMPARE(sh.row_count(), 3u);
        QCOMPARE(sh.column_count(), 4u);
        QCOMPARE(show(sh.row(2).at(3)), shown);
        // Rows 0 and 1 were never written, so the walk has to pass over them and give this one
        // cell.
        QCOMPARE(walk(sh), QStringList{"2,3:" + shown});
    }

    // Each cell's value is its place in the list of additions, so the expected lines show which
    // addition ended up where.
    void positions_in_any_order_data() {
        QTest::addColumn<QList<QPoint>>("cells");  // (col, row), added in this order
        QTest::addColumn<QStringList>("walked");
        QTest::addColumn<QPoint>("size");  // (columns, rows)

        QTest::newRow("dense rows") << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}
                                    << QStringList{"0,0:number 0", "0,1:number 1", "0,2:number 2",
                                                   "1,0:number 3", "1,1:number 4"}
                                    << QPoint(3, 2);
        // Rows 1 and 2 have no cells but still count: the highest row is 3, so there are 4 rows,
        // and the highest column is 5, so there are 6 columns.
        QTest::newRow("gaps within a row and rows left out")
            << QList<QPoint>{{1, 0}, {2, 0}, {5, 0}, {0, 3}, {4, 3}}
            << QStringList{"0,1:number 0", "0,2:number 1", "0,5:number 2", "3,0:number 3",
                           "3,4:number 4"}
            << QPoint(6, 4);
        QTest::newRow("rows out of order are sorted")
            << QList<QPoint>{{0, 2}, {1, 2}, {0, 0}, {3, 1}}
            << QStringList{"0,0:number 2", "1,3:number 3", "2,0:number 0", "2,1:number 1"}
            << QPoint(4, 3);
        // Repeats come both straight after the first write and later on: column 1 is written as 1
        // and then 2, column 0 as 0 and at the end as 4. Five additions leave three cells.
        QTest::newRow("a position written again keeps the later cell")
            << QList<QPoint>{{0, 0}, {1, 0}, {1, 0}, {2, 0}, {0, 0}}
            << QStringList{"0,0:number 4", "0,1:number 2", "0,2:number 3"} << QPoint(3, 1);
        QTest::newRow("columns backwards in one row")
            << QList<QPoint>{{2, 0}, {1, 0}, {0, 0}}
            << QStringList{"0,0:number 2", "0,1:number 1", "0,2:number 0"} << QPoint(3, 1);
    }

    void positions_in_any_order() {
        QFETCH(QList<QPoint>, cells);
        QFETCH(QStringList, walked);
        QFETCH(QPoint, size);
        workbook wb;
        sheet_builder b;
        // A QPoint holds the column in x and the row in y, while add() takes the row first.
        for (int i = 0; i < cells.size(); ++i) {
            b.add(static_cast<std::uint32_t>(cells[i].y()),
                  static_cast<std::uint32_t>(cells[i].x()), slot::number(i));
        }
        wb.add_sheet(b.finish("S"));
        const sheet& sh = wb.sheet_by_name("S");
        QCOMPARE(walk(sh), walked);
        QCOMPARE(sh.column_count(), static_cast<std::uint32_t>(size.x()));
        QCOMPARE(sh.row_count(), static_cast<std::uint32_t>(size.y()));
        // Counts what is left after repeats are dropped, not the number of add() calls.
        QCOMPARE(sh.cell_count(), static_cast<std::size_t>(walked.size()));
        // Positions between and after the stored cells read as empty.
        for (std::uint32_t r = 0; r < sh.row_count(); ++r) {
            // Runs one column past the last, where at() must also give an empty cell.
            for (std::uint32_t c = 0; c <= sh.column_count(); ++c) {
                // The colon ends the key, so that "0,1:" cannot match a cell in column 10.
                const QString key = QString("%1,%2:").arg(r).arg(c);
                const bool stored =
                    std::any_of(walked.begin(), walked.end(),
                                [&](const QString& w) { return w.startsWith(key); });
                if (!stored) QCOMPARE(show(sh.row(r).at(c)), QString("empty"));
            }
        }
    }

    void a_sheet_without_cells_has_no_rows() {
        workbook wb;
        wb.add_sheet(sheet_builder().finish("S"));
        const sheet& sh = wb.sheet_by_name("S");
        QCOMPARE(sh.row_count(), 0u);
        QCOMPARE(sh.column_count(), 0u);
        // Asking for row 0 is allowed even when there are no rows, and gives an empty range.
        QVERIFY(sh.row(0).begin() == sh.row(0).end());
    }

    void the_exporter_form_reads_as_the_sample_form() {
        // Its dimension claims A1 and sheet views come first; neither may change what is read.
        fx::temp_dir tmp;
        // The same options write both files and only exporter_form changes between them, so any
        // difference in what is read comes from the form.
        auto o = fx::small_export_options();
        const auto sample = load_workbook(fx::write_export(tmp.file("sample.xlsx"), o));
        o.exporter_form = true;
        const auto exporter = load_workbook(fx::write_export(tmp.file("exporter.xlsx"), o));
        QCOMPARE(exporter->sheet_names(), sample->sheet_names());
        for (const sheet& s : sample->sheets()) {
            const sheet& e = exporter->sheet_by_name(s.name());
            // Guards against a comparison of two empty sheets, which would pass without showing
            // anything.
            QVERIFY(s.row_count() > 1);
            QCOMPARE(e.row_count(), s.row_count());
            QCOMPARE(e.column_count(), s.column_count());
            QCOMPARE(walk(e), walk(s));
        }
    }

private:
    // Packs a text's place into one number: the length in the low 24 bits, the offset above them.
    // Offset 10 and length 6 give 10 * 16777216 + 6 = 167772166. A length of 16777216 or more
    // would run into the offset.
    static std::uint64_t package_text_ref(std::uint64_t offset, std::size_t length) {
        return offset << 24 | length;
    }
};

QTEST_GUILESS_MAIN(sheet_builder_test)
#include "sheet_builder_test.moc"
