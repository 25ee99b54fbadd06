// The two small languages inside a workbook that the reader must understand: formulas, whose
// references move when a shared formula is copied, and number formats, which say whether a
// number is a date.
#include <QtTest>

#include "workbook/package_parts.h"
#include "workbook/shared_formula.h"

using namespace velmora::workbook;

// Both functions under test work on plain strings and numbers, so no workbook is built here and
// each table row is a direct call.
class reader_formula_test : public QObject {
    Q_OBJECT

private slots:
    void shifted_formula_data() {
        QTest::addColumn<QString>("formula");
        // The distance from the cell that holds the shared formula to the cell that receives the
        // copy; negative values point up and left.
        QTest::addColumn<int>("drow");
        QTest::addColumn<int>("dcol");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative parts move") << "A1*2" << 1 << 0 << "A2*2";
        // A dollar sign fixes only the part it precedes. Two rows down and three columns right,
        // A$1 becomes D$1 and $A1 becomes $A3.
        QTest::newRow("anchored parts stay") << "$A$1+A$1+$A1" << 2 << 3 << "$A$1+D$1+$A3";
        QTest::newRow("ranges") << "SUM(A1:B2)" << 1 << 1 << "SUM(B2:C3)";
        // Each end of a range moves on its own, so $C:C turns into $C:D.
        QTest::newRow("whole columns and rows")
            << "SUM(A:B)+SUM(2:3)+SUM($C:C)" << 1 << 1 << "SUM(B:C)+SUM(3:4)+SUM($C:D)";
        // LOG10 and ATAN2 have the shape of a column and a row; the parenthesis that follows tells
        // them apart from cells.
        QTest::newRow("function names that look like cells")
            << "LOG10(A1)+ATAN2(B1,C1)" << 0 << 1 << "LOG10(B1)+ATAN2(C1,D1)";
        QTest::newRow("sheet names untouched, their references moved")
            << "'Sheet A1'!A1+Sheet2!B2+'it''s'!C3" << 1 << 0
            << "'Sheet A1'!A2+Sheet2!B3+'it''s'!C4";
        // Without the C++ escapes the formula ends in "say ""B2""". A doubled quote does not close
        // the literal, so B2 is still text.
        QTest::newRow("string literals untouched")
            << "\"A1\"&A1&\"say \"\"B2\"\"\"" << 1 << 0 << "\"A1\"&A2&\"say \"\"B2\"\"\"";
        QTest::newRow("structured references untouched")
            << "Table1[[#This Row],[A1]]+A1" << 1 << 0 << "Table1[[#This Row],[A1]]+A2";
        // The E5 inside 1E5 must not be picked out as a cell. AAAA1 has a letter too many, and XFE
        // lies one column past the last.
        QTest::newRow("numbers and names are not references")
            << "1E5+2.5E3+A1+TRUE+AAAA1+XFE1" << 1 << 0 << "1E5+2.5E3+A2+TRUE+AAAA1+XFE1";
        QTest::newRow("lower-case references") << "a1+b2" << 1 << 1 << "B2+C3";
        QTest::newRow("moving up and left") << "C3-B2" << -1 << -1 << "B2-A1";
        // A1 would land in row 0 and is replaced, while B5 in the same formula still moves to B4.
        QTest::newRow("off the top becomes #REF!") << "A1+B5" << -1 << 0 << "#REF!+B4";
        QTest::newRow("off the right edge becomes #REF!")
            << "XFD1+$XFD1" << 0 << 1 << "#REF!+$XFD1";
        // The result is the very last cell of a sheet, which shows that both limits are inclusive.
        QTest::newRow("last row and column") << "XFC1048575" << 1 << 1 << "XFD1048576";
    }

    void shifted_formula() {
        QFETCH(QString, formula);
        QFETCH(int, drow);
        QFETCH(int, dcol);
        QFETCH(QString, expected);
        std::string out;
        append_shifted_formula(out, formula.toStdString(), drow, dcol);
        QCOMPARE(QString::fromStdString(out), expected);
    }

    void date_format_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("is_date");
        QTest::newRow("date") << "yyyy-mm-dd" << true;
        QTest::newRow("date with escapes") << "yyyy\\-mm\\-dd hh:mm" << true;
        QTest::newRow("time") << "h:mm AM/PM" << true;
        QTest::newRow("elapsed hours with minutes") << "[h]:mm:ss" << true;
        // Brackets alone do not make a date: the row above counts because of the mm and ss outside
        // them.
        QTest::newRow("elapsed hours alone") << "[h]" << false;
        QTest::newRow("colour and quoted words") << "[Red]0.00\" days\"" << false;
        QTest::newRow("locale tag") << "[$-409]General" << false;
        QTest::newRow("general") << "General" << false;
        QTest::newRow("scientific") << "0.00E+00" << false;
        QTest::newRow("accounting") << "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)" << false;
        QTest::newRow("escaped letters") << "0\\d\\m" << false;
        // An underscore and an asterisk each take the next character as padding, so this s and h
        // are not seconds and hours.
        QTest::newRow("padding characters") << "0_s*h" << false;
        QTest::newRow("text") << "@" << false;
        // The quote runs to the end of the code, which makes mm literal text.
        QTest::newRow("unclosed quote") << "0\"mm" << false;
    }

    void date_format() {
        QFETCH(QString, code);
        QFETCH(bool, is_date);
        QCOMPARE(package::is_date_format(code.toStdString()), is_date);
    }

    void builtin_date_formats() {
        std::vector<std::uint32_t> dates;
        for (std::uint32_t id = 0; id < 200; ++id) {
            if (package::is_builtin_date_format(id)) dates.push_back(id);
        }
        // Comparing the whole list catches an id wrongly added as well as one left out.
        QCOMPARE(dates,
                 (std::vector<std::uint32_t>{14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47}));
    }
};

QTEST_GUILESS_MAIN(reader_formula_test)
#include "reader_formula_test.moc"
