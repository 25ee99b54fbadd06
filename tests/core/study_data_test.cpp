// What the Study window holds and draws, without a window: workbooks read in parallel and
// stopped half way, the diffusion law of each image across its binnings, the maps on one scale
// with their difference and ratio, and the points a strip draws.
#include "studyview/study_data.h"

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "batch/study_rows.h"
#include "fcs/observation_area.h"
#include "maps/grid.h"
#include "support/fixture_writer.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

fcs::law_point point(double aeff, double tau, double sd = 0.01) { return {aeff, tau, sd, 10}; }

// Items without workbooks: a row and its values, enough for the figures' numbers.
studyview::study_item item(std::string path, std::string condition, std::vector<double> values,
                           std::size_t width = 3) {
    studyview::study_item it;
    it.row.path = std::move(path);
    it.row.condition = std::move(condition);
    for (std::size_t k = 0; k < values.size(); ++k) {
        it.values.pixels.push_back(
            {static_cast<std::int64_t>(k % width), static_cast<std::int64_t>(k / width)});
    }
    for (std::size_t k = 0; k < width; ++k) it.values.x_labels.push_back(std::int64_t(k));
    for (std::size_t k = 0; k * width < values.size(); ++k)
        it.values.y_labels.push_back(std::int64_t(k));
    it.row.summary = study::summarize_workbook(values.size(), values.size(), values.size(), values);
    it.values.summary = it.row.summary;
    it.values.values = std::move(values);
    return it;
}

}  // namespace

class study_data_test : public QObject {
    Q_OBJECT

private slots:
    // Points of one image lie on tau = 0.05 + 2 Aeff: the fit gives that line back whatever
    // order the rows come in; rows left out, without image or without a point join no law.
    void laws_group_rows_by_image() {
        std::vector<study::law_row> rows = {
            {"cell1.tif", "control", true, point(0.9, 0.05 + 2 * 0.9)},
            {"cell2.tif", "drug", true, point(0.2, 0.9)},
            {"cell1.tif", "control", true, point(0.1, 0.05 + 2 * 0.1)},
            {"cell1.tif", "control", true, point(0.4, 0.05 + 2 * 0.4)},
            {"cell1.tif", "control", false, point(0.5, 99.0)},
            {"", "control", true, point(0.3, 99.0)},
            {"cell2.tif", "drug", true, std::nullopt},
        };
        const auto laws = study::laws_by_image(rows);
        QCOMPARE(laws.size(), std::size_t{2});
        QCOMPARE(laws[0].image, std::string("cell1.tif"));
        QCOMPARE(laws[0].rows, (std::vector<std::size_t>{2, 3, 0}));
        QVERIFY(laws[0].fit);
        QVERIFY(std::abs(laws[0].fit->intercept - 0.05) < 1e-12);
        QVERIFY(std::abs(laws[0].fit->slope - 2.0) < 1e-12);
        // One point makes no line.
        QCOMPARE(laws[1].points.size(), std::size_t{1});
        QVERIFY(!laws[1].fit);
        const auto of = study::law_of_rows(laws, rows.size());
        QCOMPARE(of[0], &laws[0]);
        QCOMPARE(of[4], nullptr);
        QCOMPARE(of[5], nullptr);
        QCOMPARE(study::laws_trace(laws), std::string("LAW: 2 images 4 points"));
    }

