// A study that fits every workbook's curves again before summarising: the one-line text that
// asks for the fit, the parts it reads, its table "Fit 1" summarised as any parameter, the
// workbooks whose fit cannot be made, and Cancel during the fits.
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/fit_text.h"
#include "batch/study_rows.h"
#include "model/export_model.h"
#include "support/fixture_writer.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Makes a square one-channel export of side x side pixels: 36 by default, enough to compare
// statistics, and 1600 when the Cancel test passes 40, so that its fits last.
xlsx_writer::export_options single_colour(std::uint32_t side = 6) {
    auto o = fixture::small_export_options();
    o.dual = false;
    o.physical = true;
    o.width = o.height = side;
    return o;
}

// The reference median for the study's own. It needs at least one number besides NaN, since n = 0
// would index outside the vector.
double median(std::vector<double> v) {
    // NaN goes first because it has no order under <, and sorting with it in place is undefined.
    std::erase_if(v, [](double x) { return std::isnan(x); });
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    // An even count averages the two middle values: 1, 2, 4, 10 has n = 4 and gives 0.5 * (2 + 4)
    // = 3.
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

// Each slot builds its own options and folder, so the order of the tests does not matter. A slot
// ending in _data supplies the rows for the slot of the same name. The text tests touch no file;
// the last two write real exports and run the whole study over them.
class study_fit_test : public QObject {
    Q_OBJECT

private slots:
    // Each row lists the full outcome, so an item the text leaves out is checked against its
    // default: one component, weighted, group CF, G free. A g_start of NaN means that no start was
    // given.
    void fit_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("components");
        QTest::addColumn<bool>("flow");
        QTest::addColumn<bool>("triplet");
        QTest::addColumn<bool>("weighted");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("g_free");
        QTest::addColumn<double>("g_start");
        QTest::newRow("one item") << "components=2" << 2 << false << false << true << "CF" << true
                                  << double(NAN);
        QTest::newRow("blanks and words") << " components = 3 ,flow, triplet , unweighted " << 3
                                          << true << true << false << "CF" << true << double(NAN);
        // The fix comes before the group here, so an item's place in the text must not matter.
        // Fixing G also sets its start, to 0.
        QTest::newRow("fix before the model it names")
            << "fix G=0, group=ACF2" << 1 << false << false << true << "ACF2" << false << 0.0;
        // Unlike fix, start gives a value and leaves the parameter free.
        QTest::newRow("start") << "start G = 1e-3" << 1 << false << false << true << "CF" << true
                               << 1e-3;
    }
    void fit_text() {
        QFETCH(QString, text);
        QFETCH(int, components);
        QFETCH(bool, flow);
        QFETCH(bool, triplet);
        QFETCH(bool, weighted);
        QFETCH(QString, group);
        QFETCH(bool, g_free);
        QFETCH(double, g_start);
        const batch::export_fit_options o = batch::parse_fit_text(text.toStdString());
        const fit::fit_request& r = o.request;
        QCOMPARE(r.model.components, components);
        QCOMPARE(r.model.flow, flow);
        QCOMPARE(r.model.triplet, triplet);
        QCOMPARE(o.weighted, weighted);
        QCOMPARE(QString::fromUtf8(fcs::group_name(o.in).data()), group);
        const fit::param_setting& g = r.params[fit::index(fit::param::G)];
        QCOMPARE(g.free, g_free);
        // NaN is not equal to itself, so a start that was not given needs its own test.
        QVERIFY(std::isnan(g_start) ? std::isnan(g.start) : g.start == g_start);
        // No row names an optics item, so the optional values must stay empty and the model must
        // stay out of 3D.
        QVERIFY(!r.model.three_d && !o.a && !o.rx);
    }

    void optics_text() {
        const batch::export_fit_options o =
            batch::parse_fit_text("a=0.24, w=0.3, wz=1.5, rx=0.24, ry=-0.24, q2=2, q3=0.5");
        QCOMPARE(*o.a, 0.24);
        QCOMPARE(*o.w, 0.3);
        // No item asks for the 3D model by name; it follows from the optics given.
        QVERIFY(o.request.model.three_d);
        QCOMPARE(o.request.model.optics.wz, 1.5);
        QCOMPARE(*o.rx, 0.24);
        QCOMPARE(*o.ry, -0.24);
        QCOMPARE(o.request.model.optics.q2, 2.0);
        QCOMPARE(o.request.model.optics.q3, 0.5);
        // The optics alone keep what the base asked.
        batch::export_fit_options base;
        // Two differs from the default of one, so a parser that began from fresh options instead
        // of the base would be caught.
        base.request.model.components = 2;
        const batch::export_fit_options only = batch::parse_optics_text("w=0.2", base);
        QCOMPARE(only.request.model.components, 2);
        QCOMPARE(*only.w, 0.2);
    }

    // The says column holds a fragment of the message, so a text refused for the wrong reason
    // fails too.
    void fit_text_refused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("optics_only");
        QTest::addColumn<QString>("says");
        // Blank text is refused rather than taken as a fit with every default.
        QTest::newRow("nothing") << "  " << false << "no fit option";
        QTest::newRow("empty item") << "flow,,triplet" << false << "empty";
        QTest::newRow("unknown") << "components=1, colour" << false << "\"colour\": unknown";
        QTest::newRow("components") << "components=4" << false << "give 1, 2 or 3";
        QTest::newRow("group") << "group=XY" << false << "CF, ACF1 and ACF2";
        QTest::newRow("fix without a value") << "fix G" << false << "fix NAME=VALUE";
        QTest::newRow("fix a text") << "fix G=none" << false << "\"none\" is not a number";
        // The text leaves the model at one component, which has no D2; the message lists the names
        // that it does have.
        QTest::newRow("parameter of another model") << "fix D2=1e-12" << false << "N, D, G";
        QTest::newRow("PSF of 0") << "w=0" << false << "above 0";
        QTest::newRow("a bare optics word") << "wz" << false << "unknown";
        // The same flow is accepted by parse_fit_text; only the optics parser refuses it.
        QTest::newRow("a model item among optics") << "a=0.2, flow" << true << "the optics are";
        // The number reads well, so this refusal comes from the parameter's bounds and not from
        // the syntax.
        QTest::newRow("fixed outside its bounds") << "fix N=-1" << false << "outside its bounds";
    }
    void fit_text_refused() {
        QFETCH(QString, text);
        QFETCH(bool, optics_only);
        QFETCH(QString, says);
        try {
            if (optics_only)
                (void)batch::parse_optics_text(text.toStdString(), {});
            else
                (void)batch::parse_fit_text(text.toStdString());
            // Reached only when the parser returned normally; an exception of another type is not
            // caught here and fails the test as well.
            QFAIL("not refused");
        } catch (const batch::fit_text_error& e) {
            QVERIFY2(QString(e.what()).contains(says), e.what());
        }
    }

    // The parts read: the curves and SD of the group fitted and the lag axis beside the study's
    // own sheets, and no SD sheet for an unweighted fit.
    void parts_of_a_study_with_a_fit() {
        batch::study_options o;
        QVERIFY(model::sheets_for(batch::study_parts(o)) ==
                (std::vector<std::string>{"Experimental settings", "CF - Fit Parameters"}));
        // The fit's group picks the curves and their SD, while the study's own group stays CF, so
        // the CF fit sheet is still read. The comparison also fixes the order of the sheets.
        o.fit = batch::parse_fit_text("group=ACF1");
        QVERIFY(
            model::sheets_for(batch::study_parts(o)) ==
            (std::vector<std::string>{"Experimental settings", "Lag Time", "CF - Fit Parameters",
                                      "ACF1", "ACF1 - Standard Deviation"}));
        o.fit = batch::parse_fit_text("unweighted");
        QVERIFY(model::sheets_for(batch::study_parts(o)) ==
                (std::vector<std::string>{"Experimental settings", "Lag Time",
                                          "CF - Fit Parameters", "CF"}));
    }

    // Each workbook's refit is summarised as the fit of the whole export gives it; one lacking a
    // setting the optics need gets its error in its row, one without its SD sheet is fitted
    // unweighted and says so, and the others go on.
    void every_workbook_is_fitted_before_summarising() {
        fixture::temp_dir tmp;
        const fs::path root = tmp.path();
        auto o = single_colour();
        const fs::path good = fixture::write_export(root / "a.xlsx", o);
        auto no_na = o;
        // The setting is emptied, and only in this copy of the options; the third workbook starts
        // again from the unchanged ones.
        no_na.settings_changed["NA"] = "";
        fixture::write_export(root / "b_no_na.xlsx", no_na);
        auto no_sd = o;
        no_sd.seed = 4;
        no_sd.omitted_sheets = {"CF - Standard Deviation"};
        fixture::write_export(root / "c_no_sd.xlsx", no_sd);

        batch::study_options options;
        // The prefix picks the table made by the new fit instead of the workbook's own, and the
        // um2/s form is what needs the optics.
        options.parameter = "Fit 1: D [um2/s]";
        options.fit = batch::parse_fit_text("fix G=0");
        const std::vector<batch::study_entry> rows = batch::study_rows(root, options);
        // A workbook that fails keeps its row. The indexes below rely on the rows following the
        // file names: a, b, c.
        QCOMPARE(rows.size(), std::size_t(3));

        model::parts whole;
        // The reference reads every sheet, while the study reads only the parts it needs; equal
        // numbers show that nothing needed was left out.
        whole.whole = true;
        const auto m = model::load_export(good, whole);
        const batch::export_fit direct = batch::fit_export(*m, *options.fit);
        std::vector<double> d;
        const fcs::valid_pixels& valid = m->valid();
        // A pixel counts only if its fit is valid and the model also holds it as valid. The factor
        // turns m2/s into um2/s: 2.5e-12 becomes 2.5.
        for (std::size_t i = 0; i < direct.set.pixels; ++i)
            if (direct.set.valid(i) && valid.contains(m->labels().pixels[i]))
                d.push_back(direct.set.value_at(fit::param::D, i) * 1e12);
        QVERIFY2(rows[0].row.error.empty(), rows[0].row.error.c_str());
        QCOMPARE(rows[0].row.summary.used, d.size());
        QCOMPARE(rows[0].row.summary.median, median(d));
        QVERIFY(rows[0].fit_note.empty());

        // The file name has only a lower-case na, so the second search must find the setting named
        // in the message.
        QVERIFY2(rows[1].row.error.find("b_no_na.xlsx") != std::string::npos &&
                     rows[1].row.error.find("NA") != std::string::npos,
                 rows[1].row.error.c_str());
        QVERIFY2(rows[2].row.error.empty(), rows[2].row.error.c_str());
        QVERIFY(rows[2].row.summary.used > 0);
        QCOMPARE(rows[2].fit_note,
                 std::string("no \"CF - Standard Deviation\" sheet, the fit is unweighted"));
    }

    // Cancel while the workbooks are being fitted: the study returns within a second of it with
    // the rows read to the end, never a row half fitted.
    void cancel_stops_the_fits() {
        fixture::temp_dir tmp;
        // Many pixels, and three components below, keep the fits running well past the moment of
        // Cancel.
        auto o = single_colour(40);
        for (int i = 0; i < 4; ++i) {
            o.seed = std::uint64_t(i + 1);
            fixture::write_export(tmp.file("w" + std::to_string(i) + ".xlsx"), o);
        }
        batch::study_options options;
        options.parameter = "Fit 1: D";
        options.fit = batch::parse_fit_text("components=3");
        // One worker takes the workbooks in turn, so some are still waiting when Cancel comes.
        options.threads = 1;
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        std::optional<clock::time_point> stopped;
        // The first question asked after 300 ms sets stopped, and every later one is answered no.
        // The time kept is that of the answer: if it comes at 350 ms, the study must be back
        // before 1350 ms.
        options.keep_going = [&] {
            if (!stopped && clock::now() - start > std::chrono::milliseconds(300))
                stopped = clock::now();
            return !stopped;
        };
        const std::vector<batch::study_entry> rows = batch::study_rows(tmp.path(), options);
        const auto end = clock::now();
        // Checked before stopped is read: it is empty if the study ended within 300 ms or never
        // asked.
        QVERIFY(stopped);
        QVERIFY2(
            end - *stopped < std::chrono::seconds(1),
            qPrintable(QString::number(std::chrono::duration<double>(end - *stopped).count())));
        // Fewer rows than workbooks proves that Cancel cut the study short. No row at all is
        // allowed, as the first fit may still have been running.
        QVERIFY(rows.size() < 4);
        for (const batch::study_entry& e : rows) QVERIFY(e.summarized);
    }
};

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(study_fit_test)
#include "study_fit_test.moc"
