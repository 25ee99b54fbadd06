// The study's statistics against a reference statistics package on fixed data.
//
// Reference values from scipy.stats 1.10.1 (and statsmodels 0.13.5 for Welch's ANOVA, which scipy
// lacks), computed once with Debian's /usr/bin/python3:
//   import numpy as np, scipy.stats as st, scipy.special as sp
//   import statsmodels.stats.oneway as ow
//   A = [2.1, 3.4, 1.9, 5.6, 4.2, 3.3, 2.8]
//   B = [4.5, 5.1, 6.3, 3.9, 5.8, 7.2, 4.4, 6.0, 5.5]
//   C = [1, 2, 2, 3, 3, 3, 4, 5, 5, 6]
//   D = [2, 3, 4, 4, 5, 5, 6, 6, 7, 8]
//   E = [0.81, 1.22, 0.95, 1.47, 1.03, 0.77, 1.31, 1.12, 0.88, 1.19, 1.41, 0.99]
//   F = [1.15, 1.38, 1.52, 1.09, 1.61, 1.27, 1.44, 1.73, 1.33, 1.21, 1.58, 1.49, 1.36, 1.67, 1.25]
//   S = [12.5, 9.75, 15.0]; S2 = [12.5, 9.75, 15.25]; L = [float(i) for i in range(1, 21)]
//   G = [1.5, 2.5, 3.5, 4.5]
//   summaries: np.mean, np.median, np.std(ddof=1), np.percentile(x, 75) - np.percentile(x, 25)
//   mean CI:   st.t.interval(0.95, n - 1, loc=np.mean(x), scale=st.sem(x))
//   st.ttest_ind(a, b, equal_var=False); df = (va + vb)**2 / (va**2 / (na - 1) + vb**2 / (nb - 1))
//       with va = np.var(a, ddof=1) / na
//   st.mannwhitneyu(a, b, alternative="two-sided", method="auto")
//   Hedges' g: m = na + nb - 2; J = sp.gamma(m / 2) / (np.sqrt(m / 2) * sp.gamma((m - 1) / 2))
//       J * (mean a - mean b) / sqrt(((na - 1) var a + (nb - 1) var b) / m)
//   Cliff's delta: (sum(a_i > b_j) - sum(a_i < b_j)) / (na * nb) over all pairs
//   st.kruskal(*groups); ow.anova_oneway(groups, use_var="unequal", welch_correction=True)
#include "study/statistics.h"

#include <QtTest>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

using namespace velmora;
using doubles = std::vector<double>;
using groups = std::vector<doubles>;

Q_DECLARE_METATYPE(groups)

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const doubles A = {2.1, 3.4, 1.9, 5.6, 4.2, 3.3, 2.8};
const doubles B = {4.5, 5.1, 6.3, 3.9, 5.8, 7.2, 4.4, 6.0, 5.5};
const doubles C = {1, 2, 2, 3, 3, 3, 4, 5, 5, 6};
const doubles D = {2, 3, 4, 4, 5, 5, 6, 6, 7, 8};
const doubles E = {0.81, 1.22, 0.95, 1.47, 1.03, 0.77, 1.31, 1.12, 0.88, 1.19, 1.41, 0.99};
const doubles F = {1.15, 1.38, 1.52, 1.09, 1.61, 1.27, 1.44, 1.73,
                   1.33, 1.21, 1.58, 1.49, 1.36, 1.67, 1.25};
const doubles S = {12.5, 9.75, 15.0};
const doubles S2 = {12.5, 9.75, 15.25};
const doubles G = {1.5, 2.5, 3.5, 4.5};

doubles one_to(int n) {
    doubles v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

// Relative agreement to 1e-9: the two libraries evaluate the distributions differently.
bool near(double actual, double expected, double tol = 1e-9) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::fabs(actual - expected) <= tol * std::max(1.0, std::fabs(expected));
}

#define CHECK_NEAR(actual, expected)                                                         \
    QVERIFY2(near((actual), (expected)),                                                     \
             (QByteArray(#actual " = ") + QByteArray::number((actual), 'g', 17) + ", not " + \
              QByteArray::number((expected), 'g', 17))                                       \
                 .constData())

std::vector<std::span<const double>> spans(const groups& g) { return {g.begin(), g.end()}; }

}  // namespace

