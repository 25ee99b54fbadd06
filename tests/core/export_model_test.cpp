// The model of one export: each part read once and kept, curves decoded exactly as the curve
// reader gives them, faults and missing sheets raised as the readers raise them, and first use
// from several threads at once.
#include "model/export_model.h"

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch/study_rows.h"
#include "fcs/pixel_filter.h"
#include "maps/grid.h"
#include "model/export_source.h"
#include "param_views/param_samples.h"
#include "studyview/study_data.h"
#include "support/memory_workbook.h"

using namespace velmora;
using namespace velmora::test;
using fcs::pixel_coord;
using model::export_model;

Q_DECLARE_METATYPE(std::shared_ptr<const workbook::workbook>)

namespace {

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i]) || (!std::isnan(a[i]) && a[i] != b[i]))
            return false;
    }
    return true;
}

constexpr double no_number = std::numeric_limits<double>::quiet_NaN();

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Curve rows of every kind the reader sorts out: gaps that close up, text that reads as a number,
// a pixel given twice, rows of different lengths, values that are not numbers.
mem_sheet tricky_curves() {
    return {"CF",
            {
                {"heading", "lag 0", "lag 1"},
                {"(0, 0)", 9.0, 1.0, {}, 2.0, "3.5", " nan "},
                {"(1, 0)", 9.0, 1.0, "abc", mc::formula("A1"), 4.0},
                {"(2, 0)"},
                {"(3, 0)", 9.0, mc::boolean(true), mc::date(45000), 7.0, 8.0, 9.0, 10.0},
                {"(0, 0)", 9.0, 5.0, 6.0},
                {mc::styled(), 1.0, 2.0},
            }};
}

std::shared_ptr<const workbook::workbook> tricky_workbook() {
    return make_workbook(
        {settings_sheet(), lag_time_sheet({0.0, 1e-6, 1e-5, 1e-4}), tricky_curves(),
         fit_param_sheet({{0, 0, {5.0, 1e-12}},
                          {1, 0, {4.0, 2e-12}},
                          {3, 2, {3.0, 3e-12}, false},
                          {1, 0, {6.0, 4e-12}}})},
        "tricky.xlsx");
}

// The sheet name and cell of a workbook_error, and its message.
struct raised {
    QString what, sheet, cell;
    bool operator==(const raised&) const = default;
};

template <class F>
raised raised_by(F&& f) {
    try {
        f();
    } catch (const workbook::workbook_error& e) {
        return {QString::fromStdString(e.what()), QString::fromStdString(e.sheet()),
                QString::fromStdString(e.cell())};
    }
    return {QStringLiteral("no error"), {}, {}};
}

}  // namespace

class export_model_test : public QObject {
    Q_OBJECT

private slots:
    // A script's sheets= becomes the parts that read exactly those sheets, whatever kind each is.
    void parts_reading_reads_exactly_the_sheets_named() {
        using sheet_list = std::vector<std::string>;
        for (sheet_list sheets :
             {sheet_list{}, sheet_list{"Experimental settings"},
              sheet_list{"ACF2 - Fit Parameters", "N&B", "CF - Fit Parameters"},
              sheet_list{"Lag Time", "CF", "CF - Residuals", "PSF", "CF", "Sheet1"}}) {
            sheet_list read = model::sheets_for(model::parts_reading(sheets));
            std::sort(sheets.begin(), sheets.end());
            sheets.erase(std::unique(sheets.begin(), sheets.end()), sheets.end());
            std::sort(read.begin(), read.end());
            QCOMPARE(read, sheets);
        }
    }

