// A simulated stack correlated and saved as a workbook, read back by the reader: the lag axis,
// every curve and SD value, the pixel labels, N&B and the settings as correlated, one and two
// colours, a pixel zero throughout (NaN); numbers under a comma-decimal locale; a target whose
// folder is missing.
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "batch/export_fit.h"
#include "data_export/table.h"
#include "export_writer/workbook_writer.h"
#include "fcs/further_sheets.h"
#include "fcs/sheet_readers.h"
#include "model/correlated_stack.h"
#include "model/export_model.h"
#include "sample/simulated_stack.h"
#include "stack/correlate.h"
#include "stack_test_tiff.h"
#include "support/comma_locale.h"
#include "workbook/workbook.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The bound a 16-digit decimal would keep to (half a unit of the 16th digit, then the rounding to
// the nearest double); every value must moreover read back exactly (see the checks' callers).
constexpr double digits16_error = 5e-16 + 0x1p-53;

struct agreement {
    std::size_t values = 0, exact = 0;
    double worst = 0.0;  // relative
};

// Compares what was saved with what was read back; NaN must come back as NaN.
void compare(const std::vector<double>& saved, std::span<const double> read, agreement& a,
             const char* what) {
    QCOMPARE(read.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i) {
        ++a.values;
        if (std::isnan(saved[i])) {
            QVERIFY2(std::isnan(read[i]), what);
            ++a.exact;
            continue;
        }
        if (read[i] == saved[i]) {
            ++a.exact;
            continue;
        }
        const double rel = std::abs(read[i] - saved[i]) / std::abs(saved[i]);
        a.worst = std::max(a.worst, rel);
        QVERIFY2(rel <= digits16_error, what);
    }
}

std::string stack_path(const QTemporaryDir& dir, std::uint32_t width) {
    sample::stack_options o;
    o.width = width;
    o.height = 4;
    o.frames = 2500;
    o.bleach_time = 5.0;
    const std::string path = dir.filePath("stack.tif").toStdString();
    sample::write_simulated_stack(o, path);
    return path;
}

// Noise on every pixel but (1, 0), which stays zero throughout: its curves and N&B are NaN.
std::string zero_pixel_stack_path(const QTemporaryDir& dir) {
    test::tiff_stack_options o;
    o.frames = 2500;
    const std::string path = dir.filePath("zero.tif").toStdString();
    std::mt19937_64 rng(7);
    test::write_tiff_stack(path, o, [&](std::uint64_t, std::uint32_t x, std::uint32_t y) {
        return x == 1 && y == 0 ? 0.0 : double(100 + rng() % 50);
    });
    return path;
}

stack::correlate_settings settings_for(stack::channel_split channels) {
    stack::correlate_settings s;
    s.bleach = stack::bleach_kind::polynomial;
    s.channels = channels;
    s.threads = 2;
    return s;
}

// Channel 0 (lag 0), which the curve and lag readers drop: each row's cell in `column` as the
// reader converts it, from row `first` on.
std::vector<double> lag0_cells(const workbook::workbook& wb, const std::string& sheet,
                               std::uint32_t column, std::uint32_t first) {
    const auto& s = wb.sheet_by_name(sheet);
    std::vector<double> out;
    for (std::uint32_t r = first; r < s.row_count(); ++r)
        out.push_back(
            fcs::to_number(s.row(r).at(column)).value_or(std::numeric_limits<double>::quiet_NaN()));
    return out;
}

// Every value but channel 0 of each row of `values`, `n` a row.
std::vector<double> after_lag0(const std::vector<double>& values, std::size_t n) {
    std::vector<double> out;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (i % n != 0) out.push_back(values[i]);
    return out;
}

std::vector<double> lag0_of(const std::vector<double>& values, std::size_t n) {
    std::vector<double> out;
    for (std::size_t i = 0; i < values.size(); i += n) out.push_back(values[i]);
    return out;
}

