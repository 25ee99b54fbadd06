// The study table of a folder and the filter text behind velmora-study and the Python module.
#include "batch/study_rows.h"

#include <QtTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "batch/filter_expression.h"
#include "support/fixture_writer.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::batch;

namespace {

// A test table's double column cannot hold an optional, so NaN marks a bound the expression does
// not set. NaN never equals itself, which is why it goes through opt before any comparison.
constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// Turns the marker into an empty optional. Infinity is not NaN and passes through as a real bound,
// so "D<=inf" is expected to give a maximum that is set.
std::optional<double> opt(double v) { return std::isnan(v) ? std::nullopt : std::optional(v); }

}  // namespace

// The slots share no members, and those that need files build their own temp_dir, so each can run
// alone or in any order.
class study_rows_test : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot first and then calls filter_expressions once per row.
    void filter_expressions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("min");  // NaN: no bound
        QTest::addColumn<double>("max");
        QTest::newRow("at most") << "reduced Chi2<=2"
                                 << "reduced Chi2" << no_value << 2.0;
        QTest::newRow("at least") << " N >= -1e-3 "
                                  << "N" << -1e-3 << no_value;
        QTest::newRow("between") << "0<=N<=50"
                                 << "N" << 0.0 << 50.0;
        // Written downwards, the upper bound comes first: 50>=N>=0 must still give min 0 and max
        // 50, not the two swapped.
        QTest::newRow("between downwards") << "50>=N>=0"
                                           << "N" << 0.0 << 50.0;
        // Equal bounds are the narrowest range accepted; 9<=N<=1, where the bounds cross, is
        // refused below.
        QTest::newRow("equal bounds") << "1<=N<=1"
                                      << "N" << 1.0 << 1.0;
        QTest::newRow("infinity") << "D<=inf"
                                  << "D" << no_value << std::numeric_limits<double>::infinity();
        QTest::newRow("underscores") << "D>=1_000"
                                     << "D" << 1000.0 << no_value;
    }

    void filter_expressions() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(double, min);
        QFETCH(double, max);
        const workbook::param_range r = parse_filter_expression(text.toStdString());
        QCOMPARE(QString::fromStdString(r.name), name);
        QCOMPARE(r.min, opt(min));
        QCOMPARE(r.max, opt(max));
    }

    // A refused text must throw rather than yield a looser range. The list covers strict
    // comparisons, a missing name or number, a decimal comma, NaN, two operators pointing
    // different ways (5<=N>=3), crossed bounds and more than two comparisons.
    void refused_filter_expressions() {
        for (const char* text :
             {"N<5", "N>5", "N=5", "N", "", "<=5", "N<=", "N<= ", "N<=x", "N<=1,5", "N<=nan",
              "5<=N>=3", "9<=N<=1", "1<=<=2", "N<=1<=2<=3", "N<=>=2", "N<", ">"}) {
            QVERIFY_THROWS_EXCEPTION(filter_syntax_error, parse_filter_expression(text));
        }
        // Digits beyond a double would become another bound; the message says which.
        try {
            // The largest double is about 1.8e308, so 1e400 has no finite value.
            parse_filter_expression("N<=1e400");
            QFAIL("no error");
        } catch (const filter_syntax_error& e) {
            QVERIFY2(QString(e.what()).contains("beyond the largest number"), e.what());
        }
    }

    // Ranges of one name are intersected, not replaced or appended. N starts with min 0, then
    // 2<=N<=50 raises min to 2 and sets max to 50, and N<=70 changes nothing because 50 is
    // tighter. The three N ranges and the D range leave two entries.
    void ranges_of_one_name_narrow() {
        workbook::pixel_filter f;
        QVERIFY(!f.in_use());
        add_range(f, parse_filter_expression("N>=0"));
        add_range(f, parse_filter_expression("D<=3"));
        add_range(f, parse_filter_expression("2<=N<=50"));
        add_range(f, parse_filter_expression("N<=70"));
        QVERIFY(f.in_use());
        QCOMPARE(f.ranges.size(), std::size_t{2});
        QCOMPARE(f.range_of("N")->min, std::optional(2.0));
        QCOMPARE(f.range_of("N")->max, std::optional(50.0));
        QCOMPARE(f.range_of("D")->max, std::optional(3.0));
    }

    // One bad workbook must not stop the study: two complete workbooks, one without the sheet of
    // the chosen group and one that is no workbook at all each give a row, and failures are told
    // in that row's error.
    void rows_of_a_folder() {
        fixture::temp_dir tmp;
        const fs::path root = tmp.path() / "experiment";
        auto options = fixture::small_export_options();  // 4 x 3 pixels, dual colour
        fs::create_directories(root / "control" / "day2");
        fs::create_directories(root / "drug");
        fixture::write_export(root / "top.xlsx", options);
        options.seed = 2;
        fixture::write_export(root / "control" / "day2" / "a.xlsx", options);
        // The options object is reused, so the omission applies to every export written after this
        // line; the complete workbooks have to be written before it.
        options.omitted_sheets = {"ACF1 - Fit Parameters"};
        fixture::write_export(root / "drug" / "no_acf1.xlsx", options);
        std::ofstream(root / "drug" / "broken.xlsx") << "not a workbook";
        std::ofstream(root / "drug" / "notes.txt") << "not a workbook either";

        study_options o;
        o.group = "ACF1";
        add_range(o.filter, parse_filter_expression("N>=0"));
        // The maps go beside the scanned folder, not into it, so what the study writes stays apart
        // from what it reads.
        o.maps_dir = tmp.path() / "maps";
        std::vector<std::string> seen;
        // The index must equal the number of calls so far, so the calls have to come one at a time
        // as 0, 1, 2, 3. The total is 4 because notes.txt is not taken for a workbook.
        o.progress = [&](std::size_t i, std::size_t n, const std::string& path) {
            QCOMPARE(i, seen.size());
            QCOMPARE(n, std::size_t{4});
            seen.push_back(path);
        };
        const auto entries = study_rows(root, o);
        QCOMPARE(entries.size(), std::size_t{4});
        std::map<std::string, const study_entry*> by_path;
        // Keys are paths relative to the root with forward slashes. The pointers stay valid
        // because entries is const and outlives the map.
        for (const auto& e : entries) by_path[e.row.path] = &e;
        QCOMPARE(seen.size(), std::size_t{4});
        for (const auto& p : seen) QVERIFY(by_path.count(p));

        const study_entry& top = *by_path.at("top.xlsx");
        QCOMPARE(top.row.condition, std::string("(top)"));
        QVERIFY2(top.row.error.empty(), top.row.error.c_str());
        QVERIFY(top.counted);
        const study::workbook_summary& s = top.row.summary;
        QCOMPARE(s.pixels, std::size_t{12});
        // The counts nest, each a subset of the one before: 12 pixels, then valid, passing the
        // filter, and used.
        QVERIFY(s.valid <= 12 && s.passing <= s.valid && s.used <= s.passing && s.used > 0);
        QVERIFY(s.mean > 0 && s.median > 0);
        QVERIFY(fs::exists(tmp.path() / "maps" / "top_ACF1_D.tif"));

        const study_entry& a = *by_path.at("control/day2/a.xlsx");
        // Only the first folder below the root names the condition; day2 has no part in it, though
        // the map's path keeps it.
        QCOMPARE(a.row.condition, std::string("control"));
        QVERIFY(a.row.error.empty());
        QVERIFY(fs::exists(tmp.path() / "maps" / "control" / "day2" / "a_ACF1_D.tif"));

        const study_entry& missing = *by_path.at("drug/no_acf1.xlsx");
        QCOMPARE(missing.row.condition, std::string("drug"));
        QVERIFY(missing.row.error.find("no_acf1.xlsx") != std::string::npos);
        QVERIFY(missing.row.error.find("ACF1 - Fit Parameters") != std::string::npos);
        // The missing sheet fails the row before its pixels are counted, so counted stays false
        // and the mean stays NaN.
        QVERIFY(!missing.counted && std::isnan(missing.row.summary.mean));

        const study_entry& broken = *by_path.at("drug/broken.xlsx");
        QVERIFY(broken.row.error.find("broken.xlsx") != std::string::npos);
        QVERIFY(!fs::exists(tmp.path() / "maps" / "drug" / "broken_ACF1_D.tif"));

        // The CSV is the Study window's table.
        const std::string csv = data_export::to_csv(study_export(entries, o.parameter));
        QVERIFY(
            csv.starts_with("workbook,condition,included,pixels,valid pixels,passing pixels,"
                            "D n,D mean,D median,D SD,D IQR,error\r\n"));
        // A failed row keeps its place: included is 1, the three pixel counts and n are 0, and the
        // mean, median, SD and IQR are empty fields, not zeros.
        QVERIFY(csv.find("\r\ndrug/broken.xlsx,drug,1,0,0,0,0,,,,," +
                         data_export::csv_field(broken.row.error) + "\r\n") != std::string::npos);
    }

    // Here the sheet exists and only the column is missing, so the row fails later than one
    // without the sheet: the 12 pixels are already counted, while the statistics remain NaN.
    void a_parameter_the_header_lacks() {
        fixture::temp_dir tmp;
        fixture::write_export(tmp.file("a.xlsx"));
        study_options o;
        o.parameter = "Q";
        const auto entries = study_rows(tmp.path(), o);
        QCOMPARE(entries.size(), std::size_t{1});
        QVERIFY(entries[0].row.error.find("no fit parameter \"Q\"") != std::string::npos);
        QVERIFY(entries[0].counted);  // counted before it failed
        QCOMPARE(entries[0].row.summary.pixels, std::size_t{12});
        QVERIFY(std::isnan(entries[0].row.summary.median));
    }

    // A missing path and a path to a file both throw, since there is no folder to scan. An
    // existing folder without workbooks is a valid study with no rows.
    void no_folder() {
        fixture::temp_dir tmp;
        QVERIFY_THROWS_EXCEPTION(study_error, study_rows(tmp.file("missing"), {}));
        fixture::write_export(tmp.file("a.xlsx"));
        QVERIFY_THROWS_EXCEPTION(study_error, study_rows(tmp.file("a.xlsx"), {}));
        fs::create_directory(tmp.file("empty"));
        QVERIFY(study_rows(tmp.file("empty"), {}).empty());
    }

    void map_names() {
        study_options o;
        o.parameter = "|v| [um/s]";
        o.group = "CF";
        // The workbook's folder and stem are kept and the group and parameter are appended. The
        // slash in [um/s] becomes an underscore, since it would otherwise start another folder.
        QCOMPARE(map_path("out", "drug/cell 1.xlsx", o),
                 fs::path("out/drug/cell 1_CF_|v| [um_s].tif"));
    }
};

QTEST_GUILESS_MAIN(study_rows_test)
#include "study_rows_test.moc"