    // A model filled from arrays, with the table of a later fit beside the export's own: the
    // curves and lags are those given, and the table's parameters are offered and read wherever
    // a fit parameter is: the metric lists, the filter, maps, histograms and scatter plots, the
    // study.
    void model_from_arrays_offers_a_further_table() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const std::vector<pixel_coord> px{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        model::export_source src;
        src.path = "computed.xlsx";
        src.lag_axis = {1e-5, 2e-5, 4e-5};
        src.curves = {{"CF", px, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                      {"CF - Standard Deviation", px, 3, std::vector<double>(12, 0.5)}};
        src.tables = {{"CF - Fit Parameters",
                       px,
                       {"N", "D"},
                       {{1, 2, 3, 4}, {10, 20, 30, 40}},
                       {true, true, true, false}},
                      {"Refit",
                       px,
                       {"D", "chi2"},
                       {{11, 21, 31, 41}, {0.5, 1.5, 2.5, 3.5}},
                       {true, false, true, true}}};
        const auto m = model::make_export(src);

        QCOMPARE(m->lag_axis(), src.lag_axis);
        const model::curve_matrix& cf = m->curves("CF");
        QVERIFY(std::equal(cf.pixels().begin(), cf.pixels().end(), px.begin(), px.end()));
        QCOMPARE(std::vector<double>(cf.numbers(1).begin(), cf.numbers(1).end()),
                 (std::vector<double>{4, 5, 6}));
        QCOMPARE(m->curves("CF - Standard Deviation").numbers(3)[2], 0.5);
        QCOMPARE(m->tables(), (std::vector<std::string>{"CF - Fit Parameters", "Refit"}));

        // The metric lists.
        const std::vector<std::string> names = m->param_names();
        for (const char* name : {"N", "D", "Refit: D", "Refit: chi2"})
            QVERIFY2(std::find(names.begin(), names.end(), name) != names.end(), name);
        // Its values where its own fit is valid.
        QVERIFY(same_values(*m->param("Refit: D"), {11, nan, 31, 41}));

        // Grid, 3D Grid and Export Data of a map.
        const maps::grid g = maps::build_grid(*m, "Refit: D", m->columns());
        QVERIFY(same_values(g.cells, {11, nan, 31, 41}));
        // Histogram and Scatter: pixels with a valid fit in both tables.
        const param_views::param_samples s =
            param_views::read_samples(*m, m->columns(), fcs::pixel_filter{}, "Refit: D", "N");
        QCOMPARE(s.pixels, (std::vector<pixel_coord>{{0, 0}, {0, 1}}));
        QCOMPARE(s.first, (std::vector<double>{11, 31}));
        QCOMPARE(s.second, (std::vector<double>{1, 3}));
        // The filter.
        const fcs::pixel_filter low_chi2{true, {{"Refit: chi2", std::nullopt, 2.0}}};
        const auto passing = m->passing(low_chi2);
        QCOMPARE(passing->total, std::size_t(3));
        QCOMPARE(passing->passing, (fcs::valid_pixels{{0, 0}}));

        // The study: its parameter list and the values it summarises.
        studyview::study_item item;
        item.model = m;
        const std::vector<std::string> offered = studyview::parameter_names({&item, 1});
        QVERIFY(std::find(offered.begin(), offered.end(), "Refit: chi2") != offered.end());
        batch::parameter_values values;
        batch::read_parameter(*m, "CF", "Refit: D", fcs::pixel_filter{}, values);
        // Every pixel with a valid CF fit, NaN where the further table has no valid value.
        QCOMPARE(values.pixels, (std::vector<pixel_coord>{{0, 0}, {1, 0}, {0, 1}}));
        QVERIFY(same_values(values.values, {11, nan, 31}));
    }

    // A model from arrays has no sheet behind it: its parts are those given, nothing is read,
    // a group's table given makes that group, and a part not given is missing as a sheet is.
    void model_from_arrays_reads_no_sheet() {
        const std::vector<pixel_coord> px{{0, 0}, {1, 0}, {0, 0}};
        model::export_source src;
        src.path = "stack.tif";
        src.settings = {{"NA", "1.2"}};
        src.curves = {{"CF", px, 2, {1, 2, 3, 4, 5, 6}}};
        src.tables = {{"CF - Fit Parameters", px, {"D"}, {{1, 2, 3}}, {true, true, false}},
                      {"ACF1 - Fit Parameters", px, {"D"}, {{7, 8, 9}}, {true, true, true}}};
        const auto m = model::make_export(src);

        QCOMPARE(m->settings(), (fcs::settings{{"NA", "1.2"}}));
        QVERIFY(m->has_settings());
        QVERIFY(m->has_group(fcs::group::acf1) && !m->has_group(fcs::group::acf2));
        // A pixel given again replaces its values where it first stood, as a sheet's row does.
        QCOMPARE(m->curves("CF").size(), std::size_t(2));
        QCOMPARE(m->curves("CF").numbers(0)[1], 6.0);
        QVERIFY(same_values(*m->param("ACF1: D"), {9, 8}));
        QCOMPARE(m->sheet_reads(), std::size_t(0));
        QVERIFY(!m->book().has_sheet("CF"));

        const raised lags = raised_by([&] { (void)m->lag_axis(); });
        QVERIFY2(lags.what.contains("stack.tif"), qPrintable(lags.what));
        QCOMPARE(raised_by([&] { (void)m->curves("CF - Residuals"); }).sheet,
                 QStringLiteral("CF - Residuals"));
    }

    // A fit computed after the export was loaded: its table, added to the loaded model, is
    // offered at once wherever a fit parameter is, without a sheet; a filter counted before it
    // came is counted again over its names, and a list of names handed out before stays good.
    void a_table_added_to_a_loaded_model_is_offered_everywhere() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const auto m = std::make_shared<const export_model>(make_workbook(
            {fit_param_sheet({{0, 0, {1}}, {1, 0, {2}}, {0, 1, {3}}, {1, 1, {4}, false}})},
            "loaded.xlsx"));
        const std::string n = m->columns().front().first;
        const fcs::pixel_filter low_d{true, {{"Fit 1: D", std::nullopt, 25.0}}};
        const std::vector<export_model::further_name>& names_before = m->further_names();
        const std::size_t count_before = names_before.size();
        QVERIFY(!m->param("Fit 1: D"));
        QCOMPARE(m->passing(low_d)->passing.size(), std::size_t(3));
        const std::size_t reads = m->sheet_reads();

        m->add_table("Fit 1", {"D", "chi2"}, {{10, 20, 30, 40}, {1, 1, 1, 1}},
                     {true, false, true, true});
        QCOMPARE(m->sheet_reads(), reads);
        QCOMPARE(names_before.size(), count_before);
        QCOMPARE(m->tables(), (std::vector<std::string>{"CF - Fit Parameters", "Fit 1"}));

        // The metric lists.
        const std::vector<std::string> names = m->param_names();
        for (const char* name : {"Fit 1: D", "Fit 1: chi2"})
            QVERIFY2(std::find(names.begin(), names.end(), name) != names.end(), name);
        const export_model::further_name* d = m->find_further("Fit 1: D");
        QVERIFY(d && d->available());
        QCOMPARE(d->table, std::string("Fit 1"));
        // Its values where its own fit is valid, and its table as a sheet's would read.
        QVERIFY(same_values(*m->param("Fit 1: D"), {10, nan, 30, 40}));
        QCOMPARE(fcs::param_value(*m->table_rows("Fit 1").find({1, 0}), 0), 20.0);
        QCOMPARE(m->table_valid("Fit 1"), (fcs::valid_pixels{{0, 0}, {0, 1}, {1, 1}}));

        // Grid, histogram and scatter, the filter.
        QVERIFY(
            same_values(maps::build_grid(*m, "Fit 1: D", m->columns()).cells, {10, nan, 30, 40}));
        const param_views::param_samples s =
            param_views::read_samples(*m, m->columns(), fcs::pixel_filter{}, "Fit 1: D", n);
        QCOMPARE(s.pixels, (std::vector<pixel_coord>{{0, 0}, {0, 1}}));
        QCOMPARE(s.first, (std::vector<double>{10, 30}));
        QCOMPARE(s.second, (std::vector<double>{1, 3}));
        QCOMPARE(m->passing(low_d)->passing, (fcs::valid_pixels{{0, 0}}));

        // The study.
        studyview::study_item item;
        item.model = m;
        const std::vector<std::string> offered = studyview::parameter_names({&item, 1});
        QVERIFY(std::find(offered.begin(), offered.end(), "Fit 1: D") != offered.end());
        batch::parameter_values values;
        batch::read_parameter(*m, "CF", "Fit 1: D", fcs::pixel_filter{}, values);
        QCOMPARE(values.pixels, (std::vector<pixel_coord>{{0, 0}, {1, 0}, {0, 1}}));
        QVERIFY(same_values(values.values, {10, nan, 30}));
        batch::read_parameter(*m, "CF", n, low_d, values);
        QCOMPARE(values.pixels, (std::vector<pixel_coord>{{0, 0}}));
    }

