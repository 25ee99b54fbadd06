// The names an export offers beyond its CF header, as the model gives them to every command: the
// channels' own fit parameters, the derived ones with the observation area of the right channel,
// q across three tables in their own pixel orders, and what a name lacks when it cannot be
// computed. Then the same names through the grid, the samples and the filter.
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/load_notice.h"
#include "fcs/pixel_filter.h"
#include "further_figures/sheet_figures.h"
#include "maps/grid.h"
#include "model/export_model.h"
#include "param_views/param_samples.h"
#include "shell/number_format.h"
#include "support/memory_workbook.h"
#include "workbook/cell_text.h"

using namespace velmora;
using namespace velmora::test;
using fcs::pixel_coord;
using model::export_model;

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// Aeff of a square pixel of side a under a Gaussian PSF of 1/e2 radius w, written out plainly
// rather than through the program's own formula.
double area(double a, double w) {
    const double pi = 3.14159265358979323846;
    const double d = std::erf(a / w) + w / (a * std::sqrt(pi)) * (std::exp(-(a / w) * (a / w)) - 1);
    return a * a / (d * d);
}

struct optics_values {
    double pixel = 24.0, magnification = 100.0, na = 1.49, binning = 2.0;
    double lambda1 = 515.0, sigma1 = 0.8, lambda2 = 515.0, sigma2 = 0.8;
    double side() const { return pixel / magnification * binning; }
    double w1() const { return sigma1 * lambda1 / 1000.0 / na; }
    double w2() const { return sigma2 * lambda2 / 1000.0 / na; }
    double a1() const { return area(side(), w1()); }
    double a2() const { return area(side(), w2()); }
    double a_cross() const { return area(side(), std::sqrt((w1() * w1() + w2() * w2()) / 2)); }
};

// The settings under the names of current exports, less those named in `omit`.
mem_sheet optics_sheet(const optics_values& o, const std::vector<std::string>& omit = {}) {
    const auto text = [](double v) { return shell::number_in_full(v); };
    const std::vector<std::pair<std::string, std::string>> all{
        {"Pixel size", text(o.pixel)},
        {"Magnification", text(o.magnification)},
        {"NA", text(o.na)},
        {"Binning", text(o.binning) + " x " + text(o.binning)},
        {"Emission wavelength 1", text(o.lambda1)},
        {"Lateral PSF (xy) 1", text(o.sigma1)},
        {"Emission wavelength 2", text(o.lambda2)},
        {"Lateral PSF (xy) 2", text(o.sigma2)},
    };
    mem_sheet s{"Experimental settings", {{"Parameter Name", "Parameter Value"}}};
    for (const auto& [name, value] : all) {
        if (std::find(omit.begin(), omit.end(), name) == omit.end())
            s.rows.push_back({name, value});
    }
    return s;
}

mem_sheet group_sheet(const std::string& name, const std::vector<pixel_params>& pixels) {
    mem_sheet s = fit_param_sheet(pixels);
    s.name = name;
    return s;
}

// Three pixels of a dual-colour export. ACF1 lists them in another order and ACF2 lacks (2, 0),
// so that values must be matched by pixel, not by row.
struct dual_numbers {
    std::vector<double> n_cf{10.0, 10.0, 10.0};
    std::vector<double> n1{20.0, 40.0, 20.0};
    std::vector<double> n2{30.0, 10.0, 30.0};
    std::vector<bool> valid1{true, true, true};
};

using lacks = std::vector<std::pair<std::string, std::string>>;

}  // namespace

Q_DECLARE_METATYPE(dual_numbers)
Q_DECLARE_METATYPE(std::shared_ptr<const workbook::workbook>)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(lacks)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::vector<bool>)

namespace {

std::shared_ptr<const workbook::workbook> dual_export(const optics_values& o, const dual_numbers& n,
                                                      const std::vector<std::string>& omit = {}) {
    const std::vector<pixel_coord> pixels{{0, 0}, {1, 0}, {2, 0}};
    std::vector<pixel_params> cf, acf1, acf2;
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        cf.push_back({pixels[p].x, pixels[p].y, {n.n_cf[p], 1e-12}});
        acf1.insert(acf1.begin(),
                    pixel_params{pixels[p].x, pixels[p].y, {n.n1[p], 2e-12}, n.valid1[p]});
        if (p != 2) acf2.push_back({pixels[p].x, pixels[p].y, {n.n2[p], 3e-12}});
    }
    return make_workbook(
        {optics_sheet(o, omit), fit_param_sheet(cf), group_sheet("ACF1 - Fit Parameters", acf1),
         group_sheet("ACF2 - Fit Parameters", acf2)},
        "dual.xlsx");
}

