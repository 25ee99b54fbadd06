// The fit sets of a loaded export without a window: the pixels a run takes, a set added and
// renamed in the model, what a fit report draws of it, and the comparison of sets.
#include "fitview/fit_sets.h"

#include <QtTest>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "batch/export_fit.h"
#include "fit/map_fit.h"
#include "fitview/fit_compare.h"
#include "fitview/fit_form.h"
#include "model/export_source.h"

using namespace velmora;
using fcs::pixel_coord;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::vector<pixel_coord> px{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};

// Five pixels; the export's own fit is valid but for the last, and its D is 0 at (0, 1).
std::shared_ptr<const model::export_model> five_pixels() {
    model::export_source src;
    src.path = "five.xlsx";
    src.lag_axis = {0.0, 1e-5, 1e-4, 1e-3};
    std::vector<double> sd(20, 0.25);
    sd[1 * 4 + 2] = 0.0;  // (1, 0) at the third lag
    src.curves = {{"CF", px, 4, std::vector<double>(20, 0.5)},
                  {"CF - Standard Deviation", px, 4, sd}};
    src.tables = {{"CF - Fit Parameters",
                   px,
                   {"N", "D"},
                   {{1, 2, 3, 4, 5}, {1e-12, 2e-12 * (1 + 0.5e-4), 3e-12 * (1 + 2e-4), 0, 5e-12}},
                   {true, true, true, true, false}}};
    return model::make_export(src);
}

// A fit set of the five pixels with N and D free, the rest of one component's model fixed.
fit::fit_set hand_set(std::vector<double> n, std::vector<double> d, std::vector<double> aicc,
                      std::vector<double> chi2r, std::vector<bool> valid) {
    fit::fit_set s;
    s.pixels = px.size();
    s.weighted = true;
    s.request.model.optics = {0.24, 0.4};
    s.request.units = {1e12, 1e6};
    s.request.params[fit::index(fit::param::G)] = {false, 0.0};
    s.value[fit::index(fit::param::N)] = n;
    s.error[fit::index(fit::param::N)] = std::vector<double>(px.size(), 0.1);
    s.value[fit::index(fit::param::D)] = d;
    s.error[fit::index(fit::param::D)] = std::vector<double>(px.size(), 1e-14);
    s.aicc = aicc;
    s.bic = aicc;
    s.chi2 = chi2r;
    s.reduced_chi2 = chi2r;
    s.dof.assign(px.size(), 1);
    s.iterations.assign(px.size(), 3);
    for (bool v : valid) s.status.push_back(v ? fit::fit_status::ok : fit::fit_status::failed);
    return s;
}

batch::export_fit as_export_fit(fit::fit_set s) {
    batch::export_fit f;
    f.set = std::move(s);
    batch::table_of(f.set, f.columns, f.values);
    return f;
}

fit::fit_set first_set() {
    return hand_set({1, 2, 3, 4, 9}, {1e-12, 2e-12, 3e-12, 4e-12, 100}, {10, 20, 30, 40, 50},
                    {1.0, 1.1, 0.9, 1.2, nan}, {true, true, true, true, false});
}
fit::fit_set second_set() {
    return hand_set({2, 2, 2, 2, 2}, {1e-12, 1e-12, 1e-12, 1e-12, 1e-12}, {12, 18, 30, 1, 1},
                    {2, 2, 2, 2, 2}, {true, true, true, false, true});
}

// Equal, NaN where the other is NaN.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](double x, double y) {
        return x == y || (std::isnan(x) && std::isnan(y));
    });
}

bool close(double a, double b) { return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b)); }

}  // namespace

