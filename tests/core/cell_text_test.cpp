#include "workbook/cell_text.h"

#include <QtTest>
#include <limits>

#include "support/memory_workbook.h"

using namespace velmora::workbook;
using namespace velmora::test;

Q_DECLARE_METATYPE(velmora::test::mem_cell)

class cell_text_test : public QObject {
    Q_OBJECT

private slots:
    void numbers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole number without point") << 5.0 << "5";
        QTest::newRow("no binary noise") << 0.001 << "0.001";
        QTest::newRow("all digits kept") << 1.1788212826602587e-12 << "1.1788212826602587e-12";
        QTest::newRow("large") << 1e21 << "1e+21";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
        QTest::newRow("infinity") << -std::numeric_limits<double>::infinity() << "-inf";
    }
    void numbers() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(number_text(value)), text);
    }

    void dates_data() {
        QTest::addColumn<double>("serial");
        QTest::addColumn<bool>("date1904");
        QTest::addColumn<QString>("text");
        QTest::newRow("first day") << 1.0 << false << "1900-01-01";
        QTest::newRow("before the phantom leap day") << 59.0 << false << "1900-02-28";
        QTest::newRow("phantom leap day") << 60.0 << false << "1900-02-29";
        QTest::newRow("after the phantom leap day") << 61.0 << false << "1900-03-01";
        QTest::newRow("modern date") << 45352.0 << false << "2024-03-01";
        QTest::newRow("date and time") << 45352.5208333333 << false << "2024-03-01 12:30:00";
        QTest::newRow("time rounds to the second") << 45352.999999999 << false << "2024-03-02";
        QTest::newRow("time only") << 0.75 << false << "18:00:00";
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
        const auto wb = make_workbook({{"S", {{cell, 0.0}}}});
        QCOMPARE(QString::fromStdString(cell_text(wb->sheets()[0].row(0).at(0), false)), text);
    }
};

QTEST_APPLESS_MAIN(cell_text_test)
#include "cell_text_test.moc"
