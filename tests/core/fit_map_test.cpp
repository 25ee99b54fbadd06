// A whole map fitted: the one-component D of a noisy synthetic map unbiased and its standard
// errors the scatter it shows, pixels that cannot be fitted marked among those that can, Cancel
// keeping the pixels done, the average curve of chosen pixels, and the choice between two models.
#include <QtTest>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "fit/map_fit.h"

using namespace velmora::fit;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The lags of a multiple-tau correlator from lag 0: 16 of 1 ms, then 7 levels of 8 doubling.
std::vector<double> lag_axis() {
    std::vector<double> tau;
    double step = 1e-3;
    for (int k = 0; k < 16; ++k) tau.push_back(k * step);
    for (int level = 0; level < 7; ++level) {
        step *= 2.0;
        for (int k = 0; k < 8; ++k) tau.push_back(tau.back() + step);
    }
    return tau;
}

param_values truth(double n, double d, double g, double f2 = 0.0, double d2 = 1.0) {
    param_values p{};
    for (std::size_t j = 0; j < param_count; ++j) p[j] = neutral_value(param(j));
    p[index(param::N)] = n;
    p[index(param::D)] = d;
    p[index(param::G)] = g;
    p[index(param::F2)] = f2;
    p[index(param::D2)] = d2;
    return p;
}

// Curves of the model with Gaussian noise of the SD each lag carries, as an exporter's SD sheet
// gives it: larger at the first lags, falling with the lag.
struct synthetic_map {
    std::vector<double> tau, curves, sd;
    std::size_t pixels = 0;
    map_input input() const { return {tau, curves, sd, pixels}; }
};

synthetic_map make_map(const fit_request& r, const param_values& p, std::size_t pixels,
                       double noise, unsigned seed) {
    synthetic_map m;
    m.tau = lag_axis();
    m.pixels = pixels;
    const std::vector<double> clean = model_curve(r, p, m.tau);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    for (std::size_t px = 0; px < pixels; ++px)
        for (std::size_t k = 0; k < m.tau.size(); ++k) {
            const double sd = noise * clean[1] * std::pow(k ? m.tau[k] / m.tau[1] : 1.0, -0.3);
            m.sd.push_back(sd);
            m.curves.push_back(clean[k] + sd * unit(rng));
        }
    return m;
}

fit_request one_component() {
    fit_request r;
    r.model.optics = {0.24, 0.26};
    return r;
}

std::size_t count(const fit_set& s, fit_status st) {
    return std::size_t(std::count(s.status.begin(), s.status.end(), st));
}

}  // namespace

class fit_map_test : public QObject {
    Q_OBJECT

private slots:
    void one_component_map_is_unbiased() {
        const fit_request r = one_component();
        const double d_true = 2.0;
        const synthetic_map m = make_map(r, truth(5.0, d_true, 0.001), 1024, 0.02, 7);
        const fit_set s = fit_map(r, m.input(), {});
        QCOMPARE(count(s, fit_status::ok), s.pixels);
        QVERIFY(s.weighted);
        QVERIFY(!s.cancelled);
        const std::vector<double>& d = s.value[index(param::D)];
        const double mean = std::accumulate(d.begin(), d.end(), 0.0) / double(d.size());
        QVERIFY2(std::abs(mean / d_true - 1.0) < 0.01, qPrintable(QString::number(mean)));
        // The standard errors from the covariance are the scatter of the fits about the truth.
        double scatter = 0.0, se = 0.0;
        for (std::size_t p = 0; p < s.pixels; ++p) {
            scatter += (d[p] - d_true) * (d[p] - d_true);
            se += s.error[index(param::D)][p] * s.error[index(param::D)][p];
        }
        QVERIFY2(
            std::abs(std::sqrt(se / scatter) - 1.0) < 0.1,
            qPrintable(
                QString("%1 %2").arg(std::sqrt(se / s.pixels)).arg(std::sqrt(scatter / s.pixels))));
        QVERIFY(std::isnan(s.value_at(param::vx, 0)) == false);
        QCOMPARE(s.value_at(param::vx, 0), 0.0);
        QVERIFY(!s.has_column(param::F2));
        // The same fits on one worker: each pixel's fit depends on its curve alone.
        run_control one;
        one.threads = 1;
        const fit_set t = fit_map(r, m.input(), {}, one);
        QVERIFY(t.value[index(param::D)] == d);
    }