    // What the export derives from its fit table a later table derives from its own columns, in
    // the same units, where that table's fit is valid and the table has the columns.
    void a_tables_own_columns_derive_its_parameters() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const auto m = std::make_shared<const export_model>(make_workbook(
            {fit_param_sheet({{0, 0, {1}}, {1, 0, {2}}, {0, 1, {3}}})}, "derived.xlsx"));
        m->add_table("Fit 1", {"D", "vx", "vy"},
                     {{1e-12, 2e-12, 3e-12}, {3e-6, 0, 0}, {4e-6, 0, 1e-6}}, {true, false, true});
        const std::vector<std::string> names = m->param_names();
        const auto at = [&](const char* name) {
            return std::find(names.begin(), names.end(), name) - names.begin();
        };
        for (const char* name : {"Fit 1: D [um2/s]", "Fit 1: |v| [um/s]"})
            QVERIFY2(at(name) < std::ptrdiff_t(names.size()), name);
        QVERIFY(at("Fit 1: vy") < at("Fit 1: D [um2/s]"));
        QVERIFY(at("Fit 1: D2 [um2/s]") == std::ptrdiff_t(names.size()));  // no D2 column
        QVERIFY(same_values(*m->param("Fit 1: D [um2/s]"), {1, nan, 3}));
        QVERIFY(same_values(*m->param("Fit 1: |v| [um/s]"), {5, nan, 1}));
        const export_model::further_name* d = m->find_further("Fit 1: D [um2/s]");
        QVERIFY(d && d->available() && d->table == "Fit 1");
        // The filter and the study take it as any other name.
        const fcs::pixel_filter slow{true, {{"Fit 1: D [um2/s]", std::nullopt, 2.0}}};
        QCOMPARE(m->passing(slow)->passing, (fcs::valid_pixels{{0, 0}}));
        batch::parameter_values values;
        batch::read_parameter(*m, "CF", "Fit 1: D [um2/s]", fcs::pixel_filter{}, values);
        QVERIFY(same_values(values.values, {1, nan, 3}));
    }

    // A table that does not fit the export, or whose name is taken, is refused whole: the model
    // offers what it offered before.
    void a_table_that_does_not_fit_is_refused() {
        struct added {
            const char* why;
            std::string name;
            std::vector<std::string> columns;
            std::vector<std::vector<double>> values;
            std::vector<bool> valid;
        };
        const std::vector<bool> all{true, true, true};
        const std::vector<added> cases{
            {"too few valid flags", "Fit 2", {"D"}, {{1, 2, 3}}, {true, true}},
            {"a column too short", "Fit 2", {"D", "E"}, {{1, 2, 3}, {1, 2}}, all},
            {"fewer columns than names", "Fit 2", {"D", "E"}, {{1, 2, 3}}, all},
            {"a repeated column", "Fit 2", {"D", "D"}, {{1, 2, 3}, {1, 2, 3}}, all},
            {"a table's name", "Fit 1", {"E"}, {{1, 2, 3}}, all},
            {"a group's fit sheet", "ACF1 - Fit Parameters", {"D"}, {{1, 2, 3}}, all},
            {"no name", "", {"D"}, {{1, 2, 3}}, all},
        };
        const export_model m(make_workbook(
            {fit_param_sheet({{0, 0, {1}}, {1, 0, {2}}, {2, 0, {3}}})}, "loaded.xlsx"));
        m.add_table("Fit 1", {"D"}, {{1, 2, 3}}, all);
        const std::vector<std::string> names = m.param_names();
        for (const added& c : cases) {
            bool refused = false;
            try {
                m.add_table(c.name, c.columns, c.values, c.valid);
            } catch (const std::invalid_argument&) {
                refused = true;
            }
            QVERIFY2(refused, c.why);
            QVERIFY2(m.param_names() == names, c.why);
            QVERIFY2(m.tables().size() == 2, c.why);
        }
    }

    // Tables added while other threads list and read the parameters: every reader sees a whole
    // list, and each table is offered once added.
    void tables_are_added_while_others_read() {
        const export_model m(make_workbook(
            {fit_param_sheet({{0, 0, {1}}, {1, 0, {2}}, {2, 0, {3}}})}, "loaded.xlsx"));
        constexpr int tables = 16;
        std::atomic<bool> done{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&] {
                while (!done) {
                    for (const export_model::further_name& f : m.further_names()) {
                        const std::vector<double>* v = m.param(f.name);
                        if (!f.table.empty() && (!v || v->size() != 3)) ++bad;
                    }
                    const fcs::pixel_filter f{true, {{"Fit 3: D", std::nullopt, 1.5}}};
                    if (m.passing(f)->passing.empty()) ++bad;
                }
            });
        }
        for (int i = 1; i <= tables; ++i)
            m.add_table("Fit " + std::to_string(i), {"D"}, {{1, 2, 3}}, {true, true, true});
        done = true;
        for (std::thread& t : readers) t.join();
        QCOMPARE(bad.load(), 0);
        QCOMPARE(m.tables().size(), std::size_t(tables + 1));
        QCOMPARE(m.passing({true, {{"Fit 3: D", std::nullopt, 1.5}}})->passing,
                 (fcs::valid_pixels{{0, 0}}));
    }

    void each_part_is_read_once_and_kept() {
        const export_model m(tricky_workbook());
        QCOMPARE(m.sheet_reads(), std::size_t(0));  // nothing before it is asked for
        const auto* lags = &m.lag_axis();
        const auto* table = &m.fit_table();
        const auto* valid = &m.valid();
        const auto* columns = &m.columns();
        const auto* cf = &m.curves("CF");
        const auto* settings = &m.settings();
        const std::size_t reads = m.sheet_reads();
        QCOMPARE(reads, std::size_t(6));
        // Asked again, every part is the one kept, and nothing is read.
        QCOMPARE(&m.lag_axis(), lags);
        QCOMPARE(&m.fit_table(), table);
        QCOMPARE(&m.valid(), valid);
        QCOMPARE(&m.columns(), columns);
        QCOMPARE(&m.curves("CF"), cf);
        QCOMPARE(&m.settings(), settings);
        (void)m.labels();
        (void)m.column(1);
        (void)m.param("N");
        QCOMPARE(m.sheet_reads(), reads);
    }

    // The same numbers as build_lookup's cells through the number conversion, NaN where a value
    // does not convert, each row as long as its own curve.
    void curves_hold_the_curve_readers_values() {
        const auto wb = tricky_workbook();
        const export_model m(wb);
        const model::curve_matrix& dense = m.curves("CF");
        const fcs::curve_table table = fcs::build_lookup(wb->sheet_by_name("CF"));
        QCOMPARE(dense.size(), table.size());
        std::size_t longest = 0;
        std::size_t row = 0;
        for (const auto& [pixel, cells] : table) {
            QCOMPARE(dense.pixels()[row], pixel);
            QCOMPARE(dense.find(pixel), std::optional(row));
            const std::span<const double> curve = dense.curve(row);
            QCOMPARE(curve.size(), cells.size());
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const double expected = fcs::to_number(cells[i]).value_or(no_number);
                QVERIFY2(same(curve[i], expected),
                         qPrintable(QString("row %1 value %2: %3").arg(row).arg(i).arg(curve[i])));
            }
            for (std::size_t i = cells.size(); i < dense.channels(); ++i) {
                QVERIFY(std::isnan(dense.values()[row * dense.channels() + i]));
            }
            longest = std::max(longest, cells.size());
            ++row;
        }
        QCOMPARE(dense.channels(), longest);
        QVERIFY(!dense.find({9, 9}));
    }

    void curves_keep_the_later_row_at_the_first_place() {
        const export_model m(tricky_workbook());
        const model::curve_matrix& dense = m.curves("CF");
        QCOMPARE(std::vector(dense.pixels().begin(), dense.pixels().end()),
                 (std::vector<pixel_coord>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
        QCOMPARE(std::vector(dense.lengths().begin(), dense.lengths().end()),
                 (std::vector<std::uint32_t>{2, 4, 0, 6}));
        const auto first = dense.numbers(0);  // (0, 0) from its second row
        QCOMPARE(std::vector(first.begin(), first.end()), (std::vector<double>{5.0, 6.0}));
        QVERIFY(dense.numbers(2).empty());  // a pixel without values
        const auto last = dense.curve(3);   // a truth value is 1; a date is no number
        QCOMPARE(last[0], 1.0);
        QVERIFY(std::isnan(last[1]));
        QCOMPARE(last[2], 7.0);
    }

    // The error the program has always raised, raised only when that pixel's curve is used: its
    // first value that is not a number, as the cell shows it, with its sheet and cell.
    void faults_name_the_first_bad_value_and_its_cell_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("cell");
        QTest::newRow("text") << 1
                              << "the curve of pixel (1, 0) holds \"abc\", which is not a number"
                              << "D3";
        QTest::newRow("date") << 3
                              << "the curve of pixel (3, 0) holds \"2023-03-15\", which is "
                                 "not a number"
                              << "D5";
    }

    void faults_name_the_first_bad_value_and_its_cell() {
        QFETCH(int, row);
        QFETCH(QString, message);
        QFETCH(QString, cell);
        const export_model m(tricky_workbook());
        const model::curve_matrix& dense = m.curves("CF");
        const raised r = raised_by([&] { (void)dense.numbers(std::size_t(row)); });
        QVERIFY2(r.what.contains(message), qPrintable(r.what));
        QVERIFY2(r.what.contains("tricky.xlsx"), qPrintable(r.what));
        QCOMPARE(r.sheet, QString("CF"));
        QCOMPARE(r.cell, cell);
        QCOMPARE(dense.fault(std::size_t(row))->cell, cell.toStdString());
        // The other pixels of the sheet stay usable.
        QVERIFY(!dense.fault(0));
        QCOMPARE(dense.numbers(0).size(), std::size_t(2));
    }

    // A missing sheet raises what the reader raises, and raises it again each time, without
    // reading again.
    void missing_sheets_raise_the_readers_error_data() {
        QTest::addColumn<QString>("part");
        QTest::newRow("lag axis") << "lag";
        QTest::newRow("fit table") << "table";
        QTest::newRow("header") << "columns";
        QTest::newRow("valid pixels") << "valid";
        QTest::newRow("curve sheet") << "curves";
        QTest::newRow("settings") << "settings";
    }

    void missing_sheets_raise_the_readers_error() {
        QFETCH(QString, part);
        const auto wb = make_workbook({{"Other", {{1.0}}}}, "bare.xlsx");
        const export_model m(wb);
        const std::function<void()> ask = [&] {
            if (part == "lag") (void)m.lag_axis();
            if (part == "table") (void)m.fit_table();
            if (part == "columns") (void)m.columns();
            if (part == "valid") (void)m.valid();
            if (part == "curves") (void)m.curves("ACF1");
            if (part == "settings") (void)m.settings();
        };
        const std::function<void()> reader = [&] {
            if (part == "lag") (void)fcs::read_lag_axis(*wb);
            if (part == "table") (void)fcs::build_fit_param_lookup(*wb);
            if (part == "columns") (void)fcs::get_fit_param_columns(*wb);
            if (part == "valid") (void)fcs::build_valid_pixels(*wb);
            if (part == "curves") (void)wb->sheet_by_name("ACF1");
            if (part == "settings") (void)fcs::read_settings(*wb);
        };
        const raised expected = raised_by(reader);
        QVERIFY(expected.what != "no error");
        QCOMPARE(raised_by(ask), expected);
        const std::size_t reads = m.sheet_reads();
        QCOMPARE(raised_by(ask), expected);
        QCOMPARE(m.sheet_reads(), reads);
    }

    void lag_axis_fault_is_kept_as_raised() {
        // A lag-time sheet without column B fails in the reader; the model keeps that failure.
        const auto wb = make_workbook({{"Lag Time", {{0.0}, {1.0}}}});
        const export_model m(wb);
        const raised expected = raised_by([&] { (void)fcs::read_lag_axis(*wb); });
        QCOMPARE(expected.cell, QString("B1"));
        QCOMPARE(raised_by([&] { (void)m.lag_axis(); }), expected);
        QCOMPARE(raised_by([&] { (void)m.lag_axis(); }), expected);
    }

    void pixels_grid_and_parameters_follow_the_fit_table() {
        const export_model m(tricky_workbook());
        const model::pixel_labels& l = m.labels();
        QCOMPARE(l.pixels, (std::vector<pixel_coord>{{0, 0}, {1, 0}, {3, 2}}));
        QCOMPARE(l.x_labels, (std::vector<std::int64_t>{0, 1, 3}));
        QCOMPARE(l.y_labels, (std::vector<std::int64_t>{0, 2}));
        QCOMPARE(l.column_of, (std::vector<std::size_t>{0, 1, 2}));
        QCOMPARE(l.row_of, (std::vector<std::size_t>{0, 0, 1}));
        // (1, 0)'s later row holds N = 6.
        const std::vector<double>* n = m.param("N");
        QVERIFY(n);
        QCOMPARE(*n, (std::vector<double>{5.0, 6.0, 3.0}));
        QCOMPARE(&m.column(1), n);
        QCOMPARE(m.param_names().front(), std::string("N"));
        QVERIFY(!m.param("Grid Values"));
        const std::vector<double>& beyond = m.column(40);
        QVERIFY(std::all_of(beyond.begin(), beyond.end(), [](double v) { return std::isnan(v); }));
        QCOMPARE(m.valid().size(), std::size_t(2));  // (3, 2) failed its fit
    }

    void groups_of_a_dual_colour_export() {
        auto acf1 = fit_param_sheet({{7, 7, {2.0}}, {8, 7, {3.0}, false}});
        acf1.name = "ACF1 - Fit Parameters";
        const export_model m(make_workbook({fit_param_sheet({{0, 0, {1.0}}}), acf1}));
        QVERIFY(m.has_group(model::group::acf1));
        QVERIFY(!m.has_group(model::group::acf2));
        QCOMPARE(m.fit_table(model::group::acf1).size(), std::size_t(2));
        QCOMPARE(m.valid(model::group::acf1).size(), std::size_t(1));
        QCOMPARE(m.columns(model::group::acf1), m.columns());
        QCOMPARE(model::group_of_fit_sheet("ACF1 - Fit Parameters"),
                 std::optional(model::group::acf1));
        QCOMPARE(model::group_of_fit_sheet("ACF1"), std::optional<model::group>());
        const raised r = raised_by([&] { (void)m.fit_table(model::group::acf2); });
        QCOMPARE(r.sheet, QString("ACF2 - Fit Parameters"));
    }

    // A caller that needs only some parts names only the sheets they read, each once.
    void parts_name_the_sheets_to_load() {
        model::parts p;
        p.settings = true;
        p.fit_groups[static_cast<std::size_t>(model::group::acf2)] = true;
        QCOMPARE(model::sheets_for(p),
                 (std::vector<std::string>{"Experimental settings", "ACF2 - Fit Parameters"}));
        p = {};
        p.lag_axis = true;
        p.fit_groups[0] = true;
        p.curve_sheets = {"CF", "CF - Fit Functions", "CF"};
        QCOMPARE(model::sheets_for(p), (std::vector<std::string>{"Lag Time", "CF - Fit Parameters",
                                                                 "CF", "CF - Fit Functions"}));
        QVERIFY(model::sheets_for({}).empty());
    }

    // The filter is counted once per change: the same filter gives the result kept.
    void filter_result_is_kept_until_the_filter_changes() {
        const export_model m(tricky_workbook());
        const fcs::col_map columns = m.columns();
        const fcs::pixel_filter all{true, {}};
        const auto first = m.passing(all);
        const std::size_t reads = m.sheet_reads();
        QCOMPARE(m.passing(all), first);
        QCOMPARE(m.sheet_reads(), reads);
        // Only pixels with a valid fit pass, and M counts those.
        QCOMPARE(first->total, std::size_t(2));
        QCOMPARE(first->passing.size(), std::size_t(2));
        const fcs::pixel_filter small_n{true, {{"N", std::nullopt, 5.5}}};
        const auto second = m.passing(small_n);
        QVERIFY(second != first);
        QCOMPARE(second->passing, (fcs::valid_pixels{{0, 0}}));
    }

    void first_use_from_many_threads_derives_once() {
        const export_model m(tricky_workbook());
        constexpr int threads = 8;
        std::vector<const void*> seen(threads * 4);
        std::atomic<int> errors{0};
        std::vector<std::thread> pool;
        std::atomic<bool> go{false};
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                try {
                    seen[t * 4 + 0] = &m.curves("CF");
                    seen[t * 4 + 1] = &m.fit_table();
                    seen[t * 4 + 2] = &m.lag_axis();
                    seen[t * 4 + 3] = m.param("D");
                    (void)m.curves("missing");
                } catch (const workbook::workbook_error&) {
                    ++errors;
                }
            });
        }
        go = true;
        for (std::thread& t : pool) t.join();
        QCOMPARE(errors.load(), threads);  // the missing sheet fails for every thread alike
        for (int t = 1; t < threads; ++t) {
            for (int k = 0; k < 4; ++k) QCOMPARE(seen[t * 4 + k], seen[k]);
        }
        // CF, the fit table, the lag axis, the header (for "D") and the missing sheet: once each.
        QCOMPARE(m.sheet_reads(), std::size_t(5));
    }
};

QTEST_APPLESS_MAIN(export_model_test)
#include "export_model_test.moc"