    // Exports of one image at three binnings: each workbook's point is Aeff of its binning over
    // the mean D of its valid pixels, and the window's table carries the image's tau0 and slope.
    void law_points_of_exports() {
        fixture::temp_dir tmp;
        auto o = fixture::small_export_options();
        o.physical = true;
        o.image_path = "C:/data/cell1.tif";
        for (std::uint32_t b : {1u, 2u, 3u}) {
            o.binning = b;
            o.seed = b;
            fixture::write_export(tmp.file("bin" + std::to_string(b) + ".xlsx"), o);
        }
        o.image_path.clear();
        fixture::write_export(tmp.file("no_image.xlsx"), o);
        batch::study_options options;
        options.keep_models = true;
        auto items = studyview::items_of(batch::study_rows(tmp.path(), options), tmp.path());
        QCOMPARE(items.size(), std::size_t{4});
        studyview::summarize_items(items, {}, {});
        std::map<std::string, double> aeff;
        for (const auto& it : items) {
            QVERIFY2(it.row.error.empty(), it.row.error.c_str());
            if (it.row.path == "no_image.xlsx") {
                QVERIFY(!it.law);
                continue;
            }
            QVERIFY(it.law);
            QCOMPARE(it.law->image, std::string("C:/data/cell1.tif"));
            const auto areas = fcs::areas_of(fcs::read_optics(it.model->settings()));
            QCOMPARE(it.law->point.aeff, *areas.a_cross);  // dual colour: the CF's area
            double sum = 0;
            for (double d : it.values.values) sum += d * 1e12;
            const double mean = sum / static_cast<double>(it.values.values.size());
            QVERIFY(std::abs(it.law->point.tau - it.law->point.aeff / mean) <
                    1e-9 * it.law->point.tau);
            aeff[it.row.path] = it.law->point.aeff;
        }
        QVERIFY(aeff.at("bin1.xlsx") < aeff.at("bin2.xlsx"));
        QVERIFY(aeff.at("bin2.xlsx") < aeff.at("bin3.xlsx"));
        const auto laws = studyview::image_laws(items);
        QCOMPARE(laws.size(), std::size_t{1});
        QVERIFY(laws[0].fit);
        const std::string csv = data_export::to_csv(studyview::window_table(items, "D"));
        QVERIFY(csv.find(",image,tau0 [s],slope [s/um2],error\r\n") != std::string::npos);
        QVERIFY(csv.find(data_export::number_field(laws[0].fit->intercept)) != std::string::npos);
    }

    // Every reading gives the same rows whatever the number of threads, and only the settings
    // and fit tables are read.
    void parallel_reads_keep_the_numbers() {
        fixture::temp_dir tmp;
        auto o = fixture::small_export_options();
        for (int k = 0; k < 6; ++k) {
            o.seed = static_cast<std::uint64_t>(k + 1);
            fs::create_directories(tmp.path() / (k % 2 ? "a" : "b"));
            fixture::write_export(
                tmp.path() / (k % 2 ? "a" : "b") / ("w" + std::to_string(k) + ".xlsx"), o);
        }
        std::ofstream(tmp.path() / "a" / "broken.xlsx") << "no zip";
        batch::study_options one;
        one.threads = 1;
        batch::study_options many = one;
        many.threads = 4;
        many.keep_models = true;
        const auto a = batch::study_rows(tmp.path(), one);
        const auto b = batch::study_rows(tmp.path(), many);
        QCOMPARE(a.size(), std::size_t{7});
        QCOMPARE(b.size(), a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            QCOMPARE(a[i].row.path, b[i].row.path);
            QCOMPARE(a[i].row.error.empty(), b[i].row.error.empty());
            QCOMPARE(a[i].row.summary.used, b[i].row.summary.used);
            if (!a[i].row.error.empty()) continue;
            QCOMPARE(a[i].row.summary.mean, b[i].row.summary.mean);
            QCOMPARE(a[i].row.summary.sd, b[i].row.summary.sd);
            QVERIFY(!a[i].model);
            const workbook::workbook& wb = b[i].model->book();
            QVERIFY(wb.sheet_read("CF - Fit Parameters") && wb.sheet_read("ACF2 - Fit Parameters"));
            QVERIFY(wb.sheet_read("Experimental settings"));
            QVERIFY(wb.has_sheet("CF") && !wb.sheet_read("CF"));
            QVERIFY(!wb.sheet_read("Lag Time"));
        }
    }

