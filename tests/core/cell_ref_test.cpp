// Column letters both ways: the reader, the writer and every message name cells through them.
#include "workbook/cell_ref.h"

#include <QtTest>

using namespace velmora::workbook;

// Qt Test calls a slot ending in _data first and then runs the slot of the same name once per row,
// so adding a case means adding a row. Column numbers count from 0.
class cell_ref_test : public QObject {
    Q_OBJECT

private slots:
    void column_names_data() {
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << 0 << "A";
        QTest::newRow("last single letter") << 25 << "Z";
        QTest::newRow("first double") << 26 << "AA";
        // Letters are digits 1 to 26 with no zero: BA is 2 x 26 + 1 = 53, less one for the zero
        // base, 52.
        QTest::newRow("AZ to BA") << 52 << "BA";
        QTest::newRow("last double") << 701 << "ZZ";
        QTest::newRow("first triple") << 702 << "AAA";
        // XFD is 24 x 676 + 6 x 26 + 4 = 16384, so its index is 16383.
        QTest::newRow("last column") << 16383 << "XFD";
    }
    void column_names() {
        QFETCH(int, col);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(column_letters(col)), name);
        QCOMPARE(column_index(name.toStdString()), std::optional<std::uint32_t>(col));
        QCOMPARE(column_index(name.toLower().toStdString()), std::optional<std::uint32_t>(col));
    }

    void refused_letters_data() {
        QTest::addColumn<QString>("letters");
        QTest::newRow("empty") << "";
        QTest::newRow("one past the last column") << "XFE";
        QTest::newRow("four letters") << "AAAA";
        // The reader takes bare column letters, so a whole cell name is refused.
        QTest::newRow("a digit") << "A1";
        QTest::newRow("a dollar sign") << "$A";
    }
    void refused_letters() {
        QFETCH(QString, letters);
        QCOMPARE(column_index(letters.toStdString()), std::nullopt);
    }

    // Messages name even a refused column, past XFD and up to the largest index.
    void columns_past_the_sheet_still_get_letters() {
        // Used as an index, the column count is one past the last column.
        QCOMPARE(QString::fromStdString(column_letters(max_sheet_columns)), QStringLiteral("XFE"));
        const std::string widest = column_letters(0xFFFFFFFFu);
        QCOMPARE(widest.size(), max_column_letters);
    }
};

QTEST_APPLESS_MAIN(cell_ref_test)
#include "cell_ref_test.moc"
