// The study table of a folder and the filter text behind velmora-study and the Python module.
#include "batch/study_rows.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/filter_expression.h"
#include "model/export_model.h"
#include "shell/worker_threads.h"
#include "studyview/study_data.h"
#include "support/fixture_writer.h"
#include "workbook/folder_scan.h"
#include "workbook/workbook.h"
#include "workbook/zip_archive.h"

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

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The part an export written with `o` keeps sheet `name` in: the writer numbers the parts in
// sheet order.
std::string part_of(const xlsx_writer::export_options& o, const std::string& name) {
    std::size_t index = 0;
    for (const std::string& s : xlsx_writer::export_sheet_names(o)) {
        if (o.omitted_sheets.count(s)) continue;
        if (s == name) return "xl/worksheets/sheet" + std::to_string(index + 1) + ".xml";
        ++index;
    }
    return {};
}

// Where the compressed data of `part` lies in the package: its first byte and its length.
std::pair<std::size_t, std::size_t> data_of(std::string_view bytes, const std::string& part) {
    const workbook::zip::archive zip(bytes, "package");
    const workbook::zip::entry* e = zip.find(part);
    if (!e) throw std::invalid_argument("no part " + part);
    return {zip.data_offset(*e), e->compressed_size};
}

// The package with the middle half of `part`'s compressed data overwritten: deflate data that
// no longer inflates, or inflates to other bytes.
std::string garbled(std::string bytes, const std::string& part) {
    const auto [start, size] = data_of(bytes, part);
    for (std::size_t k = start + size / 4; k < start + 3 * size / 4; ++k)
        bytes[k] = static_cast<char>(0xA5 ^ (k * 31));
    return bytes;
}

// How a workbook changes while it is read.
enum class change_kind {
    cut_to_nothing,
    cut_inside_the_fit_sheet,
    fit_sheet_overwritten,
    another_written_over,
    another_renamed_over,
};