    // The window shows each row as the read summarised it, values and error alike, and
    // summarises afresh only for another parameter or filter: the same numbers either way.
    void the_window_keeps_what_the_read_summarised() {
        fixture::temp_dir tmp;
        auto o = fixture::small_export_options();
        for (int k = 0; k < 3; ++k) {
            o.seed = static_cast<std::uint64_t>(k + 1);
            fixture::write_export(tmp.file("w" + std::to_string(k) + ".xlsx"), o);
        }
        o.omitted_sheets = {"ACF1 - Fit Parameters"};
        fixture::write_export(tmp.file("no_acf1.xlsx"), o);
        batch::study_options options;
        options.keep_models = true;
        options.group = "ACF1";
        options.parameter = "N";
        options.filter.enabled = true;
        options.filter.ranges.push_back({"N", std::nullopt, 1e300});
        const auto fresh = [&](const studyview::parameter_choice& p) {
            auto items = studyview::items_of(batch::study_rows(tmp.path(), options), tmp.path());
            studyview::summarize_items(items, p, options.filter);
            return items;
        };
        const auto same = [](const std::vector<studyview::study_item>& a,
                             const std::vector<studyview::study_item>& b) {
            QCOMPARE(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                QCOMPARE(a[i].row.error, b[i].row.error);
                QCOMPARE(a[i].row.summary.passing, b[i].row.summary.passing);
                QCOMPARE(a[i].row.summary.median, b[i].row.summary.median);
                QCOMPARE(a[i].values.values, b[i].values.values);
                QCOMPARE(a[i].values.pixels, b[i].values.pixels);
                QCOMPARE(a[i].values.x_labels, b[i].values.x_labels);
            }
        };
        const studyview::parameter_choice n{"ACF1", "N"}, d{"CF", "D"};
        auto kept =
            studyview::items_of(batch::study_rows(tmp.path(), options), tmp.path(), &options);
        QCOMPARE(kept.size(), std::size_t{4});
        QVERIFY(kept[0].row.error.find("ACF1 - Fit Parameters") != std::string::npos);
        for (const auto& it : kept) QVERIFY(it.basis && it.basis->parameter == n);
        same(kept, fresh(n));
        studyview::summarize_items(kept, n, options.filter);
        same(kept, fresh(n));
        studyview::summarize_items(kept, d, options.filter);
        QVERIFY(kept[0].row.error.empty());
        same(kept, fresh(d));
        studyview::summarize_items(kept, n, options.filter);
        same(kept, fresh(n));
        studyview::summarize_items(kept, n, {});
        QCOMPARE(kept[1].basis->filter, fcs::pixel_filter{});
    }

    // Stopped after two workbooks: those read to the end are there, in the order of their paths,
    // the rest are not.
    void a_stopped_study_keeps_what_it_read() {
        fixture::temp_dir tmp;
        for (int k = 0; k < 5; ++k)
            fixture::write_export(tmp.file("w" + std::to_string(k) + ".xlsx"));
        std::atomic<int> done{0};
        batch::study_options o;
        o.threads = 1;
        const auto all = batch::study_rows(tmp.path(), o);
        // Counted where the worker reads, not where progress is reported: the caller hears of
        // finished workbooks a little later, while the worker goes on.
        o.load = [&](const fs::path& file, const model::parts& parts,
                     const workbook::load_options& lo) {
            auto m = model::load_export(file, parts, lo);
            ++done;
            return m;
        };
        o.keep_going = [&] { return done.load() < 2; };
        const auto rows = batch::study_rows(tmp.path(), o);
        // The worker may have begun one more before it asked.
        QVERIFY(rows.size() >= 2 && rows.size() <= 3);
        for (std::size_t k = 0; k < rows.size(); ++k) QCOMPARE(rows[k].row.path, all[k].row.path);
        QVERIFY(rows[0].counted && rows[1].counted);
    }

    void maps_share_a_scale_data() {
        QTest::addColumn<int>("second_width");
        QTest::addColumn<bool>("difference");
        QTest::newRow("same grid") << 3 << true;
        QTest::newRow("another grid") << 2 << false;
    }

    void maps_share_a_scale() {
        QFETCH(int, second_width);
        QFETCH(bool, difference);
        std::vector<studyview::study_item> items = {
            item("a.xlsx", "c", {1, 2, 4, 8, 16, 32}),
            item("b.xlsx", "c", {2, 2, 2, 2, 2, 64}, static_cast<std::size_t>(second_width)),
        };
        const std::vector<std::size_t> chosen = {0, 1};
        const auto m = studyview::prepare_maps(items, chosen);
        QCOMPARE(m.grids.size(), std::size_t{2});
        QCOMPARE(m.low, 1.0);
        QCOMPARE(m.high, 64.0);
        QCOMPARE(m.difference.has_value(), difference);
        if (!difference) return;
        QCOMPARE(m.difference->at(0, 0), 1.0);   // 2 - 1
        QCOMPARE(m.ratio->at(1, 2), 2.0);        // 64 / 32
        QCOMPARE(m.difference->at(1, 0), -6.0);  // 2 - 8
    }