class statistics_test : public QObject {
    Q_OBJECT

private slots:
    void summaries_match_reference_data() {
        QTest::addColumn<doubles>("values");
        QTest::addColumn<doubles>("expected");  // mean, median, SD, IQR, min, max
        QTest::addColumn<doubles>("ci");        // low, high of the mean's 95 % interval
        QTest::newRow("odd n") << A << doubles{3.3285714285714287, 3.3, 1.2750350135248387,
                                               1.3499999999999996, 1.9, 5.6}
                               << doubles{2.149360718490438, 4.50778213865242};
        QTest::newRow("quartiles between values")
            << B << doubles{5.4111111111111105, 5.5, 1.04456264106616, 1.5, 3.9, 7.2}
            << doubles{4.60818918791113, 6.214033034311091};
        QTest::newRow("ties") << C << doubles{3.4, 3.0, 1.577621275493231, 2.5, 1, 6}
                              << doubles{2.2714377255982114, 4.528562274401788};
        QTest::newRow("even n") << E << doubles{1.0958333333333334,
                                                1.0750000000000002,
                                                0.2297610748476589,
                                                0.30999999999999994,
                                                0.77,
                                                1.47}
                                << doubles{0.9498501110472011, 1.2418165556194658};
        QTest::newRow("one value")
            << doubles{4.0} << doubles{4, 4, NaN, 0, 4, 4} << doubles{NaN, NaN};
        QTest::newRow("no value") << doubles{} << doubles{NaN, NaN, NaN, NaN, NaN, NaN}
                                  << doubles{NaN, NaN};
        QTest::newRow("no spread")
            << doubles{2, 2, 2} << doubles{2, 2, 0, 0, 2, 2} << doubles{2, 2};
    }
    void summaries_match_reference() {
        QFETCH(doubles, values);
        QFETCH(doubles, expected);
        QFETCH(doubles, ci);
        const study::summary s = study::summarize(values);
        QCOMPARE(s.n, values.size());
        CHECK_NEAR(s.mean, expected[0]);
        CHECK_NEAR(s.median, expected[1]);
        CHECK_NEAR(s.sd, expected[2]);
        CHECK_NEAR(s.iqr, expected[3]);
        CHECK_NEAR(s.min, expected[4]);
        CHECK_NEAR(s.max, expected[5]);
        const study::mean_interval m = study::mean_with_ci(values);
        QCOMPARE(m.n, values.size());
        CHECK_NEAR(m.mean, expected[0]);
        CHECK_NEAR(m.low, ci[0]);
        CHECK_NEAR(m.high, ci[1]);
    }

