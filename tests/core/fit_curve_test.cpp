// The fit of one curve: fixed synthetic curves against scipy's weighted least_squares with an
// analytic Jacobian (tests/data/fit/, made by the script beside the data), the units of D, and
// every curve a pixel may hold that cannot be fitted, each with its status.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <cmath>
#include <limits>
#include <vector>

#include "fit/curve_fit.h"

using namespace velmora::fit;

namespace {

// Used for an unreadable cell of a curve or its SD, for a hole in the lag axis, and for the
// entries of a pixel's start vector that give no start.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Tries the parameters in index order and compares the spelling exactly, case included; a name
// that matches none gives nullopt. The names in the reference file must be those param_name
// returns, because the callers below dereference the result directly.
std::optional<param> param_of(const QString& name) {
    for (std::size_t j = 0; j < param_count; ++j)
        if (name.toStdString() == param_name(param(j))) return param(j);
    return std::nullopt;
}

// Qt's conversions do not fail here: a value that is not an array gives an empty vector, and an
// element that is not a number becomes 0, not NaN.
std::vector<double> numbers(const QJsonValue& v) {
    std::vector<double> out;
    for (const QJsonValue& x : v.toArray()) out.push_back(x.toDouble());
    return out;
}

// One curve with the answer expected for it. An empty sd means that the curve is fitted
// unweighted.
struct reference_case {
    QString name;
    fit_request request;
    std::vector<double> tau, g, sd;
    // Both are keyed by parameter name. The number of entries in value is also taken as the number
    // of fitted parameters when the test works out the degrees of freedom.
    QJsonObject value, error;
    double chi2 = 0.0;
};

// Reads and parses the file anew on each call, so a test that needs just the lag axis pays for the
// whole file too. The source directory is joined to the path at compile time, which makes the
// result independent of the working directory; a file that cannot be opened ends the program.
std::vector<reference_case> reference_cases() {
    QFile file(QStringLiteral(VELMORA_SOURCE_DIR "/tests/data/fit/fit_reference.json"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot open the fit reference");
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    std::vector<reference_case> out;
    for (const QJsonValue& c : root["cases"].toArray()) {
        const QJsonObject o = c.toObject();
        const QJsonObject m = o["model"].toObject();
        reference_case rc;
        rc.name = o["name"].toString();
        fit_request& r = rc.request;
        r.model.components = m["components"].toInt();
        r.model.flow = m["flow"].toBool();
        r.model.triplet = m["triplet"].toBool();
        r.model.three_d = m["three_d"].toBool();
        // These are assigned by position, so the order has to stay that of the members of the
        // optics type.
        r.model.optics = {m["a"].toDouble(),  m["w"].toDouble(),  m["wz"].toDouble(),
                          m["rx"].toDouble(), m["ry"].toDouble(), m["q2"].toDouble(),
                          m["q3"].toDouble()};
        // A new request already has free parameters: the tests below fit N, D and G without asking
        // for them. Clearing the flags first leaves free exactly those the case lists.
        for (std::size_t j = 0; j < param_count; ++j) r.params[j].free = false;
        for (const QJsonValue& f : o["free"].toArray())
            r.params[index(*param_of(f.toString()))].free = true;
        // A fixed parameter has no field of its own for its value: it is held at its start, so the
        // value goes there.
        const QJsonObject fixed = o["fixed"].toObject();
        for (auto it = fixed.begin(); it != fixed.end(); ++it)
            r.params[index(*param_of(it.key()))].start = it.value().toDouble();
        rc.tau = numbers(o["tau"]);
        rc.g = numbers(o["g"]);
        // A null SD leaves rc.sd empty, which is how fit_curve is told to fit without weights.
        if (!o["sd"].isNull()) rc.sd = numbers(o["sd"]);
        rc.value = o["value"].toObject();
        rc.error = o["error"].toObject();
        rc.chi2 = o["chi2"].toDouble();
        out.push_back(std::move(rc));
    }
    return out;
}

// The tolerance is relative to ref alone: with ref 2.0 and rel 1e-8, x may be off by 2e-8. A ref
// of 0 therefore demands exactly 0, and a NaN on either side compares false, so a lost value fails
// the check.
bool close(double x, double ref, double rel) { return std::abs(x - ref) <= rel * std::abs(ref); }

// A clean one-component curve on the reference lag axis, with its SD.
struct simple_curve {
    fit_request request;
    std::vector<double> tau, g, sd;
};

// The truth is N = 5, D = 2 and G = 0.001, with the same SD of 0.002 at each lag. The tests alter
// their own copy, by noise, a spoiled cell, a bound or a start, and compare the fit with these
// numbers.
simple_curve clean_curve() {
    simple_curve c;
    c.request.model.optics = {0.24, 0.26};
    c.tau = reference_cases().front().tau;
    param_values p{};
    // model_curve takes a value for each parameter, also for those the model leaves out, so the
    // array is filled before the three that matter are set.
    for (std::size_t j = 0; j < param_count; ++j) p[j] = neutral_value(param(j));
    p[index(param::N)] = 5.0;
    p[index(param::D)] = 2.0;
    p[index(param::G)] = 0.001;
    c.g = model_curve(c.request, p, c.tau);
    c.sd.assign(c.tau.size(), 0.002);
    return c;
}

}  // namespace

// The data tables below carry a fit_status column, which Qt Test stores through the metatype
// system. The macro has to stand at global scope, hence after the anonymous namespace.
Q_DECLARE_METATYPE(fit_status)

class fit_curve_test : public QObject {
    Q_OBJECT

private slots:
    // Runs through the reference cases in one test function. A failed check returns from it at
    // once, so the cases after the first failing one are not reached; the messages carry the case
    // name for that reason.
    void equals_scipy_least_squares() {
        for (const reference_case& rc : reference_cases()) {
            const curve_fit f = fit_curve(rc.request, rc.tau, rc.g, rc.sd);
            const QByteArray name = rc.name.toUtf8();
            QVERIFY2(f.status == fit_status::ok, name);
            QCOMPARE(f.weighted, !rc.sd.empty());
            for (auto it = rc.value.begin(); it != rc.value.end(); ++it) {
                const param p = *param_of(it.key());
                const double ref = it.value().toDouble();
                QVERIFY2(close(f.value[index(p)], ref, 1e-6),
                         qPrintable(QString("%1, %2: %3 against scipy's %4")
                                        .arg(rc.name, it.key())
                                        .arg(f.value[index(p)], 0, 'g', 17)
                                        .arg(ref, 0, 'g', 17)));
                const double ref_se = rc.error[it.key()].toDouble();
                // Looser than the 1e-6 asked of the values: a standard error comes from the
                // curvature at the minimum, not from the minimum itself.
                QVERIFY2(close(f.error[index(p)], ref_se, 1e-4),
                         qPrintable(QString("%1, SE of %2: %3 against %4")
                                        .arg(rc.name, it.key())
                                        .arg(f.error[index(p)])
                                        .arg(ref_se)));
            }
            // Tighter than the values, since chi2 is flat at its minimum: a small error in a
            // parameter changes it only in second order.
            QVERIFY2(close(f.chi2, rc.chi2, 1e-9), name);
            // One is taken off because lag 0 is not fitted. With 40 lags and 3 free parameters, n
            // is 39 and the degrees of freedom are 36.
            const int n = int(rc.tau.size()) - 1, k = int(rc.value.size());
            QCOMPARE(f.dof, n - k);
            QVERIFY(close(f.reduced_chi2, f.chi2 / (n - k), 1e-15));
            // Weighted: the log-likelihood is -chi2/2; unweighted it is profiled over the noise.
            const double misfit = rc.sd.empty() ? n * std::log(f.chi2 / n) : f.chi2;
            // The last term is the small-sample correction and needs n > k + 1. With n = 39 and k
            // = 3 it is 24 / 35, about 0.69, on top of the 6 from 2k.
            QVERIFY(close(f.aicc, misfit + 2.0 * k + 2.0 * k * (k + 1.0) / (n - k - 1.0), 1e-12));
            QVERIFY(close(f.bic, misfit + k * std::log(double(n)), 1e-12));
            QVERIFY(f.iterations > 0);
            // Fixed parameters keep their value with no error.
            for (std::size_t j = 0; j < param_count; ++j)
                if (in_model(rc.request.model, param(j)) && !rc.request.params[j].free) {
                    // Parameters outside the model are skipped by the condition above; nothing is
                    // asked of their values here.
                    QCOMPARE(f.value[j], rc.request.params[j].start);
                    QCOMPARE(f.error[j], 0.0);
                }
        }
    }

    // The same fit with D in m2/s and v in m/s, as an export stores them.
    void export_units() {
        const reference_case rc = reference_cases().front();
        fit_request r = rc.request;
        // Each factor says how many of the fit's units make one of the request's: 1 m2/s is 1e12
        // um2/s. A D of 2 um2/s must thus come back as 2e-12, and its error shrinks by the same
        // factor, while N has no unit and stays as it was.
        r.units = {1e12, 1e6};
        const curve_fit f = fit_curve(r, rc.tau, rc.g, rc.sd);
        QVERIFY(close(f.value[index(param::D)], rc.value["D"].toDouble() * 1e-12, 1e-6));
        QVERIFY(close(f.error[index(param::D)], rc.error["D"].toDouble() * 1e-12, 1e-4));
        QVERIFY(close(f.value[index(param::N)], rc.value["N"].toDouble(), 1e-6));
    }

    // Starts and bounds given by the user or the pixel: a start far from the curve's still
    // finds the minimum, and a bound holds the value on it.
    void starts_and_bounds() {
        simple_curve c = clean_curve();
        // Twenty times the true D of 2.
        c.request.params[index(param::D)].start = 40.0;
        curve_fit f = fit_curve(c.request, c.tau, c.g, c.sd);
        QVERIFY(f.status == fit_status::ok);
        QVERIFY(close(f.value[index(param::D)], 2.0, 1e-8));
        // The bound now excludes the true D, and the start of 40 set above lies outside it as
        // well. The fit must still accept the request and end on 1.5 with status ok: resting on a
        // bound the user set is a valid result, unlike the at_bound case further down.
        c.request.params[index(param::D)].upper = 1.5;
        f = fit_curve(c.request, c.tau, c.g, c.sd);
        QVERIFY(f.status == fit_status::ok);
        QCOMPARE(f.value[index(param::D)], 1.5);
        // A pixel's own start stands in for the curve's.
        c = clean_curve();
        // Laid out by parameter index and param_count long. G keeps its NaN, so a partly filled
        // start has to work too.
        std::vector<double> start(param_count, NaN);
        start[index(param::N)] = 50.0;
        start[index(param::D)] = 0.1;
        f = fit_curve(c.request, c.tau, c.g, c.sd, start);
        QVERIFY(close(f.value[index(param::N)], 5.0, 1e-8));
    }

    // Noise-free curves of two and three species: the fit finds each species' D and share,
    // whichever index it gives them (brightness makes the labels matter only through q).
    void species_are_found_data() {
        // Qt Test runs species_are_found once per row added here; the names and types in its
        // QFETCH lines must match these columns.
        QTest::addColumn<int>("components");
        QTest::addColumn<double>("q2");
        QTest::addColumn<QList<double>>("d");
        // The shares include that of the first species, so each row must sum to 1.
        QTest::addColumn<QList<double>>("f");
        QTest::newRow("two") << 2 << 1.0 << QList<double>{30.0, 0.2} << QList<double>{0.7, 0.3};
        QTest::newRow("three, second brighter")
            << 3 << 2.0 << QList<double>{100.0, 5.0, 0.1} << QList<double>{0.4, 0.3, 0.3};
    }
    void species_are_found() {
        QFETCH(int, components);
        QFETCH(double, q2);
        QFETCH(QList<double>, d);
        QFETCH(QList<double>, f);
        fit_request r;
        r.model.components = components;
        r.model.optics = {0.24, 0.26};
        r.model.optics.q2 = q2;
        const std::vector<double> tau = reference_cases().front().tau;
        param_values p{};
        for (std::size_t j = 0; j < param_count; ++j) p[j] = neutral_value(param(j));
        const param d_of[] = {param::D, param::D2, param::D3};
        // The first species has no share parameter, its share being what the others leave. Entry 0
        // just fills the place so that both arrays can be indexed by species, and the loops below
        // never read it.
        const param f_of[] = {param::F2, param::F2, param::F3};
        p[index(param::N)] = 2.0;
        p[index(param::G)] = 0.0;
        for (int i = 0; i < components; ++i) {
            p[index(d_of[i])] = d[i];
            if (i > 0) p[index(f_of[i])] = f[i];
        }
        const std::vector<double> g = model_curve(r, p, tau);
        const curve_fit fit = fit_curve(r, tau, g, {});
        QCOMPARE(fit.status, fit_status::ok);
        QVERIFY(!fit.weighted);
        QVERIFY(close(fit.value[index(param::N)], 2.0, 1e-5));
        // Each fitted species matches the true one of its D; a brighter species keeps its
        // label, as only its own share carries its brightness.
        for (int i = 0; i < components; ++i) {
            const double di = fit.value[index(d_of[i])];
            // If the fit swaps two species of 0.7 and 0.3, F2 is 0.7 and the first share comes out
            // as 0.3; its D of 0.2 then matches entry 1, whose share is 0.3, and the check holds.
            const double fi = i == 0 ? 1.0 - fit.value[index(param::F2)] -
                                           (components > 2 ? fit.value[index(param::F3)] : 0.0)
                                     : fit.value[index(f_of[i])];
            int match = -1;
            // The true D values of a row lie far more than 1e-5 apart, so at most one can match;
            // none leaves match at -1.
            for (int t = 0; t < components; ++t)
                if (close(di, d[t], 1e-5)) match = t;
            QVERIFY2(match >= 0, qPrintable(QString("D %1").arg(di)));
            QVERIFY(close(fi, f[match], 1e-5));
            if (q2 != 1.0 && i == 1) QCOMPARE(match, 1);
        }
    }

    // SDs of any scale weigh the lags alike: the minimum stays, the errors scale with them.
    void sds_of_any_scale_data() {
        // The factors are chosen so that a plain 1/sd^2 leaves the range of a double: an SD of
        // 0.002 times 1e-300 would give about 1e605, and times 1e290 would give 0.
        QTest::addColumn<double>("factor");
        QTest::newRow("1e-300") << 1e-300;
        QTest::newRow("1e-100") << 1e-100;
        QTest::newRow("1e100") << 1e100;
        QTest::newRow("1e290") << 1e290;
    }
    void sds_of_any_scale() {
        QFETCH(double, factor);
        simple_curve c = clean_curve();
        // A fixed sine serves as noise, as large as the SD, so that the curve is not matched
        // exactly and the run repeats without a random seed.
        for (std::size_t k = 0; k < c.g.size(); ++k) c.g[k] += 2e-3 * std::sin(3.0 * double(k));
        const curve_fit plain = fit_curve(c.request, c.tau, c.g, c.sd);
        for (double& v : c.sd) v *= factor;
        const curve_fit scaled = fit_curve(c.request, c.tau, c.g, c.sd);
        QCOMPARE(scaled.status, fit_status::ok);
        // chi2 is not compared: it goes as 1/factor^2, which no double can hold at the outermost
        // factors.
        for (param p : {param::N, param::D, param::G}) {
            QVERIFY(close(scaled.value[index(p)], plain.value[index(p)], 1e-9));
            QVERIFY(close(scaled.error[index(p)], plain.error[index(p)] * factor, 1e-6));
        }
    }

    void curves_that_cannot_be_fitted_data() {
        // A lag of -1 spoils no cell, and the g and sd columns are then ignored; lags_kept of 0
        // keeps the full axis.
        QTest::addColumn<int>("lag");
        QTest::addColumn<double>("g");
        QTest::addColumn<double>("sd");
        QTest::addColumn<int>("lags_kept");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<fit_status>("status");
        QTest::newRow("empty or text cell")
            << 5 << NaN << 0.002 << 0 << 200 << fit_status::nan_value;
        QTest::newRow("infinite value")
            << 5 << HUGE_VAL << 0.002 << 0 << 200 << fit_status::nan_value;
        QTest::newRow("SD not a number") << 7 << 0.1 << NaN << 0 << 200 << fit_status::nan_sd;
        QTest::newRow("SD of 0") << 7 << 0.1 << 0.0 << 0 << 200 << fit_status::zero_sd;
        QTest::newRow("negative SD") << 7 << 0.1 << -0.001 << 0 << 200 << fit_status::zero_sd;
        // Four lags are kept, but lag 0 does not count, which leaves three points for N, D and G
        // and no degree of freedom.
        QTest::newRow("three lags for three parameters")
            << -1 << 0.0 << 0.0 << 4 << 200 << fit_status::too_few_lags;
        QTest::newRow("no convergence") << -1 << 0.0 << 0.0 << 0 << 1 << fit_status::not_converged;
        // Lag 0 is never fitted: whatever it holds does not matter.
        QTest::newRow("lag 0 empty") << 0 << NaN << NaN << 0 << 200 << fit_status::ok;
    }
    void curves_that_cannot_be_fitted() {
        QFETCH(int, lag);
        QFETCH(double, g);
        QFETCH(double, sd);
        QFETCH(int, lags_kept);
        QFETCH(int, iterations);
        QFETCH(fit_status, status);
        simple_curve c = clean_curve();
        // Noise, so that one iteration cannot already be the minimum.
        for (std::size_t k = 0; k < c.g.size(); ++k) c.g[k] += 1e-3 * std::sin(double(k));
        if (lag >= 0) {
            c.g[std::size_t(lag)] = g;
            c.sd[std::size_t(lag)] = sd;
        }
        // The three vectors are cut together, as the fit expects one g and one sd per lag.
        if (lags_kept) {
            c.tau.resize(std::size_t(lags_kept));
            c.g.resize(std::size_t(lags_kept));
            c.sd.resize(std::size_t(lags_kept));
        }
        c.request.max_iterations = iterations;
        const curve_fit f = fit_curve(c.request, c.tau, c.g, c.sd);
        QCOMPARE(f.status, status);
        QCOMPARE(f.converged, status == fit_status::ok);
        QVERIFY(!status_text(f.status).empty());
        // Where the curve is refused before any fit, there is no chi2 to report. A fit that merely
        // ran out of iterations is exempt from this check.
        if (status != fit_status::ok && status != fit_status::not_converged)
            QVERIFY(std::isnan(f.chi2));
    }

    // Curves whose minimum lies where no lag can see it: a parameter that runs off to its own
    // bound or to times beyond the lags leaves the pixel without a valid fit, its values where
    // they ended, never "converged" with D = 1e6 um2/s.
    void runaway_fits_are_not_valid_data() {
        // n and d are the truth the curve is made from, whereas flow and triplet switch on terms
        // of the fitted model that the curve itself does not contain.
        QTest::addColumn<double>("n");
        QTest::addColumn<double>("d");
        QTest::addColumn<bool>("flow");
        QTest::addColumn<bool>("triplet");
        QTest::addColumn<fit_status>("status");
        QTest::newRow("one species resolved") << 5.0 << 2.0 << false << false << fit_status::ok;
        QTest::newRow("flow of 0 is a flow") << 5.0 << 2.0 << true << false << fit_status::ok;
        QTest::newRow("no correlation, only noise")
            << 1e9 << 2.0 << false << false << fit_status::ran_off;
        QTest::newRow("decays before the first lag")
            << 5.0 << 1e6 << false << false << fit_status::ran_off;
        QTest::newRow("does not decay within the lags")
            << 5.0 << 1e-7 << false << false << fit_status::ran_off;
        QTest::newRow("a triplet the curve lacks")
            << 5.0 << 2.0 << false << true << fit_status::at_bound;
    }
    void runaway_fits_are_not_valid() {
        QFETCH(double, n);
        QFETCH(double, d);
        QFETCH(bool, flow);
        QFETCH(bool, triplet);
        QFETCH(fit_status, status);
        simple_curve c = clean_curve();
        param_values p{};
        for (std::size_t j = 0; j < param_count; ++j) p[j] = neutral_value(param(j));
        p[index(param::N)] = n;
        p[index(param::D)] = d;
        p[index(param::G)] = 0.001;
        // This must come before flow and triplet are set on the request: the curve is made by the
        // plain model, and the fit then looks for a term that is not there.
        c.g = model_curve(c.request, p, c.tau);
        for (std::size_t k = 0; k < c.g.size(); ++k) c.g[k] += 2e-3 * std::sin(3.0 * double(k));
        c.request.model.flow = flow;
        c.request.model.triplet = triplet;
        const curve_fit f = fit_curve(c.request, c.tau, c.g, c.sd);
        QCOMPARE(f.status, status);
        QCOMPARE(f.converged, status == fit_status::ok);
        // Unlike the curves refused outright, these fits did run, so D and chi2 must be finite
        // numbers even where the status says that they are not valid.
        QVERIFY(has_fit_values(f.status));
        QVERIFY(std::isfinite(f.value[index(param::D)]) && std::isfinite(f.chi2));
        QVERIFY(!status_text(f.status).empty());
    }

    void requests_that_no_curve_can_satisfy() {
        const simple_curve c = clean_curve();
        // True only if check throws a fit_error whose text contains word, so a request refused for
        // another reason does not pass. The request is taken by value, and any other exception
        // type escapes and fails the test.
        const auto refused = [&](fit_request r, const char* word) {
            try {
                check(r);
            } catch (const fit_error& e) {
                return std::string(e.what()).find(word) != std::string::npos;
            }
            return false;
        };
        fit_request r = c.request;
        r.params[index(param::D)].lower = 3.0;
        r.params[index(param::D)].upper = 2.0;
        QVERIFY(refused(r, "bounds of D"));
        r = c.request;
        r.params[index(param::F2)].lower = 2.0;  // outside the model: not checked
        check(r);
        // The same lower bound of 2.0 that has just passed must be refused once a second component
        // brings F2 into the model.
        r.model.components = 2;
        QVERIFY(refused(r, "bounds of F2"));
        r = c.request;
        // The order is free, start, lower, upper: G is fixed at 0.5, outside its own bounds of 0
        // to 0.1.
        r.params[index(param::G)] = {false, 0.5, 0.0, 0.1};
        QVERIFY(refused(r, "fixed value of G"));
        r = c.request;
        r.units.d = 0.0;
        QVERIFY(refused(r, "units"));
        // A lag axis with a hole or falling back.
        std::vector<double> tau = c.tau;
        // A bad cell in g or sd gives the curve a status, but a bad lag axis throws.
        tau[3] = NaN;
        QVERIFY_THROWS_EXCEPTION(fit_error, fit_curve(c.request, tau, c.g, c.sd));
        tau = c.tau;
        // Starts again from the good axis, so that the falling step is the sole reason for the
        // exception.
        std::swap(tau[3], tau[4]);
        QVERIFY_THROWS_EXCEPTION(fit_error, fit_curve(c.request, tau, c.g, c.sd));
    }
};

// No application object is created, as nothing here needs an event loop. The class is declared in
// this source file, so the moc output has to be included after it.
QTEST_APPLESS_MAIN(fit_curve_test)
#include "fit_curve_test.moc"