    // A map too large to draw (labels that never repeat) names its workbook.
    void a_map_too_large_names_its_workbook() {
        std::vector<studyview::study_item> items = {item("a.xlsx", "c", {1, 2, 3})};
        studyview::study_item& sparse = items[0];
        sparse.file = "/data/exp/c/sparse.xlsx";
        sparse.values.pixels.clear();
        sparse.values.values.clear();
        sparse.values.x_labels.clear();
        sparse.values.y_labels.clear();
        for (std::int64_t k = 0; k < 3000; ++k) {
            sparse.values.pixels.push_back({k, k});
            sparse.values.values.push_back(1.0);
            sparse.values.x_labels.push_back(k);
            sparse.values.y_labels.push_back(k);
        }
        sparse.values.summary.pixels = 3000;
        const std::vector<std::size_t> chosen = {0};
        try {
            studyview::prepare_maps(items, chosen);
            QFAIL("no error");
        } catch (const maps::grid_too_large_error& e) {
            QVERIFY2(std::string(e.what()).starts_with("/data/exp/c/sparse.xlsx: "), e.what());
        }
    }

    // A strip draws at most the limit, every drawn point a value of its workbook at its
    // condition's column; the caption names the cells.
    void strips_draw_at_most_the_limit() {
        std::vector<double> many(5000);
        for (std::size_t k = 0; k < many.size(); ++k) many[k] = double(k);
        std::vector<studyview::study_item> items = {
            item("a.xlsx", "control", many),
            item("b.xlsx", "control", {1, 2, 3}),
            item("c.xlsx", "drug", {5, 6, 7}),
            item("d.xlsx", "drug", {6, 7, 8}),
        };
        items[1].row.included = false;
        const auto c = studyview::prepare_compare(items, 100);
        QCOMPARE(c.comparison.workbooks, std::size_t{3});
        QCOMPARE(c.strips.size(), std::size_t{3});
        QCOMPARE(c.strips[0].y.size(), std::size_t{100});
        for (double x : c.strips[0].x) QVERIFY(x >= -0.3 && x < 0.3);
        for (double x : c.strips[2].x) QVERIFY(x >= 0.7 && x < 1.3);
        QVERIFY(studyview::compare_caption(c.comparison).starts_with("n = 3 cells   Welch t = "));
        const auto e = studyview::prepare_ecdf(items, 100);
        QCOMPARE(e.pooled.size(), std::size_t{2});
        QCOMPARE(e.pooled[0].x.size(), std::size_t{100});
        QCOMPARE(e.pooled[0].fraction.back(), 1.0);
    }