// Whether this process holds `file` open: the reader holds a workbook open while it reads it.
bool held_open(const fs::path& file) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(fd.path(), link_ec) == file) return true;
    }
    return false;
}

}  // namespace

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
        const fcs::param_range r = parse_filter_expression(text.toStdString());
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

    void ranges_of_one_name_narrow() {
        fcs::pixel_filter f;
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

    // Hundreds of workbooks of every kind a real folder holds, read on every core: a row for
    // each in the order of their paths; good ones, other grids and other binnings have their
    // numbers, the same for every copy of one file; every bad one names its file and why. The
    // models kept then give the Study window's comparison, maps and laws over the mix.
    void a_folder_of_mixed_and_damaged_workbooks() {
        fixture::temp_dir tmp;
        const fs::path sources = tmp.path() / "sources";
        const fs::path root = tmp.path() / "study";
        fs::create_directories(sources);
        auto base = fixture::small_export_options();  // 4 x 3 pixels
        base.physical = true;
        base.image_path = "C:/data/cell1.tif";
        base.digits = 6;

        struct kind {
            std::string name;
            std::string cause;       // what the row's error says; empty: the row has numbers
            std::size_t pixels = 0;  // of a row with numbers
            std::int64_t x_step = 1;
        };
        std::vector<kind> kinds;
        const auto add_export = [&](std::string name, const xlsx_writer::export_options& o,
                                    std::string cause = {}) {
            fixture::write_export(sources / name, o);
            kinds.push_back(
                {std::move(name), std::move(cause), std::size_t{o.width} * o.height, o.binning});
        };
        const auto add_bytes = [&](std::string name, std::string_view bytes, std::string cause,
                                   std::size_t pixels = 0) {
            put(sources / name, bytes);
            kinds.push_back({std::move(name), std::move(cause), pixels});
        };
        add_export("good.xlsx", base);
        auto o = base;
        o.seed = 2;
        add_export("other_seed.xlsx", o);
        o = base;
        o.width = 7;
        o.height = 2;
        add_export("wide_grid.xlsx", o);
        o = base;
        o.binning = 2;
        o.x0 = 1;
        add_export("binned.xlsx", o);
        o = base;
        o.omitted_sheets = {"CF - Fit Parameters"};
        add_export("no_fit_sheet.xlsx", o, "sheet \"CF - Fit Parameters\"");
        const std::string good = bytes_of(sources / "good.xlsx");
        // A study never reads a curve sheet, so that one's damage does not show here.
        add_bytes("damaged_curves.xlsx", garbled(good, part_of(base, "CF")), {}, 12);
        // Named by their sheets, which a person knows, not by their parts.
        add_bytes("garbled_fit_sheet.xlsx", garbled(good, part_of(base, "CF - Fit Parameters")),
                  "sheet \"CF - Fit Parameters\": damaged zip entry");
        add_bytes("garbled_settings.xlsx", garbled(good, part_of(base, "Experimental settings")),
                  "sheet \"Experimental settings\": damaged zip entry");
        add_bytes("cut_in_half.xlsx", good.substr(0, good.size() / 2), "truncated");
        add_bytes("last_bytes_lost.xlsx", good.substr(0, good.size() - 30), "truncated");
        add_bytes("zero_bytes.xlsx", "", "the file is empty");
        add_bytes("empty.xlsm", "", "the file is empty");
        // An end-of-directory record and nothing else: a zip package holding no part.
        add_bytes("empty_zip.xlsx", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
                  "no workbook part");
        add_bytes("text.xlsx", "D,N\n1.5,2\n", "not a zip package");
        add_bytes("old_excel.xlsx",
                  std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
                  "legacy .xls");
        // Whole, the one with damaged curves does not load.
        QVERIFY_THROWS_EXCEPTION(workbook::workbook_error,
                                 workbook::load_workbook(sources / "damaged_curves.xlsx"));

        // Copies linked into three condition folders, with a file that is no workbook.
        constexpr std::size_t copies = 300;
        const char* conditions[] = {"control", "drug", "washout"};
        std::map<fs::path, std::size_t> kind_of;
        for (std::size_t k = 0; k < copies; ++k) {
            const kind& source = kinds[k % kinds.size()];
            const fs::path dir = root / conditions[k % 3];
            fs::create_directories(dir);
            const fs::path name = source.name;
            const fs::path file =
                dir / (name.stem().string() + "_" + std::to_string(k) + name.extension().string());
            std::error_code ec;
            fs::create_hard_link(sources / name, file, ec);
            if (ec) fs::copy_file(sources / name, file);
            kind_of[file] = k % kinds.size();
        }
        std::ofstream(root / "control" / "notes.txt") << "not a workbook";

        study_options options;
        options.keep_models = true;
        const auto entries = study_rows(root, options);
        auto scanned = workbook::scan_folder(root);
        std::sort(scanned.begin(), scanned.end(), [&](const auto& a, const auto& b) {
            return study::natural_less(a.path.lexically_relative(root).generic_string(),
                                       b.path.lexically_relative(root).generic_string());
        });
        QCOMPARE(scanned.size(), copies);
        QCOMPARE(entries.size(), copies);
        std::map<std::size_t, const study_entry*> first_of;
        std::size_t with_numbers = 0;
        for (std::size_t i = 0; i < copies; ++i) {
            const study_entry& e = entries[i];
            QCOMPARE(e.file, scanned[i].path);
            const std::size_t k = kind_of.at(e.file);
            const kind& expected = kinds[k];
            const std::string what = e.row.path + ": " + e.row.error;
            if (expected.cause.empty()) {
                QVERIFY2(e.row.error.empty(), what.c_str());
                QVERIFY(e.counted && e.summarized);
                QCOMPARE(e.row.summary.pixels, expected.pixels);
                QVERIFY(e.row.summary.used > 0 && e.row.summary.mean > 0);
                ++with_numbers;
                // Every copy of a file has its numbers, whichever thread read it.
                const auto [first, fresh] = first_of.try_emplace(k, &e);
                if (fresh) continue;
                QCOMPARE(e.row.summary.used, first->second->row.summary.used);
                QCOMPARE(e.row.summary.mean, first->second->row.summary.mean);
                QCOMPARE(e.row.summary.median, first->second->row.summary.median);
            } else {
                QVERIFY2(e.row.error.starts_with(e.file.string() + ": "), what.c_str());
                QVERIFY2(e.row.error.find(expected.cause) != std::string::npos, what.c_str());
                QVERIFY2(!e.summarized && std::isnan(e.row.summary.median), what.c_str());
            }
        }

        // The window summarises again from the kept models; the rows keep their errors.
        auto items = studyview::items_of(entries, root);
        studyview::summarize_items(items, {}, {});
        for (std::size_t i = 0; i < copies; ++i) {
            QCOMPARE(items[i].row.error, entries[i].row.error);
            QCOMPARE(items[i].row.summary.median, entries[i].row.summary.median);
        }
        const auto compared = studyview::prepare_compare(items);
        QCOMPARE(compared.comparison.workbooks, with_numbers);
        QCOMPARE(compared.comparison.conditions.size(), std::size_t{3});
        QVERIFY(compared.comparison.many);
        QCOMPARE(studyview::prepare_ecdf(items).workbook_count, with_numbers);

        // Every map on its own pixel grid; a difference only between maps of one grid.
        const auto maps = studyview::prepare_maps(items, {});
        QCOMPARE(maps.grids.size(), with_numbers);
        QVERIFY(!maps.difference && maps.low > 0 && maps.high >= maps.low);
        for (std::size_t m = 0; m < maps.items.size(); ++m) {
            const kind& k = kinds[kind_of.at(items[maps.items[m]].file)];
            QCOMPARE(maps.grids[m].cols * maps.grids[m].rows, k.pixels);
            QCOMPARE(maps.grids[m].x_labels[1] - maps.grids[m].x_labels[0], k.x_step);
        }
        const auto item_of = [&](const std::string& source) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (kinds[kind_of.at(items[i].file)].name == source) return i;
            }
            return items.size();
        };
        const std::size_t plain = item_of("good.xlsx"), other = item_of("other_seed.xlsx");
        for (const std::size_t second : {item_of("wide_grid.xlsx"), item_of("binned.xlsx")}) {
            const std::vector<std::size_t> pair = {plain, second};
            QVERIFY(!studyview::prepare_maps(items, pair).difference);
        }
        const std::vector<std::size_t> same_grid = {plain, other};
        QVERIFY(studyview::prepare_maps(items, same_grid).difference);

        // One image at binnings 1 and 2: one law through the workbooks with numbers.
        const auto laws = studyview::image_laws(items);
        QCOMPARE(laws.size(), std::size_t{1});
        QCOMPARE(laws[0].points.size(), with_numbers);
        QVERIFY(laws[0].fit && std::isfinite(laws[0].fit->slope) && laws[0].fit->slope > 0);
        QVERIFY(laws[0].points.front().aeff < laws[0].points.back().aeff);
    }

    // A workbook that changes while a study reads it, at the load's first question (after the
    // zip directory was read, before any part) or at its second (after a part or more): an
    // error naming the file and saying so, or, where the reader kept the content it began with,
    // that content's numbers; never a crash, a hang or numbers from two files. The workbooks
    // before and after it go on.
    void a_workbook_changing_while_read_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("at_call");
        QTest::addColumn<QString>("cause");  // empty: the numbers of the file it began with
        const struct {
            const char* name;
            change_kind change;
            const char* cause;
        } cases[] = {
            {"cut to nothing", change_kind::cut_to_nothing, "changed or was cut short"},
            {"cut inside the fit sheet", change_kind::cut_inside_the_fit_sheet,
             "changed or was cut short"},
            {"fit sheet overwritten", change_kind::fit_sheet_overwritten,
             "the file changed while it was read"},
            // A smaller export: the file ends early, or holds another part where one was.
            {"another export written over it", change_kind::another_written_over, "changed"},
            {"another export renamed over it", change_kind::another_renamed_over, ""},
        };
        for (const auto& c : cases) {
            for (int at_call : {1, 2}) {
                QTest::addRow("%s, question %d", c.name, at_call)
                    << static_cast<int>(c.change) << at_call << QString(c.cause);
            }
        }
    }

    void a_workbook_changing_while_read() {
        QFETCH(int, change);
        QFETCH(int, at_call);
        QFETCH(QString, cause);
        fixture::temp_dir tmp;
        const fs::path root = tmp.path() / "study";
        fs::create_directories(root);
        auto o = fixture::small_export_options();
        fixture::write_export(root / "a.xlsx", o);
        o.seed = 2;
        const fs::path target = fs::canonical(fixture::write_export(root / "target.xlsx", o));
        const std::string fit_part = part_of(o, "CF - Fit Parameters");
        o.seed = 3;
        fixture::write_export(root / "z.xlsx", o);
        o.seed = 4;
        o.width = 2;
        const fs::path other = fixture::write_export(tmp.path() / "other.xlsx", o);
        // Written long ago, as a real export is: the change must show in its times.
        fs::last_write_time(target, fs::last_write_time(target) - std::chrono::hours(1));

        study_options options;
        options.threads = 1;
        const auto before = study_rows(root, options);
        QCOMPARE(before.size(), std::size_t{3});

        const std::string original = bytes_of(target);
        int calls = 0;
        bool changed = false;
        options.keep_going = [&] {
            if (changed || !held_open(target) || ++calls < at_call) return true;
            changed = true;
            switch (static_cast<change_kind>(change)) {
                case change_kind::cut_to_nothing:
                    fs::resize_file(target, 0);
                    break;
                case change_kind::cut_inside_the_fit_sheet: {
                    const auto [start, size] = data_of(original, fit_part);
                    fs::resize_file(target, start + size / 2);
                    break;
                }
                case change_kind::fit_sheet_overwritten: {
                    // In place, as a writer rewriting the file does: same file, same size.
                    const std::string bytes = garbled(original, fit_part);
                    std::fstream f(target, std::ios::binary | std::ios::in | std::ios::out);
                    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                    break;
                }
                case change_kind::another_written_over:
                    put(target, bytes_of(other));
                    break;
                case change_kind::another_renamed_over:
                    fs::rename(other, target);
                    break;
            }
            return true;
        };
        const auto rows = study_rows(root, options);
        QVERIFY(changed);
        QCOMPARE(rows.size(), before.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const study_entry& e = rows[i];
            QCOMPARE(e.row.path, before[i].row.path);
            // At the first question nothing but the directory has been read: an in-place change
            // shows in what is read next. At the second the parts it touched may have been read.
            const bool must_fail = at_call == 1 && !cause.isEmpty();
            if (e.row.path != "target.xlsx" || (!must_fail && e.row.error.empty())) {
                QVERIFY2(e.row.error.empty(), e.row.error.c_str());
                QCOMPARE(e.row.summary.used, before[i].row.summary.used);
                QCOMPARE(e.row.summary.mean, before[i].row.summary.mean);
                QCOMPARE(e.row.summary.sd, before[i].row.summary.sd);
                continue;
            }
            QVERIFY2(e.row.error.starts_with(e.file.string() + ": "), e.row.error.c_str());
            QVERIFY2(QString::fromStdString(e.row.error).contains(cause), e.row.error.c_str());
            QVERIFY(!e.summarized);
        }
    }

    // A range over a name the model offers besides the header (a derived parameter, the other
    // channel's column, N&B) limits a study's rows as it limits the main window: the same pixels
    // pass in the command-line tool's read as in the window's, which reads more.
    void further_names_filter_as_in_the_main_window_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("derived") << "D [um2/s]";
        QTest::newRow("derived from settings") << "ACF1: c [1/um2]";
        QTest::newRow("derived from three groups") << "c_GR (double-labelled) [1/um2]";
        QTest::newRow("the other channel") << "ACF1: N";
        QTest::newRow("N&B") << "Number";
    }
    void further_names_filter_as_in_the_main_window() {
        QFETCH(QString, name);
        fixture::temp_dir tmp;
        auto options = fixture::small_export_options();
        options.width = options.height = 8;
        options.physical = true;
        options.number_brightness = true;
        const fs::path file = fixture::write_export(tmp.file("cell.xlsx"), options);

        // The main window's count, over the workbook loaded whole: at most the median passes.
        const model::export_model whole(workbook::load_workbook(file));
        const std::vector<double>* values = whole.param(name.toStdString());
        QVERIFY(values);
        std::vector<double> finite;
        std::copy_if(values->begin(), values->end(), std::back_inserter(finite),
                     [](double v) { return std::isfinite(v); });
        QVERIFY(finite.size() > 4);
        std::nth_element(finite.begin(), finite.begin() + finite.size() / 2, finite.end());
        fcs::pixel_filter filter;
        filter.enabled = true;
        filter.ranges.push_back({name.toStdString(), std::nullopt, finite[finite.size() / 2]});
        const std::size_t passing = whole.passing(filter)->passing.size();
        QVERIFY(passing > 0 && passing < whole.valid().size());

        for (const bool window : {false, true}) {
            study_options o;
            o.filter = filter;
            o.keep_models = window;
            const auto entries = study_rows(tmp.path(), o);
            QCOMPARE(entries.size(), std::size_t{1});
            QVERIFY2(entries[0].row.error.empty(), entries[0].row.error.c_str());
            QCOMPARE(entries[0].row.summary.passing, passing);
        }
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

    // Ranges the study cannot apply are never passed over: a name no workbook offers is refused
    // with the names close to it, a range a workbook cannot apply (a derived parameter its
    // settings lack NA for) is that workbook's error, and ranges of one name that leave nothing
    // between them, or a script's bounds that are NaN or reversed, are refused.
    void filter_ranges_that_cannot_be_applied() {
        fixture::temp_dir tmp;
        auto options = fixture::small_export_options();
        options.physical = true;
        fixture::write_export(tmp.file("a.xlsx"), options);
        options.settings_changed = {{"NA", ""}};
        fixture::write_export(tmp.file("b without NA.xlsx"), options);

        study_options o;
        add_range(o.filter, parse_filter_expression("reduced chi2<=1"));
        try {
            study_rows(tmp.path(), o);
            QFAIL("a misspelt name passed");
        } catch (const filter_name_error& e) {
            QVERIFY2(std::string(e.what()).find("\"reduced Chi2\"") != std::string::npos, e.what());
        }

        o.filter = {};
        add_range(o.filter, parse_filter_expression("ACF1: c [1/um2]<=1e9"));
        const auto entries = study_rows(tmp.path(), o);
        QCOMPARE(entries.size(), std::size_t{2});
        QVERIFY2(entries[0].row.error.empty(), entries[0].row.error.c_str());
        QVERIFY(entries[0].summarized && entries[0].row.summary.passing > 0);
        const std::string& error = entries[1].row.error;
        QVERIFY2(error.find("b without NA.xlsx") != std::string::npos &&
                     error.find("\"ACF1: c [1/um2]\"") != std::string::npos &&
                     error.find("needs NA") != std::string::npos,
                 error.c_str());
        QVERIFY(!entries[1].summarized);
        std::vector<study::study_row> rows{entries[0].row, entries[1].row};
        QCOMPARE(study::compare(rows).workbooks, std::size_t{1});

        // A parameter of the rows themselves says what it lacks too.
        o.filter = {};
        o.parameter = "ACF1: c [1/um2]";
        const auto by_c = study_rows(tmp.path(), o);
        QVERIFY2(by_c[1].row.error.find("needs NA") != std::string::npos,
                 by_c[1].row.error.c_str());

        fcs::pixel_filter f;
        add_range(f, parse_filter_expression("N>=5"));
        QVERIFY_THROWS_EXCEPTION(filter_syntax_error,
                                 add_range(f, parse_filter_expression("N<=2")));
        QCOMPARE(f.range_of("N")->max, std::nullopt);
        add_range(f, parse_filter_expression("N<=5"));
        QCOMPARE(f.range_of("N")->max, std::optional(5.0));

        const double nan = std::numeric_limits<double>::quiet_NaN();
        QVERIFY_THROWS_EXCEPTION(filter_syntax_error, checked_range("N", nan, std::nullopt));
        QVERIFY_THROWS_EXCEPTION(filter_syntax_error, checked_range("N", std::nullopt, nan));
        QVERIFY_THROWS_EXCEPTION(filter_syntax_error, checked_range("N", 2.0, 1.0));
        QVERIFY_THROWS_EXCEPTION(filter_syntax_error, checked_range(" ", 1.0, 2.0));
        QCOMPARE(checked_range(" N ", 1.0, std::nullopt).name, std::string("N"));
    }

    // The map of a derived parameter is the map its row's statistics come from; workbooks whose
    // names differ only in their extension get a map each.
    void maps_of_derived_parameters() {
        fixture::temp_dir tmp;
        const fs::path root = tmp.path() / "study";
        fs::create_directories(root);
        auto options = fixture::small_export_options();
        options.physical = true;
        const fs::path file = fixture::write_export(root / "x.xlsx", options);
        options.seed = 2;
        fixture::write_export(root / "x.xlsm", options);

        for (const char* parameter : {"D [um2/s]", "c_GR (double-labelled) [1/um2]", "ACF1: N"}) {
            study_options o;
            o.parameter = parameter;
            o.maps_dir = tmp.path() / "maps";
            add_range(o.filter, parse_filter_expression("reduced Chi2<=1e9"));
            const auto entries = study_rows(root, o);
            QCOMPARE(entries.size(), std::size_t{2});
            std::set<fs::path> maps;
            for (const study_entry& e : entries) {
                QVERIFY2(e.row.error.empty() && e.map_error.empty(),
                         (e.row.error + e.map_error).c_str());
                QVERIFY(e.map_written);
            }
            const auto paths = map_paths(*o.maps_dir, std::vector<fs::path>{"x.xlsx", "x.xlsm"}, o);
            QVERIFY(paths[0] != paths[1]);
            for (const fs::path& p : paths) QVERIFY2(fs::exists(p), p.c_str());

            // The finite cells of x.xlsx's map are the values its statistics summarise.
            const model::export_model m(workbook::load_workbook(file));
            const std::vector<double>* values = m.param(parameter);
            QVERIFY(values);
            std::size_t finite = 0;
            for (std::size_t i = 0; i < values->size(); ++i) {
                if (std::isfinite((*values)[i]) && m.valid().contains(m.labels().pixels[i]))
                    ++finite;
            }
            QCOMPARE(entries[1].row.path, std::string("x.xlsx"));
            QCOMPARE(entries[1].row.summary.used, finite);
        }
        study_options o;
        QCOMPARE(
            map_paths("m", std::vector<fs::path>{"a/x.xlsx", "a/x.xlsm", "b/x.xlsx", "x.xlsx"}, o),
            (std::vector<fs::path>{"m/a/x.xlsx_CF_D.tif", "m/a/x.xlsm_CF_D.tif", "m/b/x_CF_D.tif",
                                   "m/x_CF_D.tif"}));
        // A name that keeps its extension can meet another's stem; it gets a number.
        QCOMPARE(map_paths("m", std::vector<fs::path>{"x.xlsx", "x.xlsm", "x.xlsx.xlsx"}, o),
                 (std::vector<fs::path>{"m/x.xlsx_CF_D.tif", "m/x.xlsm_CF_D.tif",
                                        "m/x.xlsx_CF_D_2.tif"}));
    }

    // A folder below the study's that cannot be read is a row of its own with its error, not a
    // condition lost without a word. A path longer than the system takes cannot be opened even
    // by root, as a folder without permissions can by root.
    void a_folder_that_cannot_be_read() {
        fixture::temp_dir tmp;
        const fs::path root = tmp.path() / "study";
        fs::create_directories(root / "control");
        fixture::write_export(root / "control" / "a.xlsx");
        // "drug/nnn.../nnn...", deeper than PATH_MAX: made one level at a time.
        fs::create_directories(root / "drug");
        int dir = ::open((root / "drug").c_str(), O_RDONLY | O_DIRECTORY);
        QVERIFY(dir >= 0);
        const std::string level(200, 'n');
        fs::path deep = root / "drug";
        while (deep.native().size() <= PATH_MAX) {
            QCOMPARE(::mkdirat(dir, level.c_str(), 0755), 0);
            const int next = ::openat(dir, level.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(dir);
            QVERIFY(next >= 0);
            dir = next;
            deep /= level;
        }
        ::close(dir);

        const auto entries = study_rows(root, {});
        QCOMPARE(entries.size(), std::size_t{2});
        QCOMPARE(entries[0].row.path, std::string("control/a.xlsx"));
        QVERIFY(entries[0].row.error.empty());
        const study_entry& lost = entries[1];
        QVERIFY2(lost.row.path.starts_with("drug/nnn"), lost.row.path.c_str());
        QCOMPARE(lost.row.condition, std::string("drug"));
        QVERIFY2(lost.row.error.starts_with("cannot read the folder " + root.string() + "/drug/"),
                 lost.row.error.c_str());
        QVERIFY(!lost.counted);
        // The tree goes with a walk that opens each level by its parent.
        QCOMPARE(std::system(("cd '" + root.string() + "/drug' && rm -rf " + level).c_str()), 0);
    }

    // Errors that come from beyond the reader name their workbook too: a map that cannot be
    // written stays apart from the row's numbers.
    void errors_name_their_workbook() {
        fixture::temp_dir tmp;
        const fs::path root = tmp.path() / "study";
        fs::create_directories(root);
        const fs::path file = fixture::write_export(root / "a.xlsx");
        study_options o;
        o.maps_dir = tmp.path() / "maps";
        // Where the map goes there is a folder, which no file replaces.
        fs::create_directories(map_path(*o.maps_dir, "a.xlsx", o) / "in the way");
        const auto entries = study_rows(root, o);
        QCOMPARE(entries.size(), std::size_t{1});
        QVERIFY2(entries[0].row.error.empty(), entries[0].row.error.c_str());
        QVERIFY(entries[0].summarized && !entries[0].map_written);
        QVERIFY2(entries[0].map_error.find(file.string()) != std::string::npos,
                 entries[0].map_error.c_str());
    }

    // Cancel while a read does not return (a file system that does not answer) still gives the
    // rows read to the end, soon, and the read left behind ends on its own later.
    void cancel_while_a_read_blocks() {
        fixture::temp_dir tmp;
        const fs::path root = tmp.path() / "study";
        fs::create_directories(root);
        for (const char* name : {"a.xlsx", "b.xlsx", "c.xlsx"}) fixture::write_export(root / name);

        std::mutex m;
        std::condition_variable cv;
        bool released = false, blocked_read_done = false;
        std::atomic<int> done{0};
        study_options o;
        o.threads = 2;
        o.load = [&](const fs::path& file, const model::parts& parts,
                     const workbook::load_options& lo) {
            if (file.filename() != "b.xlsx") return model::load_export(file, parts, lo);
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return released; });
            }
            // The study has gone: the load is told to stop at its first question.
            std::exception_ptr error;
            std::shared_ptr<const model::export_model> model;
            try {
                model = model::load_export(file, parts, lo);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(m);
            blocked_read_done = true;
            cv.notify_all();
            if (error) std::rethrow_exception(error);
            return model;
        };
        o.progress = [&](std::size_t, std::size_t, const std::string&) { ++done; };
        o.keep_going = [&] { return done < 2; };
        // Released only well after the study should have come back; before, it would wait here.
        std::thread release([&] {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
            released = true;
            cv.notify_all();
        });
        const auto entries = study_rows(root, o);
        bool returned_while_blocked = false;
        {
            const std::lock_guard lock(m);
            returned_while_blocked = !released;
            released = true;
            cv.notify_all();
        }
        release.join();
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return blocked_read_done; });
        }
        QVERIFY(returned_while_blocked);
        QCOMPARE(entries.size(), std::size_t{2});
        QCOMPARE(entries[0].row.path, std::string("a.xlsx"));
        QCOMPARE(entries[1].row.path, std::string("c.xlsx"));
        for (const auto& e : entries) QVERIFY(e.summarized);
    }

    // Workers as many as the CPUs the process may use, however many the machine has.
    void workers_follow_the_affinity_mask_data() {
        QTest::addColumn<int>("cpus");
        QTest::newRow("one CPU") << 1;
        QTest::newRow("two CPUs") << 2;
    }
    void workers_follow_the_affinity_mask() {
        QFETCH(int, cpus);
        cpu_set_t all;
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        if (CPU_COUNT(&all) < cpus) QSKIP("fewer CPUs than the case needs");
        fixture::temp_dir tmp;
        for (int i = 0; i < 6; ++i)
            fixture::write_export(tmp.file("w" + std::to_string(i) + ".xlsx"));
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &some);
                ++taken;
            }
        }
        QCOMPARE(sched_setaffinity(0, sizeof some, &some), 0);
        const auto threads_now = [] {
            std::size_t n = 0;
            for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.exists();
            return n;
        };
        const std::size_t before = threads_now();
        std::size_t most = 0;
        study_options o;
        o.keep_going = [&] {
            most = std::max(most, threads_now());
            return true;
        };
        const unsigned usable = shell::usable_cpus();
        const auto entries = study_rows(tmp.path(), o);
        QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
        QCOMPARE(usable, static_cast<unsigned>(cpus));
        QCOMPARE(entries.size(), std::size_t{6});
        for (const auto& e : entries) QVERIFY2(e.row.error.empty(), e.row.error.c_str());
        // A worker per CPU, each reading its sheets without helpers of its own.
        QVERIFY2(most <= before + static_cast<std::size_t>(cpus),
                 (std::to_string(most - before) + " threads more").c_str());
        QVERIFY(shell::usable_cpus() >= 1);
    }

    // The workers' loads share one memory budget: together they never hold more cells than it
    // allows, and a workbook refused because of what the others hold is read again alone.
    void loads_share_one_memory_budget() {
        fixture::temp_dir tmp;
        auto options = fixture::small_export_options();
        options.width = options.height = 16;
        const fs::path file = fixture::write_export(tmp.file("w0.xlsx"), options);
        for (int i = 1; i < 6; ++i)
            fs::copy_file(file, tmp.file("w" + std::to_string(i) + ".xlsx"));

        // What one read of the study's sheets charges.
        const model::parts parts = study_parts({});
        workbook::memory_budget unlimited(~std::uint64_t{0});
        workbook::load_options lo;
        lo.sheets = model::sheets_for(parts);
        lo.shared_memory = &unlimited;
        workbook::load_workbook(file, lo);
        const std::uint64_t one = unlimited.peak.load();
        QVERIFY(one > 0);
        QCOMPARE(unlimited.used.load(), std::uint64_t{0});  // given back at the load's end

        // Too small for one: refused, and nothing stays charged.
        workbook::memory_budget tiny(one / 2);
        lo.shared_memory = &tiny;
        try {
            workbook::load_workbook(file, lo);
            QFAIL("no error");
        } catch (const workbook::workbook_error& e) {
            QCOMPARE(e.kind(), workbook::error_kind::too_large);
            QVERIFY2(std::string(e.what()).find("share") != std::string::npos, e.what());
        }
        QCOMPARE(tiny.used.load(), std::uint64_t{0});
        QVERIFY(tiny.refusals.load() >= 1);

        // Room for about two at once, six workers starting together: every workbook is read,
        // those refused beside the others again alone, and the budget is never passed.
        std::mutex m;
        std::condition_variable cv;
        int started = 0;
        std::uint64_t limit = 0, most = 0;
        study_options o;
        o.threads = 6;
        o.memory_limit = one * 5 / 2;
        o.load = [&](const fs::path& f, const model::parts& p, const workbook::load_options& lo) {
            {
                std::unique_lock lock(m);
                ++started;
                cv.notify_all();
                cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return started >= 6; });
            }
            auto model = model::load_export(f, p, lo);
            const std::lock_guard lock(m);
            limit = lo.shared_memory->limit;
            most = std::max(most, lo.shared_memory->peak.load());
            return model;
        };
        const auto entries = study_rows(tmp.path(), o);
        QCOMPARE(entries.size(), std::size_t{6});
        for (const auto& e : entries) QVERIFY2(e.row.error.empty(), e.row.error.c_str());
        QCOMPARE(limit, one * 5 / 2);
        QVERIFY(most <= limit);
        QVERIFY(most >= one);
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
