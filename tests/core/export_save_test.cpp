// A model made from arrays saved as a workbook and read back: every double as it was, bit for
// bit (the awkward ones a 16-digit printer loses, and NaN and the infinities as text); a stack
// correlated and never fitted as a model of its curves (labels, grid, valid pixels, the further
// names); a fit table written as the group's fit-parameter sheet in the exports' layout; what
// the save refuses.
#include <QTemporaryDir>
#include <QtTest>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "data_export/table.h"
#include "export_writer/workbook_writer.h"
#include "model/correlated_stack.h"
#include "model/export_model.h"
#include "model/export_source.h"
#include "stack/correlate.h"
#include "stack_test_tiff.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

std::shared_ptr<const model::export_model> load(const fs::path& file) {
    model::parts whole;
    whole.whole = true;
    return model::load_export(file, whole);
}

// One pixel's curve of `values` (lag 0 apart), with its lag axis of as many lags.
model::export_source one_curve(const std::vector<double>& values, double lag_zero) {
    model::export_source s;
    s.path = "arrays.tif";
    for (std::size_t k = 0; k < values.size(); ++k) s.lag_axis.push_back(1e-3 * double(k + 1));
    s.settings = {{"Parameter Name", "Parameter Value"}, {"Frame time", "0.001"}};
    s.curves.push_back({"CF", {{3, 7}}, values.size(), values, {lag_zero}});
    return s;
}

// Camera noise over 4 x 3 pixels, (1, 0) zero throughout.
std::string noise_stack(const QTemporaryDir& dir) {
    test::tiff_stack_options o;
    o.frames = 600;
    const std::string path = dir.filePath("noise.tif").toStdString();
    std::mt19937_64 rng(3);
    test::write_tiff_stack(path, o, [&](std::uint64_t, std::uint32_t x, std::uint32_t y) {
        return x == 1 && y == 0 ? 0.0 : double(100 + rng() % 50);
    });
    return path;
}

stack::correlate_result correlate_noise(const QTemporaryDir& dir) {
    stack::correlate_settings s;
    s.frame_time = 0.001;
    s.p = 8;
    s.q = 4;
    s.threads = 2;
    return stack::correlate(noise_stack(dir), s);
}

}  // namespace

class export_save_test : public QObject {
    Q_OBJECT
private slots:
    // Doubles whose 16 significant digits read back as another double, and the edges of the
    // format: each value comes back with the same bits, NaN as NaN and the infinities as
    // themselves (written as the exports' texts).
    void awkward_doubles_read_back_bit_for_bit_data() {
        QTest::addColumn<double>("value");
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2;
        QTest::newRow("1/3") << 1.0 / 3.0;
        QTest::newRow("17 digits") << 0.12345678901234568;
        QTest::newRow("largest") << std::numeric_limits<double>::max();
        QTest::newRow("smallest normal") << std::numeric_limits<double>::min();
        QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min();
        QTest::newRow("2^53 + 2") << 9007199254740994.0;
        QTest::newRow("negative zero") << -0.0;
        QTest::newRow("negative, tiny") << -2.2250738585072009e-308;
        QTest::newRow("1e23") << 1e23;
        QTest::newRow("5e-324 times 3") << 1.5e-323;
        QTest::newRow("NaN") << not_a_number;
        QTest::newRow("infinity") << inf;
        QTest::newRow("minus infinity") << -inf;
    }
    void awkward_doubles_read_back_bit_for_bit() {
        QFETCH(double, value);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The value among others, in a curve, as its lag 0 and in a fit table.
        const std::vector<double> curve{0.5, value, 1.0 / 7.0};
        auto source = one_curve(curve, value);
        model::parameter_table t{"Fit 1", {{3, 7}}, {"D"}, {{value}}, {true}};
        source.tables.push_back(t);
        // The group's own table given as arrays, written as the ACF1 fit sheet.
        t.name = "CF - Fit Parameters";
        source.tables.push_back(t);
        const auto m = model::make_export(source);
        export_writer::save_options options;
        options.fit_tables[0] = "Fit 1";
        options.fit_tables[1] = "CF - Fit Parameters";
        const fs::path file = dir.filePath("awkward.xlsx").toStdString();
        export_writer::save_workbook(*m, file, options);

        const auto back = load(file);
        const auto read = back->curves("CF").values();
        QCOMPARE(read.size(), curve.size());
        const auto same = [](double got, double want) {
            return std::isnan(want) ? std::isnan(got) : bits(got) == bits(want);
        };
        for (std::size_t k = 0; k < curve.size(); ++k)
            QVERIFY2(same(read[k], curve[k]), std::to_string(read[k]).c_str());
        const auto& lag0 = back->book().sheet_by_name("CF").row(0).at(1);
        QVERIFY(same(fcs::to_number(lag0).value_or(-1.0), value));
        QVERIFY(same(back->column(*fcs::column_of(back->columns(), "D"))[0], value));
        const fcs::fit_row* acf1 = back->fit_table(model::group::acf1).find({3, 7});
        QVERIFY(acf1);
        QVERIFY(same(fcs::param_value(*acf1, 2), value));
        if (!std::isfinite(value)) {
            // A number cell cannot hold these: the exports' text.
            QVERIFY(lag0.is_text());
            QCOMPARE(std::string(lag0.text), std::string(std::isnan(value) ? "NaN"
                                                         : value > 0       ? "Infinity"
                                                                           : "-Infinity"));
        } else {
            QVERIFY(lag0.kind == workbook::cell_kind::number);
        }
    }