    // The caption says which test to read first and which way the signed figures go, and
    // names what the figure leaves out; a condition of one workbook has a mean but no interval.
    void caption_says_what_the_comparison_is() {
        std::vector<studyview::study_item> items = {
            item("ctrl/a.xlsx", "ctrl", {1, 2, 3}),   item("ctrl/b.xlsx", "ctrl", {2, 3, 4}),
            item("drug/c.xlsx", "drug", {5, 6, 7}),   item("drug/d.xlsx", "drug", {6, 7, 9}),
            item("drug/off.xlsx", "drug", {1, 1, 1}), item("drug/bad.xlsx", "drug", {}),
            item("drug/none.xlsx", "drug", {}),
        };
        items[4].row.included = false;
        items[5].row.error = "damaged";
        const auto two = studyview::prepare_compare(items);
        const std::string text = studyview::compare_caption(two.comparison);
        QVERIFY2(text.find("Welch t = ") != std::string::npos, text.c_str());
        QVERIFY2(text.find(", p = ") != std::string::npos, text.c_str());
        // Welch's p is the primary one and comes first.
        QVERIFY2(text.find(" (primary)") < text.find("Mann-Whitney"), text.c_str());
        QVERIFY2(text.find("differences: drug - ctrl") != std::string::npos, text.c_str());
        QVERIFY2(text.find("Left out: drug/off.xlsx (unticked), drug/bad.xlsx (error), "
                           "drug/none.xlsx (no passing pixel)") != std::string::npos,
                 text.c_str());
        QVERIFY2(text.find("n = 1") == std::string::npos, text.c_str());
        QCOMPARE(two.means.size(), std::size_t{2});
        QVERIFY(two.means[0].interval() && two.means[1].interval());

        // One workbook of a third condition: three conditions, its mark without interval.
        items.push_back(item("mut/e.xlsx", "mut", {3, 4, 5}));
        const auto three = studyview::prepare_compare(items);
        const std::string more = studyview::compare_caption(three.comparison);
        QCOMPARE(three.means.size(), std::size_t{3});
        QVERIFY(!three.means[2].interval());
        QCOMPARE(three.means[2].mean, 4.0);
        QCOMPARE(three.means[2].x, 2.4);
        QVERIFY2(more.find("\nmut: n = 1, no CI") != std::string::npos, more.c_str());
        QVERIFY2(more.find("Welch's ANOVA F = ") != std::string::npos, more.c_str());
        QVERIFY2(more.find("\ndrug - ctrl: Games-Howell p = ") != std::string::npos, more.c_str());
        QVERIFY2(more.find("\nmut - drug: Games-Howell p = ") != std::string::npos, more.c_str());
        QVERIFY2(more.find(", Dunn (Holm) p = ") != std::string::npos, more.c_str());

        // Many conditions: six pairs by name, the rest counted; many rows left out: five named.
        for (const char* name : {"e1", "e2"}) {
            items.push_back(item(std::string(name) + "/x.xlsx", name, {1, 2, 4}));
            items.push_back(item(std::string(name) + "/y.xlsx", name, {2, 5, 6}));
        }
        for (int k = 0; k < 4; ++k) items.push_back(item("z/" + std::to_string(k), "z", {}));
        const std::string many =
            studyview::compare_caption(studyview::prepare_compare(items).comparison);
        QVERIFY2(many.find("\n4 more pairs in Export Data") != std::string::npos, many.c_str());
        QVERIFY2(many.find("z/1 (no passing pixel) and 2 more") != std::string::npos, many.c_str());
    }