    void two_samples_match_reference_data() {
        QTest::addColumn<doubles>("a");
        QTest::addColumn<doubles>("b");
        QTest::addColumn<doubles>("welch");  // t, df, p
        QTest::addColumn<doubles>("mwu");    // U of a, p
        QTest::addColumn<bool>("exact");
        QTest::addColumn<doubles>("effect");  // Hedges' g, Cliff's delta
        QTest::newRow("small, unequal sizes, no ties: exact")
            << A << B << doubles{-3.502766524473199, 11.54055091083611, 0.004611755316884767}
            << doubles{6, 0.005244755244755245} << true
            << doubles{-1.7132985240296004, -0.8095238095238095};
        QTest::newRow("3 against 20, no ties: exact")
            << S2 << one_to(20) << doubles{0.9677734062546142, NaN, 0.3740216620496371}
            << doubles{36, 0.634669678147939} << true << doubles{0.33870702027973787, 0.2};
        QTest::newRow("equal sizes with ties: normal approximation")
            << C << D << doubles{-2.0968897359864913, 17.629151923296423, 0.05070769888056546}
            << doubles{25.5, 0.0662901412790087} << false << doubles{-0.8980402133281566, -0.49};
        QTest::newRow("small sample with one tie: normal approximation")
            << S << one_to(20)
            << doubles{0.9525626715469694, 5.847772434685715, 0.37850637528036324}
            << doubles{35.5, 0.6479957739537685} << false
            << doubles{0.32491286749412984, 0.18333333333333332};
        QTest::newRow("both above 8, no ties: normal approximation")
            << E << F << doubles{-3.7287726363874207, 21.55242841527884, 0.0011980700358405834}
            << doubles{28, 0.002691893813139203} << false
            << doubles{-1.4283184447704667, -0.6888888888888889};
        QTest::newRow("identical groups")
            << G << G << doubles{0, 6, 1} << doubles{8, 1} << false << doubles{0, 0};
    }
    void two_samples_match_reference() {
        QFETCH(doubles, a);
        QFETCH(doubles, b);
        QFETCH(doubles, welch);
        QFETCH(doubles, mwu);
        QFETCH(bool, exact);
        QFETCH(doubles, effect);
        const study::test_result t = study::welch_t_test(a, b);
        CHECK_NEAR(t.statistic, welch[0]);
        if (!std::isnan(welch[1])) CHECK_NEAR(t.df, welch[1]);
        CHECK_NEAR(t.p, welch[2]);
        const study::mann_whitney_result u = study::mann_whitney(a, b);
        CHECK_NEAR(u.u, mwu[0]);
        CHECK_NEAR(u.p, mwu[1]);
        QCOMPARE(u.exact, exact);
        CHECK_NEAR(study::hedges_g(a, b), effect[0]);
        CHECK_NEAR(study::cliffs_delta(a, b), effect[1]);

        // Swapping the samples turns every signed figure round and keeps every p.
        const double pairs = static_cast<double>(a.size() * b.size());
        CHECK_NEAR(study::welch_t_test(b, a).statistic, -welch[0]);
        CHECK_NEAR(study::welch_t_test(b, a).p, welch[2]);
        CHECK_NEAR(study::mann_whitney(b, a).u, pairs - mwu[0]);
        CHECK_NEAR(study::mann_whitney(b, a).p, mwu[1]);
        CHECK_NEAR(study::hedges_g(b, a), -effect[0]);
        CHECK_NEAR(study::cliffs_delta(b, a), -effect[1]);
    }

    // The exact null distribution stays exact where its counts run into the 10^13s.
    // a = [3.5 + 19 i for i in range(8)], a2 = [0.5 + i for i in range(8)], b = range(200):
    // st.mannwhitneyu(a, b, method="auto") and the same for a2.
    void exact_p_holds_for_a_long_second_sample() {
        doubles a, a2, b;
        for (int i = 0; i < 8; ++i) a.push_back(3.5 + 19 * i);
        for (int i = 0; i < 8; ++i) a2.push_back(0.5 + i);
        for (int i = 0; i < 200; ++i) b.push_back(i);
        const study::mann_whitney_result middle = study::mann_whitney(a, b);
        QVERIFY(middle.exact);
        CHECK_NEAR(middle.u, 564.0);
        CHECK_NEAR(middle.p, 0.16114601620700622);
        const study::mann_whitney_result far = study::mann_whitney(a2, b);
        CHECK_NEAR(far.u, 36.0);
        QVERIFY(near(far.p, 1.0689198660296924e-09, 1e-7));
    }