std::shared_ptr<const workbook::workbook> single_export(const std::vector<mem_sheet>& before) {
    std::vector<mem_sheet> sheets = before;
    // N, D (m2/s), vx, vy (m/s); (1, 0) failed its fit.
    sheets.push_back(fit_param_sheet(
        {{0, 0, {4.0, 2e-12, 3e-6, 4e-6}}, {1, 0, {8.0, 5e-12, 0.0, -1e-6}, false}}));
    return make_workbook(sheets, "single.xlsx");
}

bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

QString shown(const std::vector<double>& v) {
    QStringList parts;
    for (double x : v) parts << QString::number(x, 'g', 17);
    return parts.join(", ");
}

std::vector<std::string> available_further(const export_model& m) {
    std::vector<std::string> names;
    for (const auto& f : m.further_names()) {
        if (f.available()) names.push_back(f.name);
    }
    return names;
}

std::string missing_of(const export_model& m, std::string_view name) {
    const auto* f = m.find_further(name);
    return f ? f->missing : "(not listed)";
}

}  // namespace

class further_params_test : public QObject {
    Q_OBJECT

private slots:
    // Which names are offered after the header, and which are listed as lacking something.
    void names_follow_what_the_export_holds_data() {
        QTest::addColumn<std::shared_ptr<const workbook::workbook>>("wb");
        QTest::addColumn<std::vector<std::string>>("offered");
        QTest::addColumn<lacks>("lacking");

        const optics_values o;
        const std::vector<std::string> units{"D [um2/s]", "D2 [um2/s]", "D3 [um2/s]", "|v| [um/s]"};
        const std::vector<std::string> acf_units{
            "ACF1: D [um2/s]", "ACF1: D2 [um2/s]", "ACF1: D3 [um2/s]", "ACF1: |v| [um/s]",
            "ACF2: D [um2/s]", "ACF2: D2 [um2/s]", "ACF2: D3 [um2/s]", "ACF2: |v| [um/s]"};
        const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        std::vector<std::string> channel_headers;
        for (const char* g : {"ACF1: ", "ACF2: "}) {
            for (const char* h : {"N", "D", "vx", "vy", "G", "F2", "D2", "F3", "D3", "FTrip",
                                  "TTrip", "reduced Chi2", "blocked", "valid pixels"})
                channel_headers.push_back(std::string(g) + h);
        }

        QTest::newRow("single colour, every setting")
            << single_export({optics_sheet(o)}) << joined(units, {"c [1/um2]"}) << lacks{};
        // Units need no settings; the concentration names what it lacks.
        QTest::newRow("single colour, no settings sheet")
            << single_export({}) << units
            << lacks{{"c [1/um2]",
                      "needs Pixel size, Magnification, NA, Binning, Emission wavelength 1, "
                      "Lateral PSF (xy) 1"}};
        // Channel 2's settings matter only to a dual-colour export.
        QTest::newRow("single colour, old names, no channel 2")
            << single_export({{"Experimental settings",
                               {{"PixelSize", 24.0},
                                {"Magnification", 100.0},
                                {"NA", 1.49},
                                {"Binning X", 2.0},
                                {"Lambda", 515.0},
                                {"Sigma", 0.8}}}})
            << joined(units, {"c [1/um2]"}) << lacks{};
        QTest::newRow("dual colour, every setting")
            << dual_export(o, {})
            << joined(joined(joined(channel_headers, units), acf_units),
                      {"c_GR (double-labelled) [1/um2]", "ACF1: c [1/um2]", "ACF2: c [1/um2]", "q"})
            << lacks{};
        QTest::newRow("dual colour, no channel 2 wavelength")
            << dual_export(o, {}, {"Emission wavelength 2"})
            << joined(joined(joined(channel_headers, units), acf_units), {"ACF1: c [1/um2]"})
            << lacks{{"c_GR (double-labelled) [1/um2]", "needs Emission wavelength 2"},
                     {"ACF2: c [1/um2]", "needs Emission wavelength 2"},
                     {"q", "needs Emission wavelength 2"}};
    }

