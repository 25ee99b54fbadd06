/*
 * Checks how plain doubles, spreadsheet numbers, date serials and whole cells are turned into
 * text. Each slot ending in _data fills a table, and Qt Test then runs the slot of the same name
 * once per row, which fetches its columns by name and compares one result. The last pair goes a
 * step further and builds a small workbook in memory, so that the text comes from a cell as a
 * sheet hands it out. The slots share no state.
 */
#include "workbook/cell_text.h"

#include <QtTest>
#include <limits>

#include "shell/number_format.h"
#include "support/memory_workbook.h"

using namespace velmora::workbook;
using namespace velmora::test;

// Table columns are kept as QVariant, which needs the type registered as a metatype. The macro
// must stand at global scope, hence the full name.
Q_DECLARE_METATYPE(velmora::test::mem_cell)

class cell_text_test : public QObject {
    Q_OBJECT

private slots:
    void numbers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole number without point") << 5.0 << "5";
        QTest::newRow("no binary noise") << 0.001 << "0.001";
        // The expected text has seventeen significant digits, so a formatter that stops earlier
        // fails here.
        QTest::newRow("all digits kept") << 1.1788212826602587e-12 << "1.1788212826602587e-12";
        QTest::newRow("large") << 1e21 << "1e+21";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
        QTest::newRow("infinity") << -std::numeric_limits<double>::infinity() << "-inf";
    }
    void numbers() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(velmora::shell::number_in_full(value)), text);
    }

    // As a spreadsheet shows a number in the General format in a cell of the usual width.
    void general_numbers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("whole") << 7.0 << "7";
        QTest::newRow("million, not 1e+06") << 1000000.0 << "1000000";
        QTest::newRow("ten thousandth, not 1e-04") << 0.0001 << "0.0001";
        QTest::newRow("hundred thousandth") << 0.00001 << "1E-05";
        QTest::newRow("negative fraction") << -2.25 << "-2.25";
        // The width is eleven characters with the point: the zero before it counts as a digit,
        // which leaves nine decimals.
        QTest::newRow("third, ten digits") << 1.0 / 3 << "0.333333333";
        QTest::newRow("two thirds rounds") << 2.0 / 3 << "0.666666667";
        QTest::newRow("small fraction keeps the width") << 0.000123456789 << "0.000123457";
        QTest::newRow("rounded to ten digits") << 123.456789012345 << "123.456789";
        // At nine decimals this becomes 1.000000000, and the trailing zeros go together with the
        // point.
        QTest::newRow("ten digits round up") << 0.99999999999 << "1";
        QTest::newRow("large with a fraction") << 1234567.891 << "1234567.891";
        QTest::newRow("eleven digits") << 99999999999.0 << "99999999999";
        // Eleven digits are the most a whole number may show; the twelfth switches to the exponent
        // form, which keeps at most six significant digits.
        QTest::newRow("twelve digits") << 100000000000.0 << "1E+11";
        QTest::newRow("twelve digits, six kept") << 123456789012.0 << "1.23457E+11";
        QTest::newRow("tiny") << 1e-10 << "1E-10";
        QTest::newRow("tiny, six kept") << 0.0000123456789 << "1.23457E-05";
        QTest::newRow("negative tiny") << -1e-20 << "-1E-20";
        QTest::newRow("huge") << 1.5e300 << "1.5E+300";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf";
    }
    void general_numbers() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(general_number_text(value)), text);
    }

    void dates_data() {
        QTest::addColumn<double>("serial");
        QTest::addColumn<bool>("date1904");
        QTest::addColumn<QString>("text");
        QTest::newRow("first day") << 1.0 << false << "1900-01-01";
        QTest::newRow("before the phantom leap day") << 59.0 << false << "1900-02-28";
        // Serial 60 is a day that never existed, but the 1900 system counts it, so later serials
        // are one higher than a true day count from 1900 would give.
        QTest::newRow("phantom leap day") << 60.0 << false << "1900-02-29";
        QTest::newRow("after the phantom leap day") << 61.0 << false << "1900-03-01";
        QTest::newRow("modern date") << 45352.0 << false << "2024-03-01";
        // The fraction is 44999.9999971 seconds of a day, which rounds to 45000, that is 12:30:00.
        QTest::newRow("date and time") << 45352.5208333333 << false << "2024-03-01 12:30:00";
        // The time rounds up to 86400 seconds and must carry into the next day; midnight itself is
        // then not written.
        QTest::newRow("time rounds to the second") << 45352.999999999 << false << "2024-03-02";
        QTest::newRow("time only") << 0.75 << false << "18:00:00";
        // The 1904 system counts from zero: serial 0 is 1904-01-01. The same day is 1462 lower
        // than in the 1900 system, 43890 against 45352.
        QTest::newRow("1904 epoch") << 1.0 << true << "1904-01-02";
        QTest::newRow("1904 modern") << 43890.0 << true << "2024-03-01";
        QTest::newRow("beyond the last date stays a number") << 1e9 << false << "1e+09";
        QTest::newRow("negative stays a number") << -1.0 << false << "-1";
    }
    void dates() {
        QFETCH(double, serial);
        QFETCH(bool, date1904);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(date_text(serial, date1904)), text);
    }

    void cells_data() {
        QTest::addColumn<mem_cell>("cell");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << mem_cell() << "";
        QTest::newRow("formatting only") << mc::styled() << "";
        QTest::newRow("number") << mem_cell(24.0) << "24";
        QTest::newRow("text as is") << mem_cell(" 24.0 ") << " 24.0 ";
        QTest::newRow("true") << mc::boolean(true) << "TRUE";
        QTest::newRow("false") << mc::boolean(false) << "FALSE";
        QTest::newRow("formula text") << mc::formula("SUM(A1:A3)") << "=SUM(A1:A3)";
        QTest::newRow("error") << mc::error("#DIV/0!") << "#DIV/0!";
        QTest::newRow("date") << mc::date(45352.0) << "2024-03-01";
    }
    void cells() {
        QFETCH(mem_cell, cell);
        QFETCH(QString, text);
        // The neighbour 0.0 gives the row a cell of its own even when the cell under test is
        // absent.
        const auto wb = make_workbook({{"S", {{cell, 0.0}}}});
        QCOMPARE(QString::fromStdString(cell_text(wb->sheets()[0].row(0).at(0), false)), text);
    }
};

QTEST_APPLESS_MAIN(cell_text_test)
#include "cell_text_test.moc"
