// The fit report's error bars and residuals follow the measured curve through normalisation, and
// its fit parameters are shown as a scientist reads them.
#include "curves/fit_report.h"

#include <QtTest>
#include <cmath>
#include <limits>
#include <vector>

#include "curves/figure_data.h"
#include "curves/normalize.h"
#include "data_export/table.h"
#include "support/memory_workbook.h"

using namespace velmora::curves;
using doubles = std::vector<double>;
namespace vt = velmora::test;
namespace wb = velmora::workbook;
namespace fcs = velmora::fcs;
using lines = std::vector<std::pair<std::string, std::string>>;

// Puts mem_cell into a QVariant, which addColumn and QFETCH need to carry it from a data row to
// its test. The macro has to stand outside any namespace and ahead of the first use of the type in
// a column.
Q_DECLARE_METATYPE(velmora::test::mem_cell)

class fit_report_test : public QObject {
    Q_OBJECT

private slots:
    // Whatever normalize_cf does to a curve, the affine map does too, so error bars drawn with it
    // stay on the drawn curve.
    void normalization_matches_normalize_cf_data() {
        // Qt Test pairs this slot with the test of the same name less "_data" and runs that test
        // once per row. Column names and types must match the QFETCH lines there, or the fetch
        // fails at run time.
        QTest::addColumn<doubles>("curve");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("a");
        QTest::addColumn<QString>("method");
        const doubles decay{2.0, 1.8, 1.5, 1.0, 0.6, 0.3, 0.2, 0.1};
        QTest::newRow("mean") << decay << 3 << 3 << "Mean";
        QTest::newRow("G(0)") << decay << 3 << 3 << "G(0)";
        QTest::newRow("rising curve flips the sign")
            << doubles{0, 0, 1, 2, 3, 3} << 2 << 2 << "Mean";
        // Three values against n + a = 4.
        QTest::newRow("too short is left alone") << doubles{1, 2, 3} << 2 << 2 << "Mean";
        QTest::newRow("counts below 1 count as 1") << decay << 0 << -4 << "Mean";
        QTest::newRow("flat under Mean becomes zeros") << doubles{5, 5, 5, 5} << 2 << 2 << "Mean";
        QTest::newRow("flat under G(0) stays") << doubles{5, 5, 5, 5} << 2 << 2 << "G(0)";
    }

    void normalization_matches_normalize_cf() {
        QFETCH(doubles, curve);
        QFETCH(int, n);
        QFETCH(int, a);
        QFETCH(QString, method);
        const norm_method m = find_norm_method(method.toStdString());
        // The name must survive the round trip; otherwise a row could run under another method
        // than the one it names and still pass, since both sides below use the same m.
        QCOMPARE(norm_method_name(m), method.toStdString());
        const doubles expected = normalize_cf(curve, n, a, m);
        const affine_map map = normalization_of(curve, n, a, m);
        for (std::size_t i = 0; i < curve.size(); ++i) {
            // The map is written out here, base off first and then the factor, so the test pins
            // the meaning of the two fields and not just the call operator.
            const double got = (curve[i] - map.base) * map.factor;
            // The tolerance is relative above 1 and absolute below it: an expected 5 allows 5e-12,
            // an expected 0 still allows 1e-12.
            QVERIFY2(std::abs(got - expected[i]) <= 1e-12 * std::max(1.0, std::abs(expected[i])),
                     qPrintable(QString("%1: %2 vs %3").arg(i).arg(got).arg(expected[i])));
        }
    }

    void deviations_scale_by_the_size_of_the_factor() {
        // The base of 1 plays no part, since a shift doesn't widen an error bar, and the factor
        // counts by its size: 0.1 * |-4| = 0.4. Multiplying by a power of two is exact, so the
        // vectors can be compared without a tolerance.
        QCOMPARE(scaled_deviations(doubles{0.1, 0.2}, {1.0, -4.0}), (doubles{0.4, 0.8}));
        QCOMPARE(scaled_deviations(doubles{0.1}, {}), doubles{0.1});
        QCOMPARE(scaled_deviations(doubles{0.1}, {0.0, 0.0}), doubles{0.0});
    }