class fit_sets_test : public QObject {
    Q_OBJECT

private slots:
    void chosen_pixels_follow_the_choice_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<std::vector<std::uint32_t>>("expected");
        using v = std::vector<std::uint32_t>;
        QTest::newRow("all") << int(fitview::pixel_choice::all) << false << v{0, 1, 2, 3, 4};
        QTest::newRow("valid") << int(fitview::pixel_choice::valid) << false << v{0, 1, 2, 3};
        QTest::newRow("passing, a filter in use")
            << int(fitview::pixel_choice::passing) << true << v{1, 3};
        QTest::newRow("passing, no filter: the valid")
            << int(fitview::pixel_choice::passing) << false << v{0, 1, 2, 3};
        QTest::newRow("picked") << int(fitview::pixel_choice::picked) << false << v{2, 4};
    }
    void chosen_pixels_follow_the_choice() {
        QFETCH(int, choice);
        QFETCH(bool, filtered);
        QFETCH(std::vector<std::uint32_t>, expected);
        const auto m = five_pixels();
        fitview::fit_form form;
        form.pixels = static_cast<fitview::pixel_choice>(choice);
        const fcs::valid_pixels passing{{1, 0}, {0, 1}};
        const std::vector<pixel_coord> picked{{1, 1}, {2, 0}, {7, 7}};
        QCOMPARE(fitview::chosen_pixels(*m, form, filtered ? &passing : nullptr, picked), expected);
    }

    void no_pixel_chosen_is_refused() {
        const auto m = five_pixels();
        fitview::fit_form form;
        form.pixels = fitview::pixel_choice::picked;
        try {
            (void)fitview::chosen_pixels(*m, form, nullptr, {});
            QFAIL("no error");
        } catch (const fit::fit_error& e) {
            QVERIFY2(QString(e.what()).contains("five.xlsx") &&
                         QString(e.what()).contains("Picked pixels"),
                     e.what());
        }
    }

    // The export's own fit as starts: its columns where its fit is valid, NaN elsewhere.
    void export_fit_as_starts() {
        const auto m = five_pixels();
        const std::vector<double> starts = fitview::export_starts(*m, fcs::group::cf);
        QCOMPARE(starts.size(), px.size() * fit::param_count);
        const auto at = [&](std::size_t i, fit::param p) {
            return starts[i * fit::param_count + fit::index(p)];
        };
        QCOMPARE(at(1, fit::param::N), 2.0);
        QCOMPARE(at(0, fit::param::D), 1e-12);
        QVERIFY(std::isnan(at(4, fit::param::N)));  // not a valid fit
        QVERIFY(std::isnan(at(1, fit::param::G)));  // no such column
        QVERIFY(std::ranges::all_of(fitview::export_starts(*m, fcs::group::acf1),
                                    [](double v) { return std::isnan(v); }));
    }

    // Settings the optics need and the export lacks are offered to type: only those, and a value
    // they could not hold leaves them missing.
    void typed_settings_complete_the_optics_data() {
        QTest::addColumn<std::vector<fitview::typed_setting>>("typed");
        QTest::addColumn<double>("w");  // NaN: still missing
        using fcs::quantity;
        using v = std::vector<fitview::typed_setting>;
        const double still_missing = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("nothing typed") << v{} << still_missing;
        QTest::newRow("NA") << v{{quantity::na, 1.0}} << 0.8 * 0.515;
        QTest::newRow("NA of 0") << v{{quantity::na, 0.0}} << still_missing;
        QTest::newRow("a wavelength the settings hold is theirs")
            << v{{quantity::lambda1, 600.0}, {quantity::na, 1.25}} << 0.8 * 0.515 / 1.25;
    }
    void typed_settings_complete_the_optics() {
        QFETCH(std::vector<fitview::typed_setting>, typed);
        QFETCH(double, w);
        model::export_source src;
        src.path = "no_na.xlsx";
        src.settings = {{"Pixel size", "24"},
                        {"Magnification", "100"},
                        {"Binning", "1 x 1"},
                        {"Emission wavelength 1", "515"},
                        {"Lateral PSF (xy) 1", "0.8"}};
        src.tables = {{"CF - Fit Parameters", px, {"N"}, {{1, 2, 3, 4, 5}}, {}}};
        src.tables[0].valid.assign(px.size(), true);
        const auto m = model::make_export(src);
        const fitview::optics_start o = fitview::optics_of(*m, fcs::group::cf, typed);
        QCOMPARE(o.lacking, std::vector<fcs::quantity>{fcs::quantity::na});
        QVERIFY(o.a && close(*o.a, 0.24));
        if (std::isnan(w)) {
            QVERIFY(!o.w);
            QVERIFY2(QString::fromStdString(o.missing).contains("NA"), o.missing.c_str());
        } else {
            QVERIFY(o.w && close(*o.w, w));
            QVERIFY(o.missing.empty());
        }
    }

    // A renamed set is offered under its new name; the old name keeps its values, so that a
    // view showing it goes on; the numbers go on from the highest taken.
    void rename_adds_the_new_name_and_keeps_the_old() {
        const auto m = five_pixels();
        fitview::fit_sets sets(m);
        QVERIFY(sets.belong_to(m.get()));
        QCOMPARE(sets.add(as_export_fit(first_set()), fcs::group::cf, 5).table,
                 std::string("Fit 1"));
        const std::vector<double> d = *m->param("Fit 1: D");
        sets.rename(0, "one species");
        QCOMPARE(sets.entries()[0].table, std::string("one species"));
        QVERIFY(same_values(*m->param("one species: D"), d));
        QVERIFY(same_values(*m->param("Fit 1: D"), d));
        QCOMPARE(m->table_valid("one species"), m->table_valid("Fit 1"));
        for (const char* taken : {"", "  ", "CF - Fit Parameters", "Fit 1"}) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sets.rename(0, taken));
            QCOMPARE(sets.entries()[0].table, std::string("one species"));
        }
        QCOMPARE(sets.add(as_export_fit(second_set()), fcs::group::cf, 5).table,
                 std::string("Fit 2"));
        QCOMPARE(*sets.shown, std::size_t(1));
    }

    // The report draws the set's own model curve, the measured curve less it over the SD, and
    // each parameter: a free one with its error, a fixed one as fixed.
    void report_of_a_pixel() {
        const auto m = five_pixels();
        fitview::fit_sets sets(m);
        const fitview::fit_entry& e = sets.add(as_export_fit(first_set()), fcs::group::cf, 5);
        QVERIFY(!fitview::report_of(*m, e, {1, 1}));  // not valid in the set
        QVERIFY(!fitview::report_of(*m, e, {9, 9}));  // not in the export
        const auto r = fitview::report_of(*m, e, {1, 0});
        QVERIFY(r);
        QCOMPARE(r->name, std::string("Fit 1"));
        fit::param_values v{};
        for (std::size_t j = 0; j < fit::param_count; ++j)
            v[j] = e.set->value_at(static_cast<fit::param>(j), 1);
        const std::vector<double> expected = fit::model_curve(e.set->request, v, m->lag_axis());
        QCOMPARE(r->fit, expected);
        // In units of the SD, as the set is weighted; none where the SD is 0.
        for (std::size_t k : {0, 1, 3}) QVERIFY(close(r->residuals[k], (0.5 - expected[k]) / 0.25));
        QVERIFY(std::isnan(r->residuals[2]));
        QCOMPARE(r->lines[0], (std::pair<std::string, std::string>{"N", "2 \u00b1 0.1"}));
        QCOMPARE(r->lines[1], (std::pair<std::string, std::string>{"D", "2e-12 \u00b1 1e-14"}));
        QCOMPARE(r->lines[2], (std::pair<std::string, std::string>{"G", "0 (fixed)"}));
        QCOMPARE(r->lines.back(), (std::pair<std::string, std::string>{"AICc", "20"}));

        // Where the set has no valid fit the report has no curve, only why.
        const auto why = fitview::reason_of(*m, e, {1, 1});
        QVERIFY(why && why->fit.empty());
        QCOMPARE(
            why->lines,
            (std::vector<std::pair<std::string, std::string>>{
                {"", "no valid fit: " + std::string(fit::status_text(fit::fit_status::failed))}}));
        QVERIFY(!fitview::reason_of(*m, e, {1, 0}) && !fitview::reason_of(*m, e, {9, 9}));
    }

    // Two sets of five pixels, both valid at the first three: the preferred set and Akaike
    // weights per pixel, the medians over each set's own valid pixels, the share preferring each,
    // and against the export the median ratio and the share agreeing to 1e-4.
    void comparison_numbers() {
        const auto m = five_pixels();
        fitview::fit_sets sets(m);
        sets.add(as_export_fit(first_set()), fcs::group::cf, 5);
        sets.add(as_export_fit(second_set()), fcs::group::cf, 5);
        const std::vector<std::string> tables{"Fit 1", "Fit 2"};
        const fitview::fit_comparison c = fitview::compare_fits(*m, tables, fcs::group::cf);

        // A tie goes to the first.
        QCOMPARE(c.preferred, (std::vector<std::int32_t>{0, 1, 0, -1, -1}));
        QCOMPARE(c.compared, std::size_t(3));
        const double w2 = 1.0 / (1.0 + std::exp(-1.0));  // AICc 2 above the other
        const double expected_first[] = {w2, 1.0 - w2, 0.5};
        for (std::size_t i = 0; i < 3; ++i) {
            QVERIFY(close(c.weights[0][i], expected_first[i]));
            QVERIFY(close(c.weights[0][i] + c.weights[1][i], 1.0));
        }
        QVERIFY(std::isnan(c.weights[0][3]) && std::isnan(c.weights[1][4]));
        // The same weights as the choice between two fits gives.
        const fit::model_choice choice = fit::choose_model(first_set(), second_set());
        for (std::size_t i = 0; i < 5; ++i) {
            QCOMPARE(std::isnan(choice.weight_first[i]), std::isnan(c.weights[0][i]));
            if (!std::isnan(c.weights[0][i]))
                QVERIFY(close(c.weights[0][i], choice.weight_first[i]));
        }

        const fitview::set_comparison& one = c.sets[0];
        QCOMPARE(one.valid, std::size_t(4));
        QVERIFY(close(one.preferring, 2.0 / 3.0));
        QVERIFY(close(c.sets[1].preferring, 1.0 / 3.0));
        QCOMPARE(one.medians.size(), std::size_t(3));
        QCOMPARE(one.medians[0].param, std::string("N"));
        QVERIFY(close(one.medians[0].median, 2.5));
        QCOMPARE(one.medians[1].param, std::string("D"));
        QVERIFY(close(one.medians[1].median, 2.5e-12));
        QCOMPARE(one.medians[2].param, std::string("reduced Chi2"));
        QVERIFY(close(one.medians[2].median, 1.05));

        // N is the export's at the four pixels both fit; D leaves out the export's 0, and of the
        // three left one lies 2e-4 off.
        QCOMPARE(one.versus_export.size(), std::size_t(2));
        const fitview::export_agreement& n = one.versus_export[0];
        QCOMPARE(n.pixels, std::size_t(4));
        QVERIFY(close(n.median_ratio, 1.0) && close(n.agreeing, 1.0));
        const fitview::export_agreement& d = one.versus_export[1];
        QCOMPARE(d.param, std::string("D"));
        QCOMPARE(d.pixels, std::size_t(3));
        QVERIFY(close(d.median_ratio, 1.0 / (1.0 + 0.5e-4)));
        QVERIFY(close(d.agreeing, 2.0 / 3.0));

        // As a table, the preferred set counted from 1 and valid where every set is.
        QCOMPARE(fitview::add_choice_table(*m, c), std::string("Choice 1"));
        const std::vector<double>& preferred = *m->param("Choice 1: preferred");
        QCOMPARE(preferred[0], 1.0);
        QCOMPARE(preferred[1], 2.0);
        QVERIFY(std::isnan(preferred[3]));
        QCOMPARE(m->table_valid("Choice 1").size(), std::size_t(3));
        QVERIFY(close((*m->param("Choice 1: weight Fit 2"))[1], w2));
        QCOMPARE(fitview::add_choice_table(*m, c), std::string("Choice 2"));
    }

    // BIC chooses apart from AICc: here it prefers the second set where AICc prefers the first,
    // and a BIC that is not a number leaves the pixel unchosen by BIC alone.
    void comparison_by_bic() {
        const auto m = five_pixels();
        fitview::fit_sets sets(m);
        sets.add(as_export_fit(first_set()), fcs::group::cf, 5);
        fit::fit_set second = second_set();
        second.bic = {5, 25, std::numeric_limits<double>::quiet_NaN(), 1, 1};
        sets.add(as_export_fit(std::move(second)), fcs::group::cf, 5);
        const std::vector<std::string> tables{"Fit 1", "Fit 2"};
        const fitview::fit_comparison c = fitview::compare_fits(*m, tables, fcs::group::cf);
        QCOMPARE(c.preferred, (std::vector<std::int32_t>{0, 1, 0, -1, -1}));
        QCOMPARE(c.preferred_bic, (std::vector<std::int32_t>{1, 0, -1, -1, -1}));
        QVERIFY(close(c.sets[0].preferring_bic, 0.5) && close(c.sets[1].preferring_bic, 0.5));
        fitview::add_choice_table(*m, c);
        const std::vector<double>& by_bic = *m->param("Choice 1: preferred BIC");
        QCOMPARE(by_bic[0], 2.0);
        QCOMPARE(by_bic[1], 1.0);
        QVERIFY(std::isnan(by_bic[2]) && std::isnan(by_bic[3]));
    }

    // Only the sets of the chosen set's group and weights compare with it.
    void comparable_sets() {
        const auto m = five_pixels();
        fitview::fit_sets sets(m);
        fit::fit_set unweighted = first_set();
        unweighted.weighted = false;
        sets.add(as_export_fit(first_set()), fcs::group::cf, 5);
        sets.add(as_export_fit(std::move(unweighted)), fcs::group::cf, 5);
        sets.add(as_export_fit(second_set()), fcs::group::cf, 5);
        sets.add(as_export_fit(second_set()), fcs::group::acf1, 5);
        struct case_ {
            std::size_t chosen;
            std::vector<std::string> tables, left_out;
        };
        const case_ cases[] = {{0, {"Fit 1", "Fit 3"}, {"Fit 2"}},
                               {1, {"Fit 2"}, {"Fit 1", "Fit 3"}},
                               {3, {"Fit 4"}, {}}};
        for (const case_& k : cases) {
            std::vector<std::string> left_out;
            QCOMPARE(fitview::comparable_tables(sets, k.chosen, &left_out), k.tables);
            QCOMPARE(left_out, k.left_out);
        }
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, fitview::comparable_tables(sets, 4));
    }

    void comparison_refuses_what_it_cannot_compare() {
        const auto m = five_pixels();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 fitview::compare_fits(*m, {}, fcs::group::cf));
        // The export's own table has no AICc.
        const std::vector<std::string> own{"CF - Fit Parameters"};
        QVERIFY_THROWS_EXCEPTION(std::exception, fitview::compare_fits(*m, own, fcs::group::cf));
    }
};

QTEST_MAIN(fit_sets_test)
#include "fit_sets_test.moc"