    void names_follow_what_the_export_holds() {
        QFETCH(std::shared_ptr<const workbook::workbook>, wb);
        QFETCH(std::vector<std::string>, offered);
        QFETCH(lacks, lacking);
        const export_model m(wb);
        QCOMPARE(available_further(m), offered);
        for (const auto& [name, missing] : lacking) {
            QCOMPARE(missing_of(m, name), missing);
            QVERIFY(!m.param(name));
        }
        // The metric list: the header's names, then those offered, nothing else.
        std::vector<std::string> expected;
        for (const auto& entry : m.columns()) expected.push_back(entry.first);
        expected.insert(expected.end(), offered.begin(), offered.end());
        QCOMPARE(m.param_names(), expected);
        for (const std::string& name : offered) {
            const std::vector<double>* values = m.param(name);
            QVERIFY2(values, name.c_str());
            QCOMPARE(values->size(), m.labels().pixels.size());
        }
    }

    void units_and_concentration_of_a_single_colour_export() {
        const optics_values o;
        const export_model m(single_export({optics_sheet(o)}));
        QVERIFY(!m.dual());
        QVERIFY(same(*m.param("D [um2/s]"), {2.0, 5.0}));
        QVERIFY(same(*m.param("|v| [um/s]"), {5.0, 1.0}));
        // A single-colour export's one PSF is channel 1's.
        QVERIFY(m.param("c [1/um2]"));
        const std::vector<double> c = *m.param("c [1/um2]");
        QVERIFY2(same(c, {4.0 / o.a1(), 8.0 / o.a1()}), qPrintable(shown(c)));
        // Computed once and kept.
        QCOMPARE(m.param("c [1/um2]"), m.param("c [1/um2]"));
    }

    // c of each channel through its own PSF, the double-labelled c_GR = c1 c2 / (N_CF / A_cross)
    // through both and the mean one, and q taking the channel with more molecules per area,
    // pixel by pixel.
    void concentrations_and_q_of_a_dual_colour_export_data() {
        QTest::addColumn<double>("sigma2");
        QTest::addColumn<double>("lambda2");
        QTest::addColumn<dual_numbers>("numbers");

        QTest::newRow("equal PSFs, channel 2 then channel 1 limits")
            << 0.8 << 515.0 << dual_numbers{};
        QTest::newRow("unequal PSFs") << 1.0 << 610.0 << dual_numbers{};
        // With a wider PSF for channel 2 the same N is a lower concentration: the limiting
        // channel at (0, 0) switches to channel 1 although N2 > N1.
        QTest::newRow("unequal PSFs switch the limiting channel")
            << 1.6 << 700.0
            << dual_numbers{
                   {10.0, 10.0, 10.0}, {20.0, 40.0, 20.0}, {24.0, 10.0, 30.0}, {true, true, true}};
        QTest::newRow("a channel's failed fit leaves no q")
            << 0.8 << 515.0
            << dual_numbers{{10, 10, 10}, {20, 40, 20}, {30, 10, 30}, {true, false, true}};
    }

    void concentrations_and_q_of_a_dual_colour_export() {
        QFETCH(double, sigma2);
        QFETCH(double, lambda2);
        QFETCH(dual_numbers, numbers);
        optics_values o;
        o.sigma2 = sigma2;
        o.lambda2 = lambda2;
        const export_model m(dual_export(o, numbers));
        QVERIFY(m.dual());
        for (const char* name :
             {"c_GR (double-labelled) [1/um2]", "ACF1: c [1/um2]", "ACF2: c [1/um2]", "q"})
            QVERIFY2(m.param(name), name);
        // N_CF / A_cross is C_G C_R / c_GR, the concentration of nothing.
        QVERIFY(!m.param("c [1/um2]"));

        std::vector<double> c_cf, c_gr, c1, c2, q;
        for (std::size_t p = 0; p < 3; ++p) {
            const double n2 = p == 2 ? no_value : numbers.n2[p];  // ACF2 lacks (2, 0)
            c_cf.push_back(numbers.n_cf[p] / o.a_cross());
            c1.push_back(numbers.n1[p] / o.a1());
            c2.push_back(n2 / o.a2());
            const double more = c1.back() >= c2.back() ? c1.back() : c2.back();
            const bool valid = numbers.valid1[p] && p != 2;
            q.push_back(valid ? more / c_cf.back() : no_value);
            c_gr.push_back(valid ? c1.back() * c2.back() / c_cf.back() : no_value);
        }
        const std::vector<double>& got_gr = *m.param("c_GR (double-labelled) [1/um2]");
        QVERIFY2(same(got_gr, c_gr), qPrintable(shown(got_gr)));
        QVERIFY2(same(*m.param("ACF1: c [1/um2]"), c1),
                 qPrintable(shown(*m.param("ACF1: c [1/um2]"))));
        QVERIFY2(same(*m.param("ACF2: c [1/um2]"), c2),
                 qPrintable(shown(*m.param("ACF2: c [1/um2]"))));
        QVERIFY2(same(*m.param("q"), q), qPrintable(shown(*m.param("q"))));
    }