void check_read_back(const stack::correlate_result& r, const fs::path& file, agreement& a) {
    model::parts whole;
    whole.whole = true;
    const auto m = model::load_export(file, whole);
    const std::size_t n = r.lag_times.size();
    compare(after_lag0(r.lag_times, n), m->lag_axis(), a, "Lag Time");
    const std::vector<double> lag_cells = lag0_cells(m->book(), "Lag Time", 1, 1);
    compare({r.lag_times[0]}, std::span(lag_cells).first(1), a, "Lag Time");
    for (const auto& g : r.curves) {
        for (const auto& [name, values] :
             {std::pair{g.name, &g.values}, std::pair{g.name + " - Standard Deviation", &g.sd}}) {
            const auto& c = m->curves(name);
            QCOMPARE(c.size(), r.pixels.size());
            QCOMPARE(c.channels(), n - 1);
            for (std::size_t p = 0; p < r.pixels.size(); ++p) {
                QCOMPARE(c.pixels()[p].x, r.pixels[p].first);
                QCOMPARE(c.pixels()[p].y, r.pixels[p].second);
            }
            compare(after_lag0(*values, n), c.values(), a, name.c_str());
            compare(lag0_of(*values, n), lag0_cells(m->book(), name, 1, 0), a, name.c_str());
        }
    }
    const auto nb = fcs::read_number_brightness(m->book());
    QCOMPARE(nb.pixels.size(), r.pixels.size());
    for (std::size_t p = 0; p < r.pixels.size(); ++p) {
        QCOMPARE(nb.pixels[p].x, r.pixels[p].first);
        QCOMPARE(nb.pixels[p].y, r.pixels[p].second);
    }
    compare(r.number, nb.number, a, "Number");
    compare(r.brightness, nb.brightness, a, "Brightness");
    // Under the exports' header row.
    const auto& read = m->settings();
    QCOMPARE(read.size(), r.settings.size() + 1);
    QCOMPARE(read[0].first, std::string("Parameter Name"));
    QCOMPARE(read[0].second, std::string("Parameter Value"));
    for (std::size_t i = 0; i < r.settings.size(); ++i) {
        QCOMPARE(read[i + 1].first, r.settings[i].first);
        QCOMPARE(read[i + 1].second, r.settings[i].second);
    }
}

}  // namespace

class stack_workbook_test : public QObject {
    Q_OBJECT
private slots:
    void saved_workbook_reads_back_as_correlated_data();
    void saved_workbook_reads_back_as_correlated();
    void missing_folder_is_refused_and_leaves_nothing();
    void numbers_keep_their_point_under_a_comma_locale();
    void ccf_distance_reaches_the_fit_data();
    void ccf_distance_reaches_the_fit();
    void stopped_save_leaves_what_was_there_data();
    void stopped_save_leaves_what_was_there();
};

void stack_workbook_test::saved_workbook_reads_back_as_correlated_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("width");  // of the simulated stack; 0 for the one with a zero pixel
    QTest::newRow("one colour") << int(stack::channel_split::none) << 5;
    QTest::newRow("two colours") << int(stack::channel_split::left_right) << 10;
    QTest::newRow("a pixel zero throughout") << int(stack::channel_split::none) << 0;
}

void stack_workbook_test::saved_workbook_reads_back_as_correlated() {
    QFETCH(int, channels);
    QFETCH(int, width);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto settings = settings_for(stack::channel_split(channels));
    std::string path;
    if (width == 0) {
        path = zero_pixel_stack_path(dir);
        settings.frame_time = 0.001;
    } else {
        path = stack_path(dir, std::uint32_t(width));
    }
    const auto r = stack::correlate(path, settings);
    if (width == 0) QVERIFY(std::isnan(r.curves[0].values[1 * r.lag_times.size() + 1]));
    QCOMPARE(r.curves.size(), channels == int(stack::channel_split::none) ? 1u : 3u);
    const fs::path file = dir.filePath("export.xlsx").toStdString();
    export_writer::save_workbook(*model::correlated_export(r, path), file);
    agreement a;
    check_read_back(r, file, a);
    if (width == 0) {
        // As the exports write it: a number cell holding "NAN" is a damaged file to a
        // spreadsheet.
        const auto wb = workbook::load_workbook(file);
        const auto cell = wb->sheet_by_name("CF").row(1).at(2);
        QVERIFY(cell.is_text());
        QCOMPARE(std::string(cell.text), std::string("NaN"));
    }
    std::printf("%zu values, %zu read back exactly, worst relative error %.3g\n", a.values, a.exact,
                a.worst);
    QCOMPARE(a.exact, a.values);
}

void stack_workbook_test::missing_folder_is_refused_and_leaves_nothing() {
    QTemporaryDir dir, tmp;
    QVERIFY(dir.isValid() && tmp.isValid());
    const auto r = stack::correlate(stack_path(dir, 3), settings_for(stack::channel_split::none));
    // The workbook is assembled in the temporary folder: nothing may stay there either.
    qputenv("TMPDIR", tmp.path().toUtf8());
    const fs::path target = fs::path(dir.path().toStdString()) / "missing" / "export.xlsx";
    try {
        export_writer::save_workbook(*model::correlated_export(r, "stack.tif"), target);
        QFAIL("a target in a missing folder was written");
    } catch (const data_export::export_error& e) {
        QCOMPARE(e.path(), target);
        QVERIFY2(std::string(e.what()).find(target.string()) != std::string::npos, e.what());
    }
    qunsetenv("TMPDIR");
    QVERIFY(!fs::exists(target.parent_path()));
    QVERIFY(fs::is_empty(tmp.path().toStdString()));
}