    void bad_pixels_are_marked() {
        const fit_request r = one_component();
        synthetic_map m = make_map(r, truth(5.0, 2.0, 0.0), 12, 0.02, 3);
        const std::size_t lags = m.tau.size();
        m.curves[1 * lags + 10] = NaN;  // an empty or text cell
        m.sd[2 * lags + 20] = NaN;
        m.sd[3 * lags + 30] = 0.0;
        m.curves[4 * lags + 0] = NaN;  // lag 0 is never fitted
        for (std::size_t k = 1; k < lags; ++k) m.curves[5 * lags + k] = 0.0;  // nothing to fit
        const std::vector<std::uint32_t> chosen{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        run_control c;
        std::size_t last_done = 0, last_total = 0;
        c.progress = [&](std::size_t done, std::size_t total) {
            QVERIFY(done >= last_done);
            last_done = done;
            last_total = total;
        };
        const fit_set s = fit_map(r, m.input(), chosen, c);
        QCOMPARE(s.status[0], fit_status::ok);
        QCOMPARE(s.status[1], fit_status::nan_value);
        QCOMPARE(s.status[2], fit_status::nan_sd);
        QCOMPARE(s.status[3], fit_status::zero_sd);
        QCOMPARE(s.status[4], fit_status::ok);
        // A flat curve has no amplitude to fit: its parameters run off, and the pixel says so,
        // never a crash, a hang or a valid fit.
        QVERIFY(!s.valid(5));
        QVERIFY(has_fit_values(s.status[5]));
        QCOMPARE(s.status[11], fit_status::not_chosen);
        QVERIFY(std::isnan(s.value[index(param::D)][1]));
        QVERIFY(std::isnan(s.value[index(param::D)][11]));
        QCOMPARE(last_done, chosen.size());
        QCOMPARE(last_total, chosen.size());
        // Unweighted without an SD sheet, and said so.
        synthetic_map plain = m;
        plain.sd.clear();
        const fit_set u = fit_map(r, plain.input(), std::vector<std::uint32_t>{0, 2, 3});
        QVERIFY(!u.weighted);
        QCOMPARE(u.status[2], fit_status::ok);
        QCOMPARE(u.status[3], fit_status::ok);
    }

    void inputs_no_pixel_can_use() {
        const fit_request r = one_component();
        synthetic_map m = make_map(r, truth(5.0, 2.0, 0.0), 4, 0.02, 3);
        map_input in = m.input();
        in.pixels = 5;
        QVERIFY_THROWS_EXCEPTION(fit_error, fit_map(r, in, {}));
        in = m.input();
        in.sd = std::span<const double>(m.sd).first(10);
        QVERIFY_THROWS_EXCEPTION(fit_error, fit_map(r, in, {}));
        QVERIFY_THROWS_EXCEPTION(fit_error, fit_map(r, m.input(), std::vector<std::uint32_t>{4}));
        run_control c;
        const std::vector<double> starts(3);
        c.starts = starts;
        QVERIFY_THROWS_EXCEPTION(fit_error, fit_map(r, m.input(), {}, c));
    }

    // Each pixel's start, as the export's own fit gives it: of two species, the first is the
    // one the start calls so, whatever the curve's own start would have made of them.
    void starts_per_pixel() {
        fit_request r = one_component();
        r.model.components = 2;
        const synthetic_map m = make_map(r, truth(3.0, 20.0, 0.0, 0.4, 0.2), 6, 0.005, 5);
        const fit_set own = fit_map(r, m.input(), {});
        std::vector<double> starts(m.pixels * param_count, NaN);
        for (std::size_t p = 0; p < m.pixels; ++p) {
            starts[p * param_count + index(param::D)] = 0.3;
            starts[p * param_count + index(param::D2)] = 15.0;
            starts[p * param_count + index(param::F2)] = 0.5;
        }
        run_control c;
        c.starts = starts;
        const fit_set given = fit_map(r, m.input(), {}, c);
        for (std::size_t p = 0; p < m.pixels; ++p) {
            QCOMPARE(own.status[p], fit_status::ok);
            QCOMPARE(given.status[p], fit_status::ok);
            QVERIFY(own.value[index(param::D)][p] > own.value[index(param::D2)][p]);
            QVERIFY(given.value[index(param::D)][p] < given.value[index(param::D2)][p]);
            QVERIFY(std::abs(given.value[index(param::D)][p] / own.value[index(param::D2)][p] -
                             1.0) < 1e-6);
        }
    }

    // Two species started from the curve and their further starts left out once one settles:
    // every pixel ends on the minimum that trying every start finds, whether the first start
    // ends there or not (far above the noise, a share on its bound, the two species merged).
    void starts_left_out_find_the_same_minimum_data() {
        QTest::addColumn<double>("n");
        QTest::addColumn<double>("d1");
        QTest::addColumn<double>("d2");
        QTest::addColumn<double>("f2");
        QTest::addColumn<double>("q2");
        QTest::addColumn<double>("noise");
        QTest::newRow("a hundred times apart") << 3.0 << 20.0 << 0.2 << 0.4 << 1.0 << 0.02;
        QTest::newRow("five times apart, little of the second")
            << 3.0 << 20.0 << 4.0 << 0.15 << 1.0 << 0.01;
        QTest::newRow("brighter second") << 3.0 << 20.0 << 0.5 << 0.3 << 2.0 << 0.02;
        QTest::newRow("slow, brighter second, little noise")
            << 24.0 << 0.18 << 0.0021 << 0.79 << 3.0 << 0.002;
        QTest::newRow("close together, noisy") << 50.0 << 5.7 << 4.7 << 0.11 << 1.0 << 0.03;
        QTest::newRow("slow and close, noisy") << 23.0 << 0.24 << 0.16 << 0.75 << 1.0 << 0.05;
    }
    void starts_left_out_find_the_same_minimum() {
        QFETCH(double, n);
        QFETCH(double, d1);
        QFETCH(double, d2);
        QFETCH(double, f2);
        QFETCH(double, q2);
        QFETCH(double, noise);
        fit_request r = one_component();
        r.model.components = 2;
        r.model.optics.q2 = q2;
        const synthetic_map m = make_map(r, truth(n, d1, 0.0, f2, d2), 32, noise, 19);
        const fit_set quick = fit_map(r, m.input(), {});
        fit_request every = r;
        every.every_start = true;
        const fit_set all = fit_map(every, m.input(), {});
        for (std::size_t p = 0; p < m.pixels; ++p) {
            QCOMPARE(quick.status[p], all.status[p]);
            if (!all.valid(p)) continue;
            QVERIFY2(quick.chi2[p] <= all.chi2[p] * (1.0 + 1e-9),
                     qPrintable(QString("pixel %1: chi2 %2 against %3")
                                    .arg(p)
                                    .arg(quick.chi2[p], 0, 'g', 12)
                                    .arg(all.chi2[p], 0, 'g', 12)));
        }
    }

    void cancel_keeps_the_pixels_done() {
        // Two species on one worker, so that the run lasts well beyond the first progress.
        fit_request r = one_component();
        r.model.components = 2;
        const synthetic_map m = make_map(r, truth(3.0, 20.0, 0.0, 0.4, 0.2), 4096, 0.02, 11);
        std::atomic<bool> cancel{false};
        run_control c;
        c.threads = 1;
        c.cancel = &cancel;
        c.progress = [&](std::size_t done, std::size_t) {
            if (done > 0) cancel = true;
        };
        const fit_set s = fit_map(r, m.input(), {}, c);
        QVERIFY(s.cancelled);
        const std::size_t ok = count(s, fit_status::ok);
        QVERIFY(ok > 0);
        QVERIFY(ok < s.pixels);
        QCOMPARE(ok + count(s, fit_status::cancelled), s.pixels);
        for (std::size_t p = 0; p < s.pixels; ++p)
            QCOMPARE(std::isfinite(s.value[index(param::D)][p]), s.valid(p));
    }

    void average_curve_of_chosen_pixels() {
        const fit_request r = one_component();
        synthetic_map m = make_map(r, truth(5.0, 2.0, 0.001), 40, 0.05, 13);
        const std::size_t lags = m.tau.size();
        m.curves[3 * lags + 7] = NaN;  // left out of the mean
        std::vector<std::uint32_t> chosen(20);
        std::iota(chosen.begin(), chosen.end(), 0u);
        const average_fit a = fit_average(r, m.input(), chosen);
        QCOMPARE(a.curve.curves, std::size_t(19));
        for (std::size_t k : {std::size_t(1), std::size_t(40)}) {
            double sum = 0.0, sq = 0.0;
            for (std::uint32_t p : chosen)
                if (p != 3) sum += m.curves[p * lags + k];
            const double mean = sum / 19.0;
            for (std::uint32_t p : chosen)
                if (p != 3) sq += (m.curves[p * lags + k] - mean) * (m.curves[p * lags + k] - mean);
            QVERIFY(std::abs(a.curve.g[k] - mean) <= 1e-15 * std::abs(mean) + 1e-18);
            QVERIFY(std::abs(a.curve.sd[k] - std::sqrt(sq / 18.0 / 19.0)) <= 1e-12 * a.curve.sd[k]);
        }
        QCOMPARE(a.fit.status, fit_status::ok);
        QVERIFY(a.fit.weighted);
        QVERIFY(std::abs(a.fit.value[index(param::D)] / 2.0 - 1.0) < 0.05);
        // One curve has no SD of the mean: fitted unweighted. None at all is an error.
        const average_fit one = fit_average(r, m.input(), std::vector<std::uint32_t>{5});
        QVERIFY(!one.fit.weighted);
        QCOMPARE(one.fit.status, fit_status::ok);
        QVERIFY_THROWS_EXCEPTION(fit_error,
                                 fit_average(r, m.input(), std::vector<std::uint32_t>{3}));
        QVERIFY_THROWS_EXCEPTION(fit_error, fit_average(r, m.input(), {}));
    }

    void model_choice_between_two_fits() {
        fit_request two = one_component();
        two.model.components = 2;
        const fit_request one = one_component();
        // Two species a hundred times apart: a second component pays for its parameters.
        const synthetic_map m = make_map(two, truth(3.0, 20.0, 0.0, 0.5, 0.2), 64, 0.01, 17);
        const fit_set s1 = fit_map(one, m.input(), {});
        const fit_set s2 = fit_map(two, m.input(), {});
        model_choice c = choose_model(s1, s2);
        std::size_t second = 0;
        for (std::size_t p = 0; p < m.pixels; ++p) {
            if (c.by_aicc[p] == 1) ++second;
            const double expected = 1.0 / (1.0 + std::exp((s1.aicc[p] - s2.aicc[p]) / 2.0));
            QVERIFY(std::abs(c.weight_first[p] - expected) <= 1e-12);
            QCOMPARE(c.by_aicc[p], std::int8_t(s2.aicc[p] < s1.aicc[p] ? 1 : 0));
            QCOMPARE(c.by_bic[p], std::int8_t(s2.bic[p] < s1.bic[p] ? 1 : 0));
        }
        QCOMPARE(second, m.pixels);
        // A pixel either fit lost has no preference.
        fit_set lost = s2;
        lost.status[0] = fit_status::not_converged;
        c = choose_model(s1, lost);
        QCOMPARE(c.by_aicc[0], std::int8_t(-1));
        QCOMPARE(c.by_bic[0], std::int8_t(-1));
        QVERIFY(std::isnan(c.weight_first[0]));
        // Fits that cannot be compared.
        synthetic_map plain = m;
        plain.sd.clear();
        const fit_set unweighted = fit_map(one, plain.input(), {});
        QVERIFY_THROWS_EXCEPTION(fit_error, choose_model(s1, unweighted));
        synthetic_map fewer = m;
        fewer.pixels = 10;
        fewer.curves.resize(10 * m.tau.size());
        fewer.sd.resize(10 * m.tau.size());
        QVERIFY_THROWS_EXCEPTION(fit_error, choose_model(s1, fit_map(one, fewer.input(), {})));
    }
};

QTEST_APPLESS_MAIN(fit_map_test)
#include "fit_map_test.moc"