    // The residuals of two curves drawn through one map are the drawn difference: the measured
    // and the fitted curve normalised by the measured curve's map, subtracted.
    void residuals_are_the_difference_of_the_drawn_curves() {
        const doubles measured{2.0, 1.8, 1.5, 1.0, 0.6, 0.3, 0.2, 0.1};
        const doubles fit{1.9, 1.8, 1.4, 1.1, 0.6, 0.35, 0.2, 0.05};
        for (const norm_method m : {norm_method::mean, norm_method::g0}) {
            // One map, taken from the measured curve, serves both curves. Its base then cancels:
            // (m - base) * factor - (f - base) * factor = (m - f) * factor. A second map taken
            // from the fit would break this.
            const affine_map map = normalization_of(measured, 2, 2, m);
            doubles residuals;
            for (std::size_t i = 0; i < fit.size(); ++i) residuals.push_back(measured[i] - fit[i]);
            const doubles scaled = scaled_residuals(residuals, map);
            for (std::size_t i = 0; i < fit.size(); ++i) {
                QVERIFY(std::abs(scaled[i] - (map(measured[i]) - map(fit[i]))) < 1e-12);
            }
        }
        // Unlike deviations, residuals keep their sign, and a default map changes nothing.
        QCOMPARE(scaled_residuals(doubles{1.0, -2.0}, {}), (doubles{1.0, -2.0}));
        // A curve flattened to zeros leaves no residual.
        const affine_map flat = normalization_of(doubles{5, 5, 5, 5}, 2, 2, norm_method::mean);
        QVERIFY(flat.flattens());
        QCOMPARE(scaled_residuals(doubles{1.0, -2.0}, flat), (doubles{0.0, 0.0}));
    }

    void parameters_show_four_significant_digits_data() {
        QTest::addColumn<vt::mem_cell>("cell");
        QTest::addColumn<QString>("text");
        QTest::newRow("tiny D") << vt::mem_cell(1.23456789e-12) << "1.235e-12";
        QTest::newRow("particle number") << vt::mem_cell(12.3456) << "12.35";
        QTest::newRow("whole status") << vt::mem_cell(1) << "1";
        // The exponent 6 doesn't fit in four digits, so the exponent form is used, while 12.3456
        // above stays plain as 12.35.
        QTest::newRow("large") << vt::mem_cell(1234567.0) << "1.235e+06";
        // Leading zeros aren't significant digits: 1.23456e-4 rounds to 1.235e-4 and is still
        // written without an exponent.
        QTest::newRow("negative") << vt::mem_cell(-0.000123456) << "-0.0001235";
        QTest::newRow("not a number")
            << vt::mem_cell(std::numeric_limits<double>::quiet_NaN()) << "nan";
        QTest::newRow("text as it is") << vt::mem_cell("n/a") << "n/a";
    }

    void parameters_show_four_significant_digits() {
        QFETCH(vt::mem_cell, cell);
        QFETCH(QString, text);
        // A workbook of one cell, so that the text is made from a value read back from a sheet.
        const auto book = vt::make_workbook({{"S", {{cell}}}});
        const wb::cell_value v = book->sheet_by_name("S").row(0).at(0);
        QCOMPARE(QString::fromStdString(parameter_text(v, false)), text);
    }

    // Every header name with its value, in header order; empty cells and columns past the row
    // are left out.
    void parameter_lines_follow_the_header() {
        const fcs::fit_row row(fcs::cell_list{
            {}, {wb::cell_kind::number, 12.3456, {}}, {}, {wb::cell_kind::number, 2.5e-12, {}}});
        // Indices count from 0 in a row of four cells, so 2 hits an empty cell and 9 lies past the
        // end. N comes before D by column, where alphabetical order would swap them.
        const fcs::col_map columns{{"N", 1}, {"empty", 2}, {"D", 3}, {"past the row", 9}};
        QCOMPARE(fit_parameter_lines(row, columns, false),
                 (lines{{"N", "12.35"}, {"D", "2.5e-12"}}));
    }

    // Headings name the sheet and the pixel as (x, y); the long form gives one line per value.
    void long_table_gives_one_line_per_value() {
        QCOMPARE(
            split_source("CF - Fit Functions (3, -4)"),
            std::optional(std::pair<std::string, fcs::pixel_coord>{"CF - Fit Functions", {3, -4}}));
        QVERIFY(!split_source("CF Median"));
        // A pixel with no sheet name before it is no source either.
        QVERIFY(!split_source("(3, 4)"));
        const std::vector<double> tau{1e-6, 1e-5, 1e-4};
        const std::vector<double> a{1.0, 2.0, 3.0}, b{0.5};
        // Each line points at tau instead of owning it, so tau must outlive data. The second has
        // one value for three lags and gives one row.
        const std::vector<velmora::figure::line_data> data{{"CF (1, 2)", &tau, a},
                                                           {"CF Median", &tau, b}};
        const velmora::data_export::table t = long_table(data);
        // A heading without a pixel keeps its whole text as the sheet and leaves x and y empty.
        QCOMPARE(QString::fromStdString(velmora::data_export::to_csv(t)),
                 QString("sheet,x,y,tau [s],value\r\n"
                         "CF,1,2,1e-06,1\r\n"
                         "CF,1,2,1e-05,2\r\n"
                         "CF,1,2,1e-04,3\r\n"
                         "CF Median,,,1e-06,0.5\r\n"));
    }
};

// Runs without an application object, so no test here may rely on an event loop. The moc include
// follows because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(fit_report_test)
#include "fit_report_test.moc"