    // A sheet many times the piece the package is rewritten in: every cell whose number needs
    // 17 digits is a number cell again, wherever the pieces cut it, with its exact value.
    void large_sheet_keeps_every_cell_a_number() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        model::export_source s;
        s.path = "large.tif";
        constexpr std::size_t pixels = 3000, lags = 120;
        for (std::size_t k = 0; k < lags; ++k) s.lag_axis.push_back(1e-3 * double(k + 1));
        model::curve_set c{"CF", {}, lags, {}, {}};
        for (std::size_t p = 0; p < pixels; ++p) {
            c.pixels.push_back({std::int64_t(p % 60), std::int64_t(p / 60)});
            c.lag_zero.push_back(1.0 / double(p + 3));
            for (std::size_t k = 0; k < lags; ++k)
                c.values.push_back(1.0 / double(p + 7) + 1.0 / double(k + 11));
        }
        s.curves.push_back(c);
        const fs::path file = dir.filePath("large.xlsx").toStdString();
        export_writer::save_workbook(*model::make_export(s), file);
        const auto back = load(file);
        const workbook::sheet& sheet = back->book().sheet_by_name("CF");
        QCOMPARE(std::size_t(sheet.row_count()), pixels);
        for (std::uint32_t r = 0; r < pixels; ++r) {
            const workbook::row_view row = sheet.row(r);
            for (std::uint32_t col = 1; col <= lags + 1; ++col) {
                const workbook::cell_value v = row.at(col);
                const double want = col == 1 ? c.lag_zero[r] : c.values[r * lags + col - 2];
                if (v.kind != workbook::cell_kind::number || bits(v.number) != bits(want))
                    QFAIL(("row " + std::to_string(r + 1) + ", column " + std::to_string(col + 1))
                              .c_str());
            }
        }
    }

    // A stack correlated and not fitted: no fit table, yet the pixels are labelled and placed,
    // valid where their curve holds numbers, and what the stack gives is offered by name.
    void correlated_stack_is_a_model_of_its_curves() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto r = correlate_noise(dir);
        const auto m = model::correlated_export(r, dir.filePath("noise.tif").toStdString());
        QVERIFY(!m->has_group(model::group::cf));
        const model::pixel_labels& l = m->labels();
        QCOMPARE(l.pixels.size(), std::size_t(12));
        QCOMPARE(l.x_labels, (std::vector<std::int64_t>{0, 1, 2, 3}));
        QCOMPARE(l.y_labels, (std::vector<std::int64_t>{0, 1, 2}));
        QCOMPARE(l.pixels[5].x, 1);
        QCOMPARE(l.pixels[5].y, 1);
        QCOMPARE(l.column_of[5], std::size_t(1));
        QCOMPARE(l.row_of[5], std::size_t(1));
        QCOMPARE(m->valid().size(), std::size_t(11));
        QVERIFY(!m->valid().contains({1, 0}));
        QVERIFY(m->columns().empty());
        QCOMPARE(m->lag_axis().size(), r.lag_times.size() - 1);
        QCOMPARE(m->lag_axis()[0], r.lag_times[1]);
        QCOMPARE(m->curves("CF").channels(), r.lag_times.size() - 1);
        QCOMPARE(m->curves("CF - Standard Deviation").values()[0], r.curves[0].sd[1]);
        const std::vector<std::string> names = m->param_names();
        for (const char* name : {"Number", "Brightness", "Intensity: Mean", "Intensity: Saturated"})
            QVERIFY2(std::find(names.begin(), names.end(), name) != names.end(), name);
        QCOMPARE((*m->param("Intensity: Mean"))[5], r.intensity[5]);
        QCOMPARE((*m->param("Number"))[5], r.number[5]);
        QVERIFY(std::isnan((*m->param("Number"))[1]));
        // No fit and no filter: every valid pixel passes.
        QCOMPARE(m->passing({})->passing.size(), std::size_t(11));
        // A fit added later is offered and filtered like any table.
        std::vector<double> d(12, 1.0);
        d[5] = 5.0;
        std::vector<bool> ok(12, true);
        m->add_table("Fit 1", {"D"}, {d}, ok);
        fcs::pixel_filter f;
        f.enabled = true;
        f.ranges.push_back({"Fit 1: D", 2.0, std::nullopt});
        QCOMPARE(m->passing(f)->passing.size(), std::size_t(1));
    }

    // The fit table chosen for CF becomes "CF - Fit Parameters" in the exports' layout: its
    // parameters under their names in the exports' columns, the status in column O, the rest
    // after it; read back, the pixels, the valid fits and every value are those of the table.
    void fit_table_saved_as_the_fit_sheet() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto r = correlate_noise(dir);
        const auto m = model::correlated_export(r, "noise.tif");
        const std::size_t n = m->labels().pixels.size();
        std::vector<double> d(n), d_se(n), chi(n);
        std::vector<bool> ok(n);
        for (std::size_t p = 0; p < n; ++p) {
            d[p] = 1e-12 * (1.0 + 1.0 / double(p + 3));
            d_se[p] = d[p] / 7.0;
            chi[p] = 1.0 + 0.1 / double(p + 1);
            ok[p] = p % 3 != 0;
        }
        d[4] = not_a_number;
        m->add_table("Fit 1", {"D", "D SE", "reduced Chi2"}, {d, d_se, chi}, ok);
        export_writer::save_options options;
        options.fit_tables[0] = "Fit 1";
        const fs::path file = dir.filePath("fitted.xlsx").toStdString();
        export_writer::save_workbook(*m, file, options);

        const auto back = load(file);
        QVERIFY(back->has_group(model::group::cf));
        const auto& header = back->book().sheet_by_name("CF - Fit Parameters").row(0);
        QCOMPARE(std::string(header.at(2).text), std::string("D"));
        QCOMPARE(std::string(header.at(12).text), std::string("reduced Chi2"));
        QCOMPARE(std::string(header.at(14).text), std::string("valid pixels"));
        QCOMPARE(std::string(header.at(15).text), std::string("D SE"));
        QCOMPARE(back->labels().pixels, m->labels().pixels);
        for (std::size_t p = 0; p < n; ++p)
            QCOMPARE(back->valid().contains(m->labels().pixels[p]), bool(ok[p]));
        const auto& d_back = *back->param("D");
        for (std::size_t p = 0; p < n; ++p) {
            if (p == 4) {
                QVERIFY(std::isnan(d_back[p]));
                continue;
            }
            QCOMPARE(bits(d_back[p]), bits(d[p]));
            QCOMPARE(bits((*back->param("D SE"))[p]), bits(d_se[p]));
            QCOMPARE(bits((*back->param("reduced Chi2"))[p]), bits(chi[p]));
        }
        // The curves, N&B and the settings are there as well.
        QCOMPARE(back->curves("CF").size(), n);
        QCOMPARE(bits((*back->param("Brightness"))[3]), bits(r.brightness[3]));
        QCOMPARE(back->settings(), m->settings());
    }

    // A table the model lacks, and a model read from a file (whose file holds it already):
    // refused, naming the target, and nothing written.
    void save_refusals_data() {
        QTest::addColumn<bool>("from_file");
        QTest::newRow("unknown fit table") << false;
        QTest::newRow("workbook read from a file") << true;
    }
    void save_refusals() {
        QFETCH(bool, from_file);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto m = model::make_export(one_curve({0.5, 0.25}, 1.0));
        export_writer::save_options options;
        if (from_file) {
            const fs::path first = dir.filePath("first.xlsx").toStdString();
            export_writer::save_workbook(*m, first);
            m = load(first);
        } else {
            options.fit_tables[0] = "Fit 9";
        }
        const fs::path target = dir.filePath("second.xlsx").toStdString();
        try {
            export_writer::save_workbook(*m, target, options);
            QFAIL("saved");
        } catch (const data_export::export_error& e) {
            QCOMPARE(e.path(), target);
            QVERIFY2(std::string(e.what()).find(from_file ? "read from" : "\"Fit 9\"") !=
                         std::string::npos,
                     e.what());
        }
        QVERIFY(!fs::exists(target));
    }
};

QTEST_GUILESS_MAIN(export_save_test)
#include "export_save_test.moc"