    // Eight values against a thousand and more: the upper tail of the exact distribution is a
    // difference of counts near 10^16, where doubles hold no units; its lower tail is a sum of
    // small whole numbers. b = range(nb); st.mannwhitneyu(a, b, method="exact") with
    // a = [0.5 + i for i in range(8)] (U = 36), a = [nb - 7.5 + i ...] (U = 8 nb - 28) and
    // a = [-1 - i ...] (U = 0, p = 2 / comb(nb + 8, 8)).
    void exact_p_holds_against_a_thousand_values_data() {
        QTest::addColumn<int>("nb");
        QTest::addColumn<double>("first");  // a = first + i
        QTest::addColumn<double>("u");
        QTest::addColumn<double>("p");
        QTest::newRow("1000, low U") << 1000 << 0.5 << 36.0 << 3.1527029464702076e-15;
        QTest::newRow("1000, high U") << 1000 << 992.5 << 7972.0 << 8.293106331739027e-16;
        QTest::newRow("1000, U = 0") << 1000 << -8.0 << 0.0 << 7.779649466922164e-20;
        QTest::newRow("1500, low U") << 1500 << 0.5 << 36.0 << 1.2449159615262847e-16;
        QTest::newRow("1500, high U") << 1500 << 1492.5 << 11972.0 << 3.274720333095668e-17;
        QTest::newRow("1500, U = 0") << 1500 << -8.0 << 0.0 << 3.071970293710758e-21;
    }
    void exact_p_holds_against_a_thousand_values() {
        QFETCH(int, nb);
        QFETCH(double, first);
        QFETCH(double, u);
        QFETCH(double, p);
        doubles a, b;
        for (int i = 0; i < 8; ++i) a.push_back(first + i);
        for (int i = 0; i < nb; ++i) b.push_back(i);
        const study::mann_whitney_result r = study::mann_whitney(a, b);
        QVERIFY(r.exact);
        CHECK_NEAR(r.u, u);
        QVERIFY2(near(r.p, p, 1e-9 * p),
                 (QByteArray::number(r.p, 'g', 17) + ", not " + QByteArray::number(p, 'g', 17))
                     .constData());
    }

    void several_groups_match_reference_data() {
        QTest::addColumn<groups>("samples");
        QTest::addColumn<doubles>("kruskal");  // H, p (df is groups - 1)
        QTest::addColumn<doubles>("anova");    // F, df1, df2, p
        QTest::newRow("3 groups") << groups{A, B, E}
                                  << doubles{22.30260380014073, 1.4356584080121756e-05}
                                  << doubles{77.86933898646022, 2, 9.608334202839242,
                                             1.156801669206415e-06};
        QTest::newRow("4 groups with ties")
            << groups{C, D, {3, 5, 5, 7, 9}, {1, 4, 6, 6, 8, 10}}
            << doubles{6.145336894001644, 0.10474943679887497}
            << doubles{2.454801152180999, 3, 11.155955701439762, 0.11715276352383935};
        // Two groups: Welch's ANOVA is Welch's t squared.
        QTest::newRow("2 groups") << groups{A, B}
                                  << doubles{7.285714285714285, 0.0069505089430837285}
                                  << doubles{12.269373324970054, 1, 11.54055091083611,
                                             0.004611755316884766};
    }
    void several_groups_match_reference() {
        QFETCH(groups, samples);
        QFETCH(doubles, kruskal);
        QFETCH(doubles, anova);
        const auto g = spans(samples);
        const study::test_result h = study::kruskal_wallis(g);
        CHECK_NEAR(h.statistic, kruskal[0]);
        QCOMPARE(h.df, double(samples.size() - 1));
        CHECK_NEAR(h.p, kruskal[1]);
        const study::anova_result w = study::welch_anova(g);
        CHECK_NEAR(w.f, anova[0]);
        CHECK_NEAR(w.df1, anova[1]);
        CHECK_NEAR(w.df2, anova[2]);
        CHECK_NEAR(w.p, anova[3]);
    }