    // A wavelength written in um goes into every concentration: the names derived from it say so,
    // and Select File's notice lists them by the settings they share.
    void implausible_settings_are_named_where_offered() {
        optics_values o;
        o.lambda2 = 0.6;
        const export_model m(dual_export(o, {}));
        std::vector<std::string> warned;
        for (const auto& f : m.further_names()) {
            if (!f.implausible.empty()) warned.push_back(f.name + " | " + f.implausible);
        }
        const std::string lambda2 =
            "from implausible settings: Emission wavelength 2 = 0.6 (plausible: 200 to 2000 nm)";
        QCOMPARE(warned,
                 (std::vector<std::string>{"c_GR (double-labelled) [1/um2] | " + lambda2,
                                           "ACF2: c [1/um2] | " + lambda2, "q | " + lambda2}));
        QVERIFY(m.param("ACF2: c [1/um2]"));  // still offered
        QCOMPARE(app::implausible_notice(m.further_names()),
                 "Select File: c_GR (double-labelled) [1/um2], ACF2: c [1/um2], q " + lambda2);
        QCOMPARE(
            app::implausible_notice(export_model(dual_export(optics_values{}, {})).further_names()),
            std::string());
    }

    void channel_parameters_are_matched_by_pixel() {
        const export_model m(dual_export(optics_values{}, {}));
        QVERIFY(same(*m.param("ACF1: N"), {20.0, 40.0, 20.0}));
        QVERIFY(same(*m.param("ACF2: N"), {30.0, 10.0, no_value}));
        QVERIFY(same(*m.param("ACF2: D [um2/s]"), {3.0, 3.0, no_value}));
        QCOMPARE(m.find_further("ACF2: N")->in, model::group::acf2);
        QVERIFY(!m.further_param("N"));  // a header name is the header's
    }

    // An older export writes q itself: its column is what the name reads.
    void a_header_name_wins_over_a_derived_one() {
        mem_sheet cf = fit_param_sheet({{0, 0, {10.0}}});
        cf.rows[0][2] = mem_cell("q");  // the "D" column renamed
        auto acf = [](const char* name) { return group_sheet(name, {{0, 0, {20.0}}}); };
        const export_model m(
            make_workbook({optics_sheet(optics_values{}), cf, acf("ACF1 - Fit Parameters"),
                           acf("ACF2 - Fit Parameters")}));
        const auto names = m.param_names();
        QCOMPARE(std::count(names.begin(), names.end(), std::string("q")), std::ptrdiff_t(1));
        QCOMPARE(m.param("q"), &m.column(2));
        QVERIFY(!m.find_further("q"));
    }