void stack_workbook_test::numbers_keep_their_point_under_a_comma_locale() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto r = stack::correlate(stack_path(dir, 3), settings_for(stack::channel_split::none));
    const std::string why = test::use_comma_decimal_locale();
    if (!why.empty()) QSKIP(why.c_str());
    const fs::path file = dir.filePath("export.xlsx").toStdString();
    export_writer::save_workbook(*model::correlated_export(r, "stack.tif"), file);
    agreement a;
    check_read_back(r, file, a);
}

void stack_workbook_test::ccf_distance_reaches_the_fit_data() {
    QTest::addColumn<int>("binning");
    QTest::addColumn<bool>("overlap");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<double>("step");  // um on the sample between neighbouring output pixels
    // 24 um camera pixels at 100 x: 0.24 um on the sample.
    QTest::newRow("single pixels") << 1 << false << 1 << 0 << 0.24;
    QTest::newRow("bins side by side") << 2 << false << 0 << -1 << 0.48;
    QTest::newRow("overlapping bins") << 2 << true << 2 << 1 << 0.24;
    QTest::newRow("overlapping bins of 3") << 3 << true << -1 << 0 << 0.24;
}

// The separation the fit takes for a spatial cross-correlation is the distance between the
// pixels correlated: binned pixels lie a bin apart, overlapping ones a camera pixel.
void stack_workbook_test::ccf_distance_reaches_the_fit() {
    QFETCH(int, binning);
    QFETCH(bool, overlap);
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(double, step);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto s = settings_for(stack::channel_split::none);
    s.binning = std::uint32_t(binning);
    s.overlap = overlap;
    s.ccf_dx = dx;
    s.ccf_dy = dy;
    s.pixel_size = 24.0;
    s.magnification = 100.0;
    s.na = 1.49;
    s.lambda1 = 515.0;
    s.sigma1 = 0.8;
    const std::string path = stack_path(dir, 8);
    const auto m = model::correlated_export(stack::correlate(path, s), path);
    const fit::optics o = batch::fit_optics(*m, fcs::group::cf, std::nullopt, std::nullopt);
    QCOMPARE(o.a, 0.24 * binning);
    QCOMPARE(o.rx, dx * step);
    QCOMPARE(o.ry, dy * step);
}

void stack_workbook_test::stopped_save_leaves_what_was_there_data() {
    QTest::addColumn<int>("stop_at");  // the report that answers stop; 0: none
    QTest::newRow("runs to the end") << 0;
    QTest::newRow("stopped at once") << 1;
    QTest::newRow("stopped among the rows") << 3;
    QTest::newRow("stopped at the last report") << -1;
}

// A save reports how far it is, and one told to stop throws, leaving the target as it was and
// nothing in the temporary folder, wherever it is stopped.
void stack_workbook_test::stopped_save_leaves_what_was_there() {
    QFETCH(int, stop_at);
    QTemporaryDir dir, tmp;
    QVERIFY(dir.isValid() && tmp.isValid());
    const auto r = stack::correlate(stack_path(dir, 5), settings_for(stack::channel_split::none));
    const auto m = model::correlated_export(r, "stack.tif");
    // How many reports a whole save makes.
    std::vector<double> shares;
    export_writer::save_options count;
    count.progress = [&](double share) {
        shares.push_back(share);
        return true;
    };
    const fs::path whole = dir.filePath("whole.xlsx").toStdString();
    export_writer::save_workbook(*m, whole, count);
    QVERIFY(shares.size() >= 4);
    QVERIFY(std::is_sorted(shares.begin(), shares.end()));
    QVERIFY(shares.front() >= 0.0);
    QCOMPARE(shares.back(), 1.0);
    if (stop_at == 0) return;

    const fs::path target = dir.filePath("export.xlsx").toStdString();
    {
        std::FILE* f = std::fopen(target.c_str(), "wb");
        QVERIFY(f);
        std::fputs("before", f);
        std::fclose(f);
    }
    const int stop = stop_at < 0 ? int(shares.size()) : stop_at;
    int calls = 0;
    export_writer::save_options options;
    options.progress = [&](double) { return ++calls < stop; };
    qputenv("TMPDIR", tmp.path().toUtf8());
    try {
        export_writer::save_workbook(*m, target, options);
        qunsetenv("TMPDIR");
        QFAIL("a stopped save ended");
    } catch (const data_export::export_error& e) {
        qunsetenv("TMPDIR");
        QCOMPARE(e.path(), target);
        QCOMPARE(e.cause(), std::string("cancelled"));
    }
    QCOMPARE(calls, stop);
    QCOMPARE(fs::file_size(target), std::uintmax_t(6));
    QVERIFY(fs::is_empty(tmp.path().toStdString()));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
        files += e.is_regular_file();
    QCOMPARE(files, std::size_t(3));  // the stack, the whole save and the target as it was
}

QTEST_GUILESS_MAIN(stack_workbook_test)
#include "stack_workbook_test.moc"