    // A condition's pooled curve weighs each cell the same: a cell of 1,000 pixels below one of
    // 10 pixels puts the curve at one half between them, not at 1000 / 1010.
    void pooled_ecdf_weighs_each_cell_the_same() {
        std::vector<double> many(1000);
        for (std::size_t k = 0; k < many.size(); ++k) many[k] = double(k) / 1000.0;
        const std::vector<studyview::study_item> items = {
            item("a.xlsx", "c", many),
            item("b.xlsx", "c", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
        };
        const auto e = studyview::prepare_ecdf(items);
        QCOMPARE(e.pooled.size(), std::size_t{1});
        const studyview::ecdf_curve& p = e.pooled[0];
        const auto at = std::find(p.x.begin(), p.x.end(), 0.999);
        QVERIFY(at != p.x.end());
        QVERIFY(std::fabs(p.fraction[at - p.x.begin()] - 0.5) < 1e-9);
        QCOMPARE(p.fraction.back(), 1.0);
        QVERIFY2(studyview::ecdf_caption(e).find("each cell weighted equally") != std::string::npos,
                 studyview::ecdf_caption(e).c_str());
    }

    // A value that is not a number, or not finite, is no pixel of the distribution: each curve
    // climbs over the finite values alone, to 1, as Compare and the table count them.
    void the_ecdf_counts_finite_values() {
        const double nan = std::nan(""), inf = HUGE_VAL;
        std::vector<studyview::study_item> items = {
            item("a.xlsx", "control", {3, nan, 1, inf, 2, -inf}),
            item("b.xlsx", "control", {nan, 4}),
            item("c.xlsx", "drug", {5, 6}),
            item("d.xlsx", "drug", {7, inf}),
        };
        const auto e = studyview::prepare_ecdf(items, 100);
        QCOMPARE(e.workbooks.size(), std::size_t{4});
        QCOMPARE(e.workbooks[0].x, (std::vector<double>{1, 2, 3}));
        QCOMPARE(e.workbooks[0].fraction, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
        QCOMPARE(e.workbooks[1].x, (std::vector<double>{4}));
        QCOMPARE(e.workbooks[1].fraction, (std::vector<double>{1.0}));
        for (const auto& curves : {e.workbooks, e.pooled}) {
            for (const studyview::ecdf_curve& c : curves) {
                QVERIFY(!c.x.empty());
                QCOMPARE(c.fraction.back(), 1.0);
                for (std::size_t k = 0; k < c.x.size(); ++k) {
                    QVERIFY(std::isfinite(c.x[k]));
                    if (k > 0) QVERIFY(c.x[k] > c.x[k - 1] && c.fraction[k] > c.fraction[k - 1]);
                }
            }
        }
    }

    // Export Data of the ECDF: every step of every curve, pooled first, each with its condition
    // and workbook.
    void the_ecdf_exports_its_points() {
        std::vector<studyview::study_item> items = {
            item("a.xlsx", "control", {2, 1, 2}),
            item("b.xlsx", "drug", {5, 6}),
        };
        const std::string csv = data_export::to_csv(studyview::ecdf_table(items, "D"));
        QCOMPARE(csv, std::string("curve,condition,workbook,D,fraction\r\n"
                                  "pooled,control,,1,0.3333333333333333\r\n"
                                  "pooled,control,,2,1\r\n"
                                  "pooled,drug,,5,0.5\r\n"
                                  "pooled,drug,,6,1\r\n"
                                  "workbook,control,a.xlsx,1,0.3333333333333333\r\n"
                                  "workbook,control,a.xlsx,2,1\r\n"
                                  "workbook,drug,b.xlsx,5,0.5\r\n"
                                  "workbook,drug,b.xlsx,6,1\r\n"));
    }

    void map_titles_and_files_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one map") << QStringList{"a/b.xlsx"} << QStringList{"a_b"};
        QTest::newRow("names alike but for the extension")
            << QStringList{"x.xlsx", "x.xlsm", "y.xlsx"} << QStringList{"x.xlsx", "x.xlsm", "y"};
        QTest::newRow("names alike once made safe")
            << QStringList{"a/b.xlsx", "a_b.xlsx"} << QStringList{"a_b.xlsx", "a_b.xlsx_2"};
    }

    // Each map's file is named after its workbook, every name distinct; the title puts a condition
    // in parentheses once.
    void map_titles_and_files() {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, names);
        std::vector<studyview::study_item> items;
        studyview::maps_data data;
        for (const QString& p : paths) {
            data.items.push_back(items.size());
            items.push_back(item(p.toStdString(), "(top)", {1, 2, 3}));
        }
        std::vector<std::string> expected;
        for (const QString& n : names) expected.push_back(n.toStdString());
        const std::vector<std::string> got = studyview::map_names(items, data);
        QCOMPARE(got, expected);
        const auto files = studyview::map_files("/out/maps.csv", got);
        QCOMPARE(files.size(), got.size());
        if (got.size() == 1) {
            QCOMPARE(files[0], fs::path("/out/maps.csv"));
        } else {
            for (std::size_t k = 0; k < got.size(); ++k)
                QCOMPARE(files[k], fs::path("/out/maps_" + got[k] + ".csv"));
        }
        QCOMPARE(studyview::map_title("b.xlsx", "(top)"), std::string("b.xlsx (top)"));
        QCOMPARE(studyview::map_title("drug/b.xlsx", "drug"), std::string("drug/b.xlsx (drug)"));
    }

    // B - A on a scale centred on no difference.
    void differences_are_centred_on_zero() {
        maps::grid g;
        g.rows = 1;
        g.cols = 4;
        g.cells = {-1.0, 3.0, std::nan(""), 0.5};
        QCOMPARE(studyview::centred_range(g, 0.0), (std::pair<double, double>{-3.0, 3.0}));
        g.cells = {0.0, 0.0, 0.0, 0.0};
        const auto flat = studyview::centred_range(g, 0.0);
        QVERIFY(flat.first < 0.0 && flat.second == -flat.first);
    }

    void parameters_by_group() {
        QCOMPARE(studyview::choice_of("ACF2: N").group, std::string("ACF2"));
        QCOMPARE(studyview::choice_of("ACF2: N").name, std::string("N"));
        QCOMPARE(studyview::choice_of("D [um2/s]").group, std::string("CF"));
        QCOMPARE(studyview::choice_of("D [um2/s]").shown(), std::string("D [um2/s]"));
    }
};

QTEST_GUILESS_MAIN(study_data_test)
#include "study_data_test.moc"