    // The grid, the histogram's and scatter plot's samples and the filter take a further name
    // as they take a header name; a name the export does not offer is refused as before.
    void commands_take_further_names() {
        const optics_values o;
        const export_model m(dual_export(o, {}));
        const fcs::col_map columns = m.columns();

        const maps::grid g = maps::build_grid(m, "ACF2: N", columns);
        QCOMPARE(g.cols, std::size_t(3));
        QCOMPARE(g.rows, std::size_t(1));
        QVERIFY(same(g.cells, {30.0, 10.0, no_value}));

        // ACF2 has no fit at (2, 0): a channel's sample needs that channel's valid fit.
        const param_views::param_samples s =
            param_views::read_samples(m, columns, fcs::pixel_filter{}, "ACF1: N", "ACF2: N");
        QCOMPARE(s.pixels, (std::vector<pixel_coord>{{0, 0}, {1, 0}}));
        QCOMPARE(s.first, (std::vector<double>{20.0, 40.0}));
        QCOMPARE(s.left_out, std::size_t(1));
        // A header name beside a further one.
        const param_views::param_samples mixed =
            param_views::read_samples(m, columns, fcs::pixel_filter{}, "N", "ACF1: N");
        QCOMPARE(mixed.first, (std::vector<double>{10.0, 10.0, 10.0}));
        QCOMPARE(mixed.second, (std::vector<double>{20.0, 40.0, 20.0}));

        const fcs::pixel_filter few{true, {{"ACF1: N", 30.0, std::nullopt}}};
        const auto passing = m.passing(few);
        QCOMPARE(passing->passing, (fcs::valid_pixels{{1, 0}}));
        QCOMPARE(passing->total, std::size_t(3));
        const param_views::param_samples filtered = param_views::read_samples(m, columns, few, "q");
        QCOMPARE(filtered.pixels, (std::vector<pixel_coord>{{1, 0}}));

        // Another workbook's further name does not limit, as another header's does not.
        const fcs::pixel_filter foreign{true, {{"ACF3: N", 0.0, 1.0}}};
        QCOMPARE(m.passing(foreign)->passing.size(), std::size_t(3));
        QVERIFY_THROWS_EXCEPTION(workbook::workbook_error, maps::build_grid(m, "ACF3: N", columns));
        QVERIFY_THROWS_EXCEPTION(
            workbook::workbook_error,
            param_views::read_samples(m, columns, fcs::pixel_filter{}, "N", "ACF3: N"));
    }

    // The points a diffusion-law figure fits first: the stored range, counted from 1, kept to
    // the points there are.
    void stored_fit_range_data() {
        QTest::addColumn<std::optional<double>>("start");
        QTest::addColumn<std::optional<double>>("end");
        QTest::addColumn<std::vector<bool>>("used");
        const std::optional<double> none;
        QTest::newRow("no range: every point")
            << none << none << std::vector<bool>{true, true, true, true};
        QTest::newRow("2 to 3") << std::optional(2.0) << std::optional(3.0)
                                << std::vector<bool>{false, true, true, false};
        QTest::newRow("beyond the last point") << std::optional(3.0) << std::optional(9.0)
                                               << std::vector<bool>{false, false, true, true};
        QTest::newRow("start below 1") << std::optional(0.0) << std::optional(2.0)
                                       << std::vector<bool>{true, true, false, false};
    }

    void stored_fit_range() {
        QFETCH(std::optional<double>, start);
        QFETCH(std::optional<double>, end);
        QFETCH(std::vector<bool>, used);
        fcs::diffusion_law_table law;
        law.aeff = {1, 2, 3, 4};
        law.time = {1, 2, 3, 4};
        law.fit_start = start;
        law.fit_end = end;
        QCOMPARE(further_figures::stored_fit_points(law), used);
    }

    // The More menu lists what the workbook holds, in one order whatever the sheets' order.
    void more_entries_follow_the_sheets() {
        const auto wb = make_workbook({{"PSF", {{"Binning", "D (0.8)"}, {1.0, 1.0}}},
                                       {"dCCF - vertical", {{"", 0.0}, {0.0, 1.0}}},
                                       {"Diffusion law", {{"Aeff", "Time"}, {1.0, 1.0}}},
                                       {"dCCF - horizontal", {{"", 0.0}, {0.0, 1.0}}},
                                       fit_param_sheet({{0, 0, {1.0}}})});
        QStringList texts;
        for (const further_figures::more_entry& e :
             further_figures::more_entries(model::export_model(wb)))
            texts << QString::fromStdString(e.text);
        QCOMPARE(texts,
                 (QStringList{"Diffusion Law", "dCCF - vertical", "dCCF - horizontal", "PSF"}));
        QVERIFY(further_figures::more_entries(
                    model::export_model(make_workbook({fit_param_sheet({{0, 0, {1.0}}})})))
                    .empty());
    }
};

QTEST_APPLESS_MAIN(further_params_test)
#include "further_params_test.moc"
