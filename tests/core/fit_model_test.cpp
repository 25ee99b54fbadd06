// The correlation models: the closed form of two pixels' overlap against the brute-force double
// integral of the Gaussian propagator over both pixels (Boost.Math quadrature), the amplitude at
// lag 0, and the analytic Jacobian against finite differences.
#include "fit/fit_model.h"

#include <QtTest>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <cmath>
#include <numbers>
#include <vector>

using namespace velmora::fit;

namespace {

// Checks the closed-form correlation model, called through evaluate(), against references worked
// out another way: nested quadrature, a short series, amplitudes computed by hand and central
// differences. The pixel side and PSF width set here go into the integrals as well as each model's
// optics, so both sides of a comparison describe the same pixels. params() and at() reduce a model
// call to a few numbers and one lag. Each slot builds its own model, and none relies on another
// having run.
constexpr double a = 0.24, w = 0.26;

// The probability density that a particle seen at x in the first pixel is seen at y in the
// second after tau, per axis: the propagator of diffusion and flow convolved with the PSF on
// both sides, a Gaussian of variance 2 D tau + w^2 / 2 about the flow's displacement.
double propagator(double z, double d, double tau) {
    // The PSF term keeps the variance above zero at any lag: w^2 / 2 is 0.0338, and D = 1 at tau =
    // 1e-4 adds only 0.0002. The division below therefore stays finite even at tau = 0.
    const double var = 2.0 * d * tau + w * w / 2.0;
    return std::exp(-z * z / (2.0 * var)) / std::sqrt(2.0 * std::numbers::pi * var);
}

// (1/a^2) of the double integral over both pixels, [0, a] and [r, r + a], per axis.
double brute_force_axis(double r, double v, double d, double tau) {
    using quad = boost::math::quadrature::gauss_kronrod<double, 61>;
    // x is the place in the first pixel and y the offset within the second, so both integrals run
    // over [0, a] and r enters through the displacement r + y - x. Flow is subtracted from it: r =
    // 0.24, v = 0.5 and tau = 0.1 leave a centre distance of 0.19.
    const auto inner = [&](double x) {
        return quad::integrate([&](double y) { return propagator(r + y - x - v * tau, d, tau); },
                               0.0, a, 6, 1e-14);
    };
    // Dividing by a^2 leaves a density per length on each axis. The product of two axes is then
    // per area, which the effective area over N turns into a plain number.
    return quad::integrate(inner, 0.0, a, 6, 1e-14) / (a * a);
}

// The light sheet's axis: both profiles exp(-2 z^2 / wz^2), the propagator between them, over
// the whole axis, normalised by the profiles' integrals.
double brute_force_sheet(double wz, double d, double tau) {
    using quad = boost::math::quadrature::gauss_kronrod<double, 61>;
    // The infinite axis is cut where nothing is left to add: at 10 wz or more the profile is at
    // most exp(-200).
    const double edge = 10.0 * std::sqrt(wz * wz + 4.0 * d * tau);
    const auto profile = [&](double z) { return std::exp(-2.0 * z * z / (wz * wz)); };
    // No PSF term is added here, because both profiles stay in the integrand as factors. The
    // variance is thus zero at d = 0 or tau = 0 and diffusion() would divide by zero, so both must
    // be positive.
    const auto var = 2.0 * d * tau;
    const auto diffusion = [&](double z) {
        return std::exp(-z * z / (2.0 * var)) / std::sqrt(2.0 * std::numbers::pi * var);
    };
    // The inner range follows the diffusion peak, not the sheet. For D = 1.5 and tau = 1e-4 the
    // standard deviation is about 0.017 and the range about 0.21 to each side; over a much wider
    // range the quadrature points could miss so narrow a peak.
    const double inner_edge = 12.0 * std::sqrt(var);
    const auto inner = [&](double z) {
        return profile(z) * quad::integrate([&](double y) { return profile(z + y) * diffusion(y); },
                                            -inner_edge, inner_edge, 6, 1e-14);
    };
    const double norm = wz * std::sqrt(std::numbers::pi / 2.0);
    return quad::integrate(inner, -edge, edge, 6, 1e-14) / (norm * norm);
}

// Each slot first gets its neutral value, then the five arguments overwrite theirs through
// index(). The loop casts 0 to param_count - 1 to param, so the enumerators must run from 0
// without gaps.
param_values params(double n, double d, double vx = 0.0, double vy = 0.0, double g = 0.0) {
    param_values p{};
    for (std::size_t j = 0; j < param_count; ++j) p[j] = neutral_value(param(j));
    p[index(param::N)] = n;
    p[index(param::D)] = d;
    p[index(param::vx)] = vx;
    p[index(param::vy)] = vy;
    p[index(param::G)] = g;
    return p;
}

double at(const model& m, const param_values& p, double tau) {
    double out;
    // One lag and one result are passed as spans of length 1. out has no initial value, so
    // evaluate() has to write it.
    evaluate(m, p, std::span<const double>(&tau, 1), std::span<double>(&out, 1));
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot it
// is named after. QFETCH finds a column by its name and type, so both must match addColumn.
class fit_model_test : public QObject {
    Q_OBJECT

private slots:
    // The sign of the flow matters for the neighbour rows: at tau = 0.1 a speed of 0.5 shortens
    // the distance from 0.24 to 0.19, while -0.5 lengthens it to 0.29.
    void closed_form_equals_integral_data() {
        QTest::addColumn<double>("rx");
        QTest::addColumn<double>("ry");
        QTest::addColumn<double>("vx");
        QTest::addColumn<double>("vy");
        QTest::addColumn<double>("d");
        QTest::newRow("auto, no flow") << 0.0 << 0.0 << 0.0 << 0.0 << 1.0;
        QTest::newRow("auto, flow") << 0.0 << 0.0 << 0.5 << 0.0 << 1.0;
        QTest::newRow("neighbour, no flow") << a << 0.0 << 0.0 << 0.0 << 1.0;
        QTest::newRow("neighbour, flow towards it") << a << 0.0 << 0.5 << 0.0 << 1.0;
        QTest::newRow("neighbour, flow away") << a << 0.0 << -0.5 << 0.0 << 1.0;
        QTest::newRow("two apart, no flow") << 2 * a << 0.0 << 0.0 << 0.0 << 1.0;
        QTest::newRow("two apart, flow") << 2 * a << 0.0 << 0.5 << 0.0 << 1.0;
        QTest::newRow("diagonal, flow on both axes") << a << 2 * a << 0.5 << 0.5 << 1.0;
        QTest::newRow("auto, fast diffusion") << 0.0 << 0.0 << 0.0 << 0.0 << 20.0;
        QTest::newRow("two apart, fast, flow") << 2 * a << 0.0 << 0.5 << 0.0 << 20.0;
    }
    void closed_form_equals_integral() {
        QFETCH(double, rx);
        QFETCH(double, ry);
        QFETCH(double, vx);
        QFETCH(double, vy);
        QFETCH(double, d);
        const double n = 2.5;
        model m;
        // Flow stays on for the rows with zero velocity too, so they test the flow model at v = 0,
        // not a model without flow.
        m.flow = true;
        m.optics = {a, w, 0.0, rx, ry, 1.0, 1.0};
        for (double tau : {1e-4, 1e-3, 1e-2, 0.1, 1.0}) {
            const double closed = at(m, params(n, d, vx, vy), tau);
            const double brute = effective_area_um2(a, w) / n * brute_force_axis(rx, vx, d, tau) *
                                 brute_force_axis(ry, vy, d, tau);
            // The bound is relative to the integral, so it stays as strict at long lags, where the
            // curve has decayed, as at short ones.
            QVERIFY2(std::abs(closed - brute) <= 1e-10 * std::abs(brute),
                     qPrintable(QString("tau %1: closed %2, integral %3")
                                    .arg(tau)
                                    .arg(closed, 0, 'g', 17)
                                    .arg(brute, 0, 'g', 17)));
        }
    }

    void light_sheet_equals_integral() {
        const double wz = 0.8, d = 1.5, n = 3.0;
        model m;
        m.three_d = true;
        m.optics = {a, w, wz, 0.0, 0.0, 1.0, 1.0};
        for (double tau : {1e-4, 1e-2, 1.0}) {
            const double closed = at(m, params(n, d), tau);
            // With no pixel offset and no flow both in-plane axes are alike, so one integral is
            // computed and squared below.
            const double axis = brute_force_axis(0.0, 0.0, d, tau);
            // N counts the particles in V_eff: A_eff / N per area and sqrt(pi) wz more in depth.
            const double brute =
                effective_volume_um3(a, w, wz) / n * axis * axis * brute_force_sheet(wz, d, tau);
            QVERIFY2(std::abs(closed - brute) <= 1e-10 * std::abs(brute),
                     qPrintable(QString("tau %1: %2 against %3").arg(tau).arg(closed).arg(brute)));
        }
    }

    // At lag 0 an autocorrelation stands 1/N above G_inf, in two and three dimensions; species
    // of other brightness weigh by q^2 over the square of the mean brightness.
    void amplitude_at_lag_zero() {
        model m;
        m.optics = {a, w, 0.9, 0.0, 0.0, 1.0, 1.0};
        QCOMPARE(at(m, params(4.0, 3.0, 0, 0, 0.01), 0.0) - 0.01, 0.25);
        m.three_d = true;
        QVERIFY(std::abs(at(m, params(4.0, 3.0), 0.0) - 0.25) < 1e-15);
        m.three_d = false;
        m.components = 2;
        m.optics.q2 = 3.0;
        param_values p = params(4.0, 3.0);
        p[index(param::F2)] = 0.25;
        p[index(param::D2)] = 0.1;
        // The mean brightness is 0.75 + 0.25 * 3 = 1.5 and the mean square 0.75 + 0.25 * 9 = 3, so
        // the amplitude is 3 / 2.25 / 4 = 1/3. D2 differs from D, but diffusion has no say at lag
        // 0.
        const double mean = 0.75 + 0.25 * 3.0;
        QVERIFY(std::abs(at(m, p, 0.0) - (0.75 + 0.25 * 9.0) / (mean * mean) / 4.0) < 1e-15);
    }

    void pixel_much_smaller_than_psf() {
        // a / s of 1e-3: the second difference must not cancel to noise.
        const double s = 240.0;
        const double p = a / s;
        // The mean of (x - y)^2 over two points of a pixel is a^2 / 6, which gives the p^2 / 6
        // term. At p = 1e-3 that term is about 1.7e-7 and is needed for the 1e-9 bound; the next
        // is of order p^4 = 1e-12 and is left out.
        const double series = (p / std::sqrt(std::numbers::pi)) * (1.0 - p * p / 6.0) / a;
        QVERIFY(std::abs(pixel_overlap(0.0, s, a).g - series) <= 1e-9 * series);
    }

    void jacobian_equals_finite_differences_data() {
        QTest::addColumn<int>("components");
        QTest::addColumn<bool>("flow");
        QTest::addColumn<bool>("triplet");
        QTest::addColumn<bool>("three_d");
        QTest::addColumn<double>("rx");
        QTest::newRow("one component") << 1 << false << false << false << 0.0;
        QTest::newRow("two, triplet") << 2 << false << true << false << 0.0;
        QTest::newRow("three, flow, neighbour") << 3 << true << false << false << a;
        QTest::newRow("everything, 3-D") << 3 << true << true << true << a;
    }
    void jacobian_equals_finite_differences() {
        QFETCH(int, components);
        QFETCH(bool, flow);
        QFETCH(bool, triplet);
        QFETCH(bool, three_d);
        QFETCH(double, rx);
        model m{components, flow, triplet, three_d, {a, w, 0.7, rx, 0.1, 1.7, 0.6}};
        // No value may be zero: the step below is a fraction of the value, and a zero step would
        // divide zero by zero.
        const param_values p{5.0, 2.0, 0.3, -0.2, 0.002, 0.3, 0.2, 0.25, 20.0, 0.2, 3e-3};
        const std::vector<double> tau{1e-3, 4e-3, 2e-2, 0.1, 0.5};
        std::vector<double> value(tau.size()), jac(tau.size() * param_count);
        // The Jacobian is stored lag by lag with param_count columns in each row, so the
        // derivative by parameter j at lag k is at k * param_count + j.
        evaluate(m, p, tau, value, jac);
        for (std::size_t j = 0; j < param_count; ++j) {
            const param q = param(j);
            std::vector<double> plus(tau.size()), minus(tau.size());
            param_values hi = p, lo = p;
            const double h = 1e-5 * std::abs(p[j]);
            hi[j] += h;
            lo[j] -= h;
            evaluate(m, hi, tau, plus);
            evaluate(m, lo, tau, minus);
            // The largest derivative over the lags sets the tolerance for the whole column. A lag
            // where the derivative passes through zero would otherwise be held to a bound smaller
            // than the rounding of the difference quotient.
            double scale = 0.0;
            for (std::size_t k = 0; k < tau.size(); ++k)
                scale = std::max(scale, std::abs(jac[k * param_count + j]));
            for (std::size_t k = 0; k < tau.size(); ++k) {
                const double numeric = (plus[k] - minus[k]) / (2.0 * h);
                const double analytic = jac[k * param_count + j];
                // Parameters the model does not use keep their column, which must hold zeros.
                if (!in_model(m, q)) {
                    QCOMPARE(analytic, 0.0);
                    continue;
                }
                QVERIFY2(std::abs(numeric - analytic) <= 1e-6 * scale + 1e-12,
                         qPrintable(QString("%1 at lag %2: analytic %3, numeric %4")
                                        .arg(QString::fromUtf8(param_name(q).data(),
                                                               int(param_name(q).size())))
                                        .arg(tau[k])
                                        .arg(analytic)
                                        .arg(numeric)));
            }
        }
    }

    void model_errors_name_the_value() {
        model m;
        m.optics = {a, w};
        // The unchanged model has to pass first, so that each refusal below comes from the one
        // field that was altered.
        check(m);
        // True only if check() throws a fit_error whose text contains the word; accepting the
        // model or naming something else both give false.
        const auto refused = [](model bad, const char* word) {
            try {
                check(bad);
            } catch (const fit_error& e) {
                return std::string(e.what()).find(word) != std::string::npos;
            }
            return false;
        };
        model bad = m;
        bad.components = 4;
        QVERIFY(refused(bad, "components"));
        bad = m;
        bad.optics.w = 0.0;
        QVERIFY(refused(bad, "PSF"));
        bad = m;
        // NaN makes every ordered comparison false, so a plain test for a <= 0 would let it
        // through.
        bad.optics.a = std::nan("");
        QVERIFY(refused(bad, "pixel side"));
        bad = m;
        bad.three_d = true;
        QVERIFY(refused(bad, "wz"));
        bad = m;
        bad.optics.q2 = -1.0;
        QVERIFY(refused(bad, "brightness"));
    }
};

// Q_OBJECT is used inside a .cpp file, so the generated .moc has to be included after the class
// for its meta-object code to be built.
QTEST_APPLESS_MAIN(fit_model_test)
#include "fit_model_test.moc"
