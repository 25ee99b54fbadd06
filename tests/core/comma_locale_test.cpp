// Numbers read from workbooks and entries and written to the status bar while the C library's
// locale uses a decimal comma, as on a German desktop: nothing may change.
#include "support/comma_locale.h"

#include <QtTest>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fcs/sheet_readers.h"
#include "maps/grid.h"
#include "maps/sci.h"
#include "shell/number_format.h"
#include "support/fixture_writer.h"
#include "workbook/cell_text.h"
#include "workbook/workbook.h"

using namespace velmora;
namespace fx = velmora::fixture;

namespace {

// The value stored as <v>text</v> in cell A1 of a sheet, as the reader gives it.
workbook::cell_value stored(const std::string& text, std::unique_ptr<workbook::workbook>& keep) {
    fx::sheet s{"S"};
    // The text goes into the sheet's XML as it stands, so the reader meets exactly these
    // characters, not a number formatted by the fixture writer.
    s.raw_sheet_data = "<row r=\"1\"><c r=\"A1\"><v>" + text + "</v></c></row>";
    fx::options opts;
    opts.level = 0;
    // The caller's pointer owns the workbook, so it outlives this call and a value that refers
    // into it stays usable.
    keep = workbook::load_workbook_from_memory(fx::fixture_bytes({s}, opts), "numbers.xlsx");
    return keep->sheets()[0].row(0).at(0);
}

// Stricter than QCOMPARE, which lets doubles differ slightly. Two NaNs count as the same, which ==
// denies, and 0.0 differs from -0.0, which == does not see.
bool identical(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

class comma_locale_test : public QObject {
    Q_OBJECT

    std::string why_not;

private slots:
    // Qt Test runs this once before the other slots and their tables. The locale belongs to the
    // whole process, so it stays in force for them; an empty `why_not` means that the switch
    // worked.
    void initTestCase() { why_not = test::use_comma_decimal_locale(); }

    // The other cases run in any case; this one says whether they ran under a decimal comma.
    void runs_under_a_comma_decimal_locale() {
        if (!why_not.empty()) QSKIP(why_not.c_str());
        char buffer[16];
        // snprintf follows the C library's locale, so its comma proves that the switch took
        // effect.
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        QCOMPARE(QString(buffer), QString("1,5"));
    }

    // Values in the file and typed text read the same; beyond the double range they become
    // infinity or zero as a decimal reader gives them.
    void numbers_read_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("decimal point") << "2.5" << 2.5;
        QTest::newRow("negative fraction") << "-0.125" << -0.125;
        QTest::newRow("exponent") << "1.5E3" << 1500.0;
        QTest::newRow("real export form") << "1.1788212826602587E-12" << 1.1788212826602587e-12;
        QTest::newRow("below the smallest subnormal") << "2.5E-400" << 0.0;
        // The sign must survive the underflow; `identical` compares it.
        QTest::newRow("negative below the smallest subnormal") << "-2.5E-400" << -0.0;
        // Half the smallest subnormal is about 2.47e-324, so 2e-324 rounds to zero and not up to
        // 4.94e-324.
        QTest::newRow("just below half the smallest subnormal") << "2e-324" << 0.0;
        QTest::newRow("subnormal") << "1.5e-310" << 1.5e-310;
        QTest::newRow("smallest subnormal")
            << "4.9406564584124654e-324" << std::numeric_limits<double>::denorm_min();
        QTest::newRow("beyond the largest double") << "1e999" << inf;
        QTest::newRow("negative beyond the largest") << "-1.8e308" << -inf;
        QTest::newRow("many digits beyond the largest") << "12345678901234567890e300" << inf;
        // The exponent alone would overflow, yet the value is 1e303. Range can be judged only
        // after digits and exponent are combined; the next row is the reverse case, 1e-325, which
        // is zero.
        QTest::newRow("small digits with a large exponent") << "0.0000001e310" << 1e303;
        QTest::newRow("leading zeros, tiny") << "0.00001e-320" << 0.0;
        // The exponent has twenty digits, too many for a 64-bit integer, so it must saturate and
        // not wrap to a small or negative one.
        QTest::newRow("exponent beyond any int") << "1e99999999999999999999" << inf;
        QTest::newRow("negative exponent beyond any int") << "1e-99999999999999999999" << 0.0;
    }
    void numbers_read() {
        QFETCH(QString, text);
        QFETCH(double, expected);
        std::unique_ptr<workbook::workbook> keep;
        const workbook::cell_value v = stored(text.toStdString(), keep);
        QCOMPARE(v.kind, workbook::cell_kind::number);
        QVERIFY2(identical(v.number, expected), qPrintable(QString::number(v.number, 'g', 17)));
        // The same text goes through the parser for typed fields, which must agree with the
        // workbook reader to the last bit.
        const auto typed = fcs::to_number(text.toStdString());
        QVERIFY(typed);
        QVERIFY2(identical(*typed, expected), qPrintable(QString::number(*typed, 'g', 17)));
    }

    void numbers_written_data() {
        // The texts under test are made here, while the table is filled. That is after
        // initTestCase, so they are already written under the comma locale.
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        const auto q = [](const std::string& s) { return QString::fromStdString(s); };
        QTest::newRow("sci") << q(maps::sci(0.000123)) << QString("1.230×10^-4");
        QTest::newRow("sci of text") << q(maps::sci(" 2.5 ")) << QString("2.500×10^0");
        maps::grid g;
        // Mean 2 and deviations of 0.5 on both sides give an SD of 0.5: the sum of squares is
        // divided by the count, 2, and not by 1.
        g.cells = {1.5, 2.5};
        g.cols = 2;
        QTest::newRow("grid status") << q(maps::grid_status_text(maps::summarize(g)))
                                     << QString(
                                            "Grid:\nmean=2.000×10^0  SD=5.000×10^-1\n"
                                            "  min=1.500×10^0  max=2.500×10^0");
        QTest::newRow("trace number") << q(shell::number_in_full(0.25)) << QString("0.25");
        QTest::newRow("number to read")
            << q(shell::number_to_digits(1234.5678, 4)) << QString("1235");
        // Leading zeros do not count as digits: 0.000123456 keeps 1, 2 and 3.
        QTest::newRow("small number to read")
            << q(shell::number_to_digits(0.000123456, 3)) << QString("0.000123");
        // printf may write the sign of a NaN; the text must not show it.
        QTest::newRow("NaN to read")
            << q(shell::number_to_digits(-std::nan(""), 3)) << QString("nan");
        QTest::newRow("header name")
            << q(workbook::general_number_text(0.0001)) << QString("0.0001");
    }
    void numbers_written() {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }
};

QTEST_APPLESS_MAIN(comma_locale_test)
#include "comma_locale_test.moc"
