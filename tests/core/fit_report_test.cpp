// The fit report's error bars follow the measured curve through normalisation.
#include "curves/fit_report.h"

#include <QtTest>
#include <cmath>
#include <vector>

#include "curves/normalize.h"

using namespace velmora::curves;
using doubles = std::vector<double>;

class fit_report_test : public QObject {
    Q_OBJECT

private slots:
    // Whatever normalize_cf does to a curve, the affine map does too, so error bars drawn with it
    // stay on the drawn curve.
    void normalization_matches_normalize_cf_data() {
        QTest::addColumn<doubles>("curve");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("a");
        QTest::addColumn<QString>("method");
        const doubles decay{2.0, 1.8, 1.5, 1.0, 0.6, 0.3, 0.2, 0.1};
        QTest::newRow("mean") << decay << 3 << 3 << "Mean";
        QTest::newRow("G(0)") << decay << 3 << 3 << "G(0)";
        QTest::newRow("rising curve flips the sign")
            << doubles{0, 0, 1, 2, 3, 3} << 2 << 2 << "Mean";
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
        QCOMPARE(norm_method_name(m), method.toStdString());
        const doubles expected = normalize_cf(curve, n, a, m);
        const affine_map map = normalization_of(curve, n, a, m);
        for (std::size_t i = 0; i < curve.size(); ++i) {
            const double got = (curve[i] - map.base) * map.factor;
            QVERIFY2(std::abs(got - expected[i]) <= 1e-12 * std::max(1.0, std::abs(expected[i])),
                     qPrintable(QString("%1: %2 vs %3").arg(i).arg(got).arg(expected[i])));
        }
    }

    void deviations_scale_by_the_size_of_the_factor() {
        QCOMPARE(scaled_deviations(doubles{0.1, 0.2}, {1.0, -4.0}), (doubles{0.4, 0.8}));
        QCOMPARE(scaled_deviations(doubles{0.1}, {}), doubles{0.1});
        QCOMPARE(scaled_deviations(doubles{0.1}, {0.0, 0.0}), doubles{0.0});
    }
};

QTEST_APPLESS_MAIN(fit_report_test)
#include "fit_report_test.moc"