    // The pairs after a test over several groups, against scipy 1.10.1 and statsmodels 0.13.5:
    //   Games-Howell, for i < j: va = var(g_i, ddof=1) / n_i, vb likewise for g_j;
    //       t = (mean g_j - mean g_i) / sqrt(va + vb); df = Welch-Satterthwaite;
    //       p = st.studentized_range.sf(sqrt(2) * abs(t), k, df)
    //   Dunn: r = st.rankdata(all values); T = sum(t^3 - t) over np.unique counts;
    //       z = (mean r_j - mean r_i) / sqrt((N (N + 1) / 12 - T / (12 (N - 1))) (1/n_i + 1/n_j));
    //       p = 2 st.norm.sf(abs(z)); multipletests(p, method="holm")
    void pairs_match_reference_data() {
        QTest::addColumn<groups>("samples");
        QTest::addColumn<groups>("games_howell");  // per pair: difference, t, df, p
        QTest::addColumn<groups>("dunn");          // per pair: difference, z, p, Holm p
        QTest::newRow("3 groups") << groups{A, B, E}
                                  << groups{{2.082539682539682, 3.502766524473199,
                                             11.54055091083611, 0.011835794270465771},
                                            {-2.232738095238095, -4.589759852032128,
                                             6.228237689933647, 0.00814261994166865},
                                            {-4.315277777777777, -12.174625198486188,
                                             8.582898786133692, 2.7734690222214198e-06}}
                                  << groups{{6.4761904761904745, 1.5622211221922149,
                                             0.11823590633805438, 0.11823590633805438},
                                            {-10.357142857142858, -2.6473747205200384,
                                             0.008111941021865084, 0.016223882043730167},
                                            {-16.833333333333332, -4.640715686512169,
                                             3.4720456181622225e-06, 1.0416136854486668e-05}};
        QTest::newRow("4 groups with ties")
            << groups{C, D, {3, 5, 5, 7, 9}, {1, 4, 6, 6, 8, 10}}
            << groups{{1.6, 2.0968897359864913, 17.629151923296423, 0.19245583524490084},
                      {2.4, 2.1139927902529325, 5.991118991269383, 0.24953362007116286},
                      {2.433333333333333, 1.776266132535843, 6.560692403831879,
                       0.36144507745157606},
                      {0.7999999999999998, 0.682656148786289, 6.670462484281124, 0.900370681513539},
                      {0.833333333333333, 0.5950694486572237, 7.0922264339946945,
                       0.9304453012504775},
                      {0.033333333333333215, 0.020408163265306048, 8.892606310034878,
                       0.9999966984047773}}
            << groups{
                   {6.9, 1.7129095603310347, 0.0867291791792356, 0.3469167167169424},
                   {9.499999999999998, 1.9255877673569113, 0.05415586733990993, 0.2707793366995497},
                   {9.516666666666667, 2.0459773999126103, 0.04075859427436504,
                    0.24455156564619024},
                   {2.599999999999998, 0.527002967908207, 0.5981915274563308, 1.0},
                   {2.616666666666667, 0.5625542062807002, 0.5737384823904046, 1.0},
                   {0.016666666666669272, 0.003055718720201932, 0.9975618930052654, 1.0}};
    }
    void pairs_match_reference() {
        QFETCH(groups, samples);
        QFETCH(groups, games_howell);
        QFETCH(groups, dunn);
        const auto g = spans(samples);
        const std::vector<study::pair_test> gh = study::games_howell(g);
        const std::vector<study::pair_test> dh = study::dunn_holm(g);
        QCOMPARE(gh.size(), games_howell.size());
        QCOMPARE(dh.size(), dunn.size());
        std::size_t k = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            for (std::size_t j = i + 1; j < samples.size(); ++j, ++k) {
                QCOMPARE(gh[k].first, i);
                QCOMPARE(gh[k].second, j);
                QCOMPARE(dh[k].first, i);
                QCOMPARE(dh[k].second, j);
            }
        }
        for (std::size_t i = 0; i < gh.size(); ++i) {
            CHECK_NEAR(gh[i].difference, games_howell[i][0]);
            CHECK_NEAR(gh[i].statistic, games_howell[i][1]);
            CHECK_NEAR(gh[i].df, games_howell[i][2]);
            // Both libraries integrate numerically.
            QVERIFY2(near(gh[i].p, games_howell[i][3], 1e-7 * games_howell[i][3]),
                     QByteArray::number(gh[i].p, 'g', 17).constData());
            QCOMPARE(gh[i].p_adjusted, gh[i].p);
            CHECK_NEAR(dh[i].difference, dunn[i][0]);
            CHECK_NEAR(dh[i].statistic, dunn[i][1]);
            QVERIFY(std::isnan(dh[i].df));
            CHECK_NEAR(dh[i].p, dunn[i][2]);
            CHECK_NEAR(dh[i].p_adjusted, dunn[i][3]);
        }
    }

    // st.studentized_range.sf(q, k, df): near the centre, in far tails, at a fractional and
    // at a large df.
    void studentized_range_matches_reference_data() {
        QTest::addColumn<double>("q");
        QTest::addColumn<int>("k");
        QTest::addColumn<double>("df");
        QTest::addColumn<double>("sf");
        QTest::newRow("3 groups, df 10") << 3.5 << 3 << 10.0 << 0.07710331083841038;
        QTest::newRow("2 groups, small q") << 0.5 << 2 << 5.0 << 0.7380926018939141;
        QTest::newRow("5 groups, df 20") << 6.0 << 5 << 20.0 << 0.003263074385974507;
        QTest::newRow("df 4, far out") << 12.0 << 3 << 4.0 << 0.0023458104695571746;
        QTest::newRow("df 1000") << 4.0 << 4 << 1000.0 << 0.024600726006601237;
        QTest::newRow("10 groups") << 9.0 << 10 << 30.0 << 2.0129094397747238e-05;
        QTest::newRow("df 2.5") << 2.0 << 3 << 2.5 << 0.454658925974024;
        QTest::newRow("far tail") << 20.0 << 3 << 10.0 << 1.6835389837766002e-07;
        QTest::newRow("df 2, far out") << 100.0 << 3 << 2.0 << 0.00036526428897887264;
        QTest::newRow("df 1.5, far out") << 50.0 << 3 << 1.5 << 0.006015508742621245;
        QTest::newRow("df 3, far out") << 30.0 << 4 << 3.0 << 0.0007023537458692442;
        // scipy takes the infinite df's formula above 1e5.
        QTest::newRow("df 99999") << 3.0 << 6 << 99999.0 << 0.2761084242486542;
    }
    void studentized_range_matches_reference() {
        QFETCH(double, q);
        QFETCH(int, k);
        QFETCH(double, df);
        QFETCH(double, sf);
        const double p = study::studentized_range_sf(q, static_cast<std::size_t>(k), df);
        QVERIFY2(near(p, sf, 1e-7 * sf),
                 (QByteArray::number(p, 'g', 17) + ", not " + QByteArray::number(sf, 'g', 17))
                     .constData());
        QCOMPARE(study::studentized_range_sf(0.0, 3, 10.0), 1.0);
        // Two groups whose cells hardly vary give a t of 10^13 and more: no p to integrate.
        QVERIFY(study::studentized_range_sf(1e14, 3, 10.0) < 1e-100);
        QVERIFY(std::isnan(study::studentized_range_sf(1.0, 1, 10.0)));
        QVERIFY(std::isnan(study::studentized_range_sf(1.0, 3, 0.0)));
    }

    // multipletests(p, method="holm")[1]
    void holm_matches_reference() {
        const doubles four = study::holm_adjusted(doubles{0.01, 0.04, 0.03, 0.005});
        const doubles expected{0.03, 0.06, 0.06, 0.02};
        for (std::size_t i = 0; i < 4; ++i) CHECK_NEAR(four[i], expected[i]);
        const doubles capped = study::holm_adjusted(doubles{0.5, 0.01, 0.6});
        CHECK_NEAR(capped[0], 1.0);
        CHECK_NEAR(capped[1], 0.03);
        CHECK_NEAR(capped[2], 1.0);
        // A pair without p is no member of the family.
        const doubles gap = study::holm_adjusted(doubles{0.01, NaN, 0.02});
        CHECK_NEAR(gap[0], 0.02);
        QVERIFY(std::isnan(gap[1]));
        CHECK_NEAR(gap[2], 0.02);
    }

    // What cannot be tested is NaN, never an exception or a made-up number. scipy gives p = 0
    // for two different constant samples in ttest_ind and p = 1 for all-equal samples in
    // mannwhitneyu, and raises in kruskal; here all of them are missing.
    void degenerate_samples_give_nan_data() {
        QTest::addColumn<doubles>("a");
        QTest::addColumn<doubles>("b");
        QTest::addColumn<bool>("ranks_say_nothing");  // the rank tests have no p either
        QTest::newRow("one value each") << doubles{1} << doubles{2} << false;
        QTest::newRow("one sample empty") << doubles{} << doubles{1, 2, 3} << true;
        QTest::newRow("both constant, different") << doubles{2, 2, 2} << doubles{3, 3, 3} << false;
        QTest::newRow("every value the same") << doubles{2, 2, 2} << doubles{2, 2} << true;
    }
    void degenerate_samples_give_nan() {
        QFETCH(doubles, a);
        QFETCH(doubles, b);
        QFETCH(bool, ranks_say_nothing);
        const groups both{a, b};
        QVERIFY(std::isnan(study::welch_t_test(a, b).p));
        QVERIFY(std::isnan(study::welch_anova(spans(both)).p));
        QVERIFY(std::isnan(study::hedges_g(a, b)));
        QCOMPARE(std::isnan(study::mann_whitney(a, b).p), ranks_say_nothing);
        QCOMPARE(std::isnan(study::kruskal_wallis(spans(both)).p), ranks_say_nothing);
        QCOMPARE(std::isnan(study::cliffs_delta(a, b)), a.empty() || b.empty());
    }

    void too_few_groups_give_nan() {
        const groups one{A};
        QVERIFY(std::isnan(study::kruskal_wallis(spans(one)).p));
        QVERIFY(std::isnan(study::welch_anova(spans(one)).p));
        const groups with_empty{A, B, {}};
        QVERIFY(std::isnan(study::kruskal_wallis(spans(with_empty)).p));
        QVERIFY(std::isnan(study::welch_anova(spans(with_empty)).p));
        // One group without spread gives Welch's ANOVA an infinite weight; the ranks still work.
        const groups flat_one{A, B, {4, 4, 4}};
        QVERIFY(std::isnan(study::welch_anova(spans(flat_one)).p));
        QVERIFY(study::kruskal_wallis(spans(flat_one)).p > 0.0);
    }

    void ecdf_steps_once_per_distinct_value() {
        // u = np.unique(C); np.searchsorted(np.sort(C), u, side="right") / len(C)
        const study::ecdf_steps e = study::ecdf(doubles{5, 3, 1, 2, 6, 3, 2, 4, 5, 3});
        QCOMPARE(e.x, (doubles{1, 2, 3, 4, 5, 6}));
        QCOMPARE(e.fraction, (doubles{0.1, 0.3, 0.6, 0.7, 0.9, 1.0}));
        QVERIFY(study::ecdf(doubles{}).x.empty());
    }

    // The mean of the samples' distribution functions, each sample weighing the same:
    // w = [[1, 2, 2, 5], [2, 3], [0.5, 1, 4, 6, 7, 8]]; x = np.unique(np.concatenate(w));
    // np.mean([np.searchsorted(np.sort(v), x, side="right") / len(v) for v in w], axis=0)
    void pooled_ecdf_weighs_each_sample_the_same() {
        const groups w{{1, 2, 2, 5}, {2, 3}, {}, {0.5, 1, 4, 6, 7, 8}};
        const study::ecdf_steps e = study::pooled_ecdf(spans(w));
        QCOMPARE(e.x, (doubles{0.5, 1, 2, 3, 4, 5, 6, 7, 8}));
        const doubles expected{0.05555555555555555,
                               0.19444444444444442,
                               0.5277777777777778,
                               0.6944444444444445,
                               0.75,
                               0.8333333333333334,
                               0.8888888888888888,
                               0.9444444444444445,
                               1.0};
        QCOMPARE(e.fraction.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) CHECK_NEAR(e.fraction[i], expected[i]);
        QCOMPARE(e.fraction.back(), 1.0);
        // One sample: its own distribution function.
        const groups one{C};
        const study::ecdf_steps alone = study::pooled_ecdf(spans(one));
        QCOMPARE(alone.x, study::ecdf(C).x);
        for (std::size_t i = 0; i < alone.x.size(); ++i)
            CHECK_NEAR(alone.fraction[i], study::ecdf(C).fraction[i]);
        QVERIFY(study::pooled_ecdf({}).x.empty());
    }
};

QTEST_APPLESS_MAIN(statistics_test)
#include "statistics_test.moc"
