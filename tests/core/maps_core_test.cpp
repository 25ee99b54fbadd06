// The parameter grid behind the heatmaps, its statistics text, the number format of the status bar
// and the colour-map tables.
#include <QtTest>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fcs/sheet_readers.h"
#include "further_figures/sheet_figures.h"
#include "maps/colormaps.h"
#include "maps/grid.h"
#include "maps/grid_cells.h"
#include "maps/grid_export.h"
#include "maps/sci.h"
#include "model/export_model.h"
#include "support/memory_workbook.h"

using namespace velmora;
using workbook::cell_kind;
using workbook::cell_value;

namespace {

// These tests check parameter grids, the checks on their size, the statistics and number texts,
// and the colour tables. Most grid cases turn a pixel list into a fit-parameter table with
// table_of, pass it through maps::build_grid and compare the cells with same_cells, where this NaN
// marks a cell without a value. Others start from a workbook built in memory, so that the errors
// can be checked for the sheet they name. A slot with a _data twin runs once per row of that twin
// and fetches its columns by name and type, so the two must change together.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

cell_value num(double v) { return {cell_kind::number, v, {}}; }
// The callers pass string literals, so the text outlives the table even if the cell keeps only the
// view.
cell_value txt(std::string_view t) { return {cell_kind::text, 0.0, t}; }
cell_value none() { return {}; }

// One pixel of a fit-parameter table: its labels and the cell in the mapped column (index 1).
struct px {
    std::int64_t x;
    std::int64_t y;
    cell_value value;
    bool short_row = false;  // the row ends before the mapped column
    // Goes into the row's last cell, at index 14. A 0 there must not keep the pixel off the grid,
    // which one row of the build_grid test checks.
    double status = 1.0;
};
using pixel_list = std::vector<px>;
using cell_list = std::vector<double>;

// Index 0 of a row is the pixel label, so the metrics start at 1. Tables from table_of hold a
// value only under "N"; their "D" cell at index 2 is empty.
const fcs::col_map columns{{"N", 1}, {"D", 2}};

// Builds the table in the order of the list, which lets a test give its pixels out of label order
// and expect a sorted grid.
fcs::fit_param_table table_of(const pixel_list& pixels) {
    fcs::fit_param_table table;
    for (const px& p : pixels) {
        // The label text is not read by the grid; the key is.
        fcs::cell_list row{txt("(x, y)")};
        // A short row keeps only its label cell, so neither index 1 nor the status cell exists,
        // and a reader must check the row's length before it takes the metric.
        if (!p.short_row) {
            row.push_back(p.value);
            // After the value the row has two cells; growing it to 14 leaves indices 2 to 13
            // empty, and the status then lands at index 14.
            row.resize(14, none());
            row.push_back(num(p.status));
        }
        table.insert_or_replace({p.x, p.y}, std::move(row));
    }
    return table;
}

// NaN compares equal to NaN here: a NaN cell is the expected "no value".
bool same_cells(const cell_list& a, const cell_list& b) {
    // The sizes come first because the loop indexes b by the length of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // NaN is unequal to itself, so a plain comparison would reject two matching holes. This
        // line settles the case where only one side is a hole. The next compares numbers exactly,
        // which works because the grid places values and does not compute them.
        if (std::isnan(a[i]) != std::isnan(b[i])) return false;
        if (!std::isnan(a[i]) && a[i] != b[i]) return false;
    }
    return true;
}

// Used only for the failure message, so that a wrong grid shows its cells.
QString describe(const cell_list& cells) {
    QStringList parts;
    for (double v : cells) parts << QString::number(v);
    return parts.join(", ");
}

}  // namespace

// QFETCH and addColumn carry values through Qt's metatype system, which must know these types. The
// macro specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(pixel_list)
Q_DECLARE_METATYPE(cell_list)

class maps_core_test : public QObject {
    Q_OBJECT

private slots:
    void build_grid_places_values_data() {
        QTest::addColumn<pixel_list>("pixels");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<cell_list>("cells");  // row-major, row 0 = smallest y

        // Binned by 2 and starting at y = 10: no empty rows or columns between the labels, and
        // (4, 12) lands in row 1, column 2. Sheet order is not label order.
        QTest::newRow("binned and offset labels")
            << pixel_list{{6, 12, num(8)}, {0, 10, num(1)}, {2, 10, num(2)}, {4, 10, num(3)},
                          {6, 10, num(4)}, {0, 12, num(5)}, {2, 12, num(6)}, {4, 12, num(7)}}
            << 2 << 4 << cell_list{1, 2, 3, 4, 5, 6, 7, 8};
        // Three x labels and three y labels make nine cells for five pixels. The four label pairs
        // without a pixel, (1, 1), (2, 1), (1, 2) and (2, 2), must be NaN and not 0, which would
        // pass for a value.
        QTest::newRow("L-shaped region fills a rectangle with NaN")
            << pixel_list{{0, 0, num(1)},
                          {1, 0, num(2)},
                          {2, 0, num(3)},
                          {0, 1, num(4)},
                          {0, 2, num(5)}}
            << 3 << 3 << cell_list{1, 2, 3, 4, NaN, NaN, 5, NaN, NaN};
        // The x labels sort to -3, 0 and the y labels to -1, 0. Row 0 is therefore y = -1, with
        // nothing at x = -3 and 3 at x = 0, and row 1 holds 2 and 1.
        QTest::newRow("negative labels sort below zero")
            << pixel_list{{0, 0, num(1)}, {-3, 0, num(2)}, {0, -1, num(3)}} << 2 << 2
            << cell_list{NaN, 3, 2, 1};
        // Spaces around a number are ignored, and a boolean counts as 1. A date gives NaN although
        // its cell carries the number 4e4, so the cell's kind decides and not its numeric field.
        QTest::newRow("numbers stored as text convert, other text does not")
            << pixel_list{{0, 0, txt(" 2.5 ")},
                          {1, 0, txt("abc")},
                          {2, 0, txt("=A1")},
                          {3, 0, {cell_kind::boolean, 1.0, {}}},
                          {4, 0, {cell_kind::date, 4e4, {}}}}
            << 1 << 5 << cell_list{2.5, NaN, NaN, 1, NaN};
        // The x labels 0, 5 and 9 give three columns, though only the first holds values. The last
        // pixel's 3 never reaches its row, because short_row makes table_of leave it out.
        QTest::newRow("pixels without a value still add their labels")
            << pixel_list{{0, 0, num(1)},
                          {0, 1, num(2)},
                          {5, 0, none()},
                          {5, 1, none()},
                          {9, 1, num(3), true}}
            << 2 << 3 << cell_list{1, NaN, NaN, 2, NaN, NaN};
        // Building the grid does not filter by status. Leaving failed fits out is a separate step,
        // done by maps::valid_fits_only.
        QTest::newRow("fit status 0 is mapped like status 1")
            << pixel_list{{0, 0, num(1), false, 0.0}, {1, 0, num(2), false, 1.0}} << 1 << 2
            << cell_list{1, 2};
    }

    void build_grid_places_values() {
        QFETCH(pixel_list, pixels);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(cell_list, cells);

        const maps::grid g = maps::build_grid(table_of(pixels), "N", columns);

        // A failed QCOMPARE leaves the function, so the shape is settled before the cells. The
        // cell list alone could not tell a 2 x 3 grid from a 3 x 2 one.
        QCOMPARE(g.rows, std::size_t(rows));
        QCOMPARE(g.cols, std::size_t(cols));
        QVERIFY2(same_cells(g.cells, cells), qPrintable(describe(g.cells)));
    }

    void build_grid_keeps_the_labels_of_rows_and_columns() {
        const maps::grid g = maps::build_grid(
            table_of({{6, 12, num(1)}, {0, 10, num(2)}, {2, 12, num(3)}}), "N", columns);
        // Labels come out sorted and without repeats: y = 12 occurs twice in the table but names
        // one row. The index of a label is the index of its column or row in the cells.
        QCOMPARE(g.x_labels, (std::vector<std::int64_t>{0, 2, 6}));
        QCOMPARE(g.y_labels, (std::vector<std::int64_t>{10, 12}));
    }

    // With no pixels the metric is not looked up, so even an unknown name gives a grid here, while
    // the same name with one pixel throws in the next test.
    void empty_table_gives_one_nan_cell_whatever_the_metric() {
        for (const char* metric : {"N", "Grid Values"}) {
            const maps::grid g = maps::build_grid(fcs::fit_param_table{}, metric, columns);
            QCOMPARE(g.rows, std::size_t(1));
            QCOMPARE(g.cols, std::size_t(1));
            QVERIFY(std::isnan(g.at(0, 0)));
            // The label lists stay empty although the grid counts one row and one column, so code
            // that looks up a label by cell index must check the list's size first.
            QVERIFY(g.x_labels.empty());
        }
    }

    // A bare table knows neither file nor sheet, so this overload throws its own error type. The
    // overload taking an export_model throws a workbook_error that names both, as
    // build_grid_from_workbook checks.
    void unknown_metric_with_pixels_is_an_error() {
        QVERIFY_THROWS_EXCEPTION(
            maps::unknown_metric_error,
            maps::build_grid(table_of({{0, 0, num(1)}}), "Grid Values", columns));
    }

    // The grid grows with the distinct labels, not with the pixels: it is measured first and
    // refused, with both sizes named, when it is far larger than its pixels or than memory.
    void grid_size_rule_data() {
        QTest::addColumn<qulonglong>("rows");
        QTest::addColumn<qulonglong>("cols");
        QTest::addColumn<qulonglong>("pixels");
        QTest::addColumn<qulonglong>("memory");  // 0: not known
        QTest::addColumn<QString>("refused");    // a piece of the message, empty when drawn
        QTest::newRow("128 x 128 export") << 128ULL << 128ULL << 16384ULL << 0ULL << "";
        QTest::newRow("sparse but small") << 1000ULL << 1000ULL << 1000ULL << 0ULL << "";
        // 4,000,000 cells for 2000 pixels is 2000 cells a pixel and still passes, so a grid of
        // this size is not held to the ratio of cells to pixels.
        QTest::newRow("at the floor") << 2000ULL << 2000ULL << 2000ULL << 0ULL << "";
        // 2001 x 2048 is 4,098,048 cells, exactly 64 for each of the 64,032 pixels. The ratio
        // counts at this size, and 64 itself is still allowed.
        QTest::newRow("just above the floor, 64 cells a pixel")
            << 2001ULL << 2048ULL << 64032ULL << 0ULL << "";
        // 16,000,000 cells for 4000 pixels is 4000 a pixel, far over the ratio. With the memory
        // unknown, the ratio alone must refuse it.
        QTest::newRow("labels (i, i)")
            << 4000ULL << 4000ULL << 4000ULL << 0ULL
            << "4000 x 4000 = 16000000 cells (x labels x y labels) for only 4000 pixels";
        QTest::newRow("16,000 pixels (i, i)")
            << 16000ULL << 16000ULL << 16000ULL << 0ULL << "256000000 cells";
        // One cell a pixel rules out the ratio, so memory is the reason. The message counts an MB
        // as 1,048,576 bytes: 32,000,000 bytes are 30.5 of them, shown as 31.
        QTest::newRow("more than memory allows")
            << 1000ULL << 1000ULL << 1000000ULL << 32000000ULL
            << "1000 x 1000 = 1000000 cells for 1000000 pixels needs about 62 MB to draw, more "
               "than the 31 MB of memory available";
        // The same grid with twice the memory passes, so the refusal above hangs on the memory
        // figure alone.
        QTest::newRow("what memory allows")
            << 1000ULL << 1000ULL << 1000000ULL << 64000000ULL << "";
    }
    void grid_size_rule() {
        QFETCH(qulonglong, rows);
        QFETCH(qulonglong, cols);
        QFETCH(qulonglong, pixels);
        QFETCH(qulonglong, memory);
        QFETCH(QString, refused);
        // The table's 0 becomes an empty optional, because passing it on would claim that no
        // memory is free.
        const std::optional<std::uint64_t> available =
            memory ? std::optional<std::uint64_t>(memory) : std::nullopt;
        try {
            maps::check_grid_size(rows, cols, pixels, available);
            QVERIFY2(refused.isEmpty(), "the grid should have been refused");
        } catch (const maps::grid_too_large_error& e) {
            // Every string contains the empty string, so without the first test a grid that should
            // have been accepted would pass here when refused.
            QVERIFY2(!refused.isEmpty() && QString(e.what()).contains(refused), e.what());
        }
    }

    // 4,000 pixels labelled (i, i) would make a grid of 16 million cells (128 MB) for them.
    void scattered_labels_are_refused_before_the_cells_are_allocated() {
        pixel_list diagonal;
        for (int i = 0; i < 4000; ++i) diagonal.push_back({i, i, num(i)});
        const auto table = table_of(diagonal);
        // The explicit nullopt leaves memory out of the decision, so the machine running the test
        // cannot change the reason for the refusal.
        QVERIFY_THROWS_EXCEPTION(maps::grid_too_large_error,
                                 maps::build_grid(table, "N", columns, std::nullopt));

        // From the workbook the error names its file and sheet.
        std::vector<test::pixel_params> params;
        for (int i = 0; i < 4000; ++i) params.push_back({i, i, {1.0, 2.0}, true});
        auto wb = test::make_workbook({test::settings_sheet(), test::fit_param_sheet(params)});
        try {
            maps::build_grid(model::export_model(wb), "N", fcs::get_fit_param_columns(*wb));
            // Reached only when nothing was thrown. QFAIL records the failure and returns, so the
            // checks in the handler are not skipped unnoticed.
            QFAIL("a grid of 16 million cells for 4000 pixels must be refused");
        } catch (const workbook::workbook_error& e) {
            QCOMPARE(e.sheet(), std::string("CF - Fit Parameters"));
            QVERIFY2(std::string(e.what()).find("16000000 cells") != std::string::npos, e.what());
        }
    }

    // A row of labels over a column of labels spans a matrix far larger than the cells the sheet
    // stores: refused as a grid of scattered pixels is, before its values are allocated, with
    // the file and the sheet named; a matrix the memory cannot hold likewise.
    void sheet_matrices_are_checked_as_grids_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("side");
        QTest::addColumn<qulonglong>("available");  // 0: as much as asked
        QTest::addColumn<QString>("refusal");       // empty: read
        // The labels span 3000 x 3000 = 9,000,000 cells, while the sheet stores the corner, 3000
        // column labels and 3000 row labels, 6001 in all.
        QTest::newRow("dCCF of 3000 x 3000 labels")
            << "dCCF - horizontal" << 3000 << 0ull
            << "9000000 cells (columns x rows) for only 6001 stored";
        // Same labels, twice the count: each series takes two cells per binning, so 3000 x 3000 x
        // 2 = 18,000,000.
        QTest::newRow("PSF of 3000 series x 3000 binnings")
            << "PSF" << 3000 << 0ull << "18000000 cells (columns x rows) for only 6001 stored";
        // 40 x 40 is 1600 cells for 81 stored. That is about 20 a cell and far below the size
        // where the ratio counts, so the matrix is read.
        QTest::newRow("dCCF held in full") << "dCCF - horizontal" << 40 << 0ull << "";
        // The size that was just accepted is now refused for memory alone, as 1000 bytes cannot
        // hold 1600 doubles.
        QTest::newRow("dCCF beyond the memory")
            << "dCCF - horizontal" << 40 << 1000ull << "of memory available";
    }
    void sheet_matrices_are_checked_as_grids() {
        QFETCH(QString, sheet);
        QFETCH(int, side);
        QFETCH(qulonglong, available);
        QFETCH(QString, refusal);
        // Row 1 holds the column labels, column A below it the row labels; nothing else.
        test::mem_sheet s{sheet.toStdString(), {{"y \\ x"}}};
        for (int i = 0; i < side; ++i) {
            if (sheet == "PSF") {
                // The PSF sheet needs text headers of the form "D (i)" for its series, whereas a
                // dCCF sheet has plain numbers as column labels.
                s.rows[0].push_back("D (" + std::to_string(i) + ")");
            } else {
                s.rows[0].push_back(static_cast<double>(i));
            }
        }
        if (sheet == "PSF") s.rows[0][0] = "Binning";
        for (int i = 0; i < side; ++i) s.rows.push_back({static_cast<double>(i + 1)});
        auto wb = test::make_workbook({s}, "labels.xlsx");
        const auto memory = available ? std::optional<std::uint64_t>(available) : std::nullopt;
        // Both readers get the check as an argument and run it while reading. The dCCF result also
        // goes through dccf_grid, so an accepted sheet is followed as far as the grid.
        const auto read = [&] {
            if (sheet == "PSF") {
                fcs::read_psf(*wb, maps::sheet_matrix_check(memory));
            } else {
                further_figures::dccf_grid(
                    fcs::read_dccf(*wb, "horizontal", maps::sheet_matrix_check(memory)));
            }
        };
        // An accepted sheet has no values to compare. The test is that read() throws nothing,
        // since an exception leaving the slot fails it.
        if (refusal.isEmpty()) {
            read();
            return;
        }
        try {
            read();
            QFAIL("the matrix must be refused");
        } catch (const workbook::workbook_error& e) {
            // The kind lets a caller tell a refusal for size from other workbook errors without
            // reading the message.
            QCOMPARE(e.kind(), workbook::error_kind::too_large);
            QCOMPARE(e.sheet(), sheet.toStdString());
            QVERIFY2(std::string(e.what()).find("labels.xlsx") != std::string::npos, e.what());
            QVERIFY2(QString::fromUtf8(e.what()).contains(refusal), e.what());
        }
    }

    // What a colour bar and a value axis are titled: the unit is added where the exports' header
    // has a known one and the name does not already carry it.
    void parameter_labels_name_their_unit_data() {
        QTest::addColumn<QString>("metric");
        QTest::addColumn<QString>("label");
        QTest::newRow("D") << "D"
                           << "D [m2/s]";
        // The group prefix is passed over when the unit is looked up but stays in the label.
        QTest::newRow("D2 of a further group") << "ACF1: D2"
                                               << "ACF1: D2 [m2/s]";
        QTest::newRow("vy") << "vy"
                            << "vy [m/s]";
        QTest::newRow("a derived name with its unit") << "D [um2/s]"
                                                      << "D [um2/s]";
        QTest::newRow("no unit known") << "N"
                                       << "N";
        // The name has to match as a whole. Matching by its first letter would give "Dx" the unit
        // of D.
        QTest::newRow("a name only starting like one") << "Dx"
                                                       << "Dx";
        QTest::newRow("a dCCF") << "dCCF - horizontal"
                                << "dCCF - horizontal";
    }
    void parameter_labels_name_their_unit() {
        QFETCH(QString, metric);
        QFETCH(QString, label);
        QCOMPARE(QString::fromStdString(maps::parameter_label(metric.toStdString())), label);
    }

    // Failed fits: the cells of table pixels outside the valid set, left out on request and
    // counted among the cells that hold a value; the surface's ticks fall on whole cells.
    void failed_fit_cells_are_found_counted_and_left_out() {
        maps::grid g;
        g.rows = 2;
        g.cols = 2;
        // Cells are row-major, so these are (10, 4), (12, 4), (10, 6) and (12, 6), in the same
        // order as the pixels below. The 0.0 is a real value, there to catch code that takes zero
        // for a hole.
        g.cells = {0.0, 1.0, NaN, 3.0};
        g.x_labels = {10, 12};
        g.y_labels = {4, 6};
        const std::vector<fcs::pixel_coord> pixels{{10, 4}, {12, 4}, {10, 6}, {12, 6}};
        const fcs::valid_pixels valid{{12, 4}, {12, 6}};
        const std::vector<bool> failed = maps::failed_fit_cells(g, pixels, valid);
        // The mark follows the valid set alone: (10, 6) is marked although its cell is already
        // NaN. The count that follows looks at the value as well and so finds one failure, not
        // two.
        QCOMPARE(failed, (std::vector<bool>{true, false, true, false}));
        const maps::failed_fit_count count = maps::count_failed_fits(g, failed);
        QCOMPARE(count.failed, std::size_t(1));  // the NaN cell holds no value
        QCOMPARE(count.with_value, std::size_t(3));
        const maps::grid only = maps::valid_fits_only(g, failed);
        QVERIFY(std::isnan(only.cells[0]) && only.cells[1] == 1.0 && only.cells[3] == 3.0);
        // An empty mask means nothing is left out, so it must not be indexed as if it had one
        // entry per cell.
        QCOMPARE(maps::valid_fits_only(g, {}).cells[0], 0.0);

        QCOMPARE(maps::tick_cells(1), (std::vector<std::size_t>{0}));
        QCOMPARE(maps::tick_cells(5), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        // Five cells each get a tick, but 128 get one every 16 cells. The last falls on 112, since
        // 128 would lie past the last cell, 127.
        QCOMPARE(maps::tick_cells(128), (std::vector<std::size_t>{0, 16, 32, 48, 64, 80, 96, 112}));
    }

    // Through the loaded workbook, with the col_map its header gives.
    void build_grid_from_workbook() {
        auto wb = test::make_workbook(
            {test::settings_sheet(),
             test::fit_param_sheet({{10, 4, {1.0, 2.5}, true}, {12, 4, {3.0, 4.5}, false}})});
        const auto kept = fcs::get_fit_param_columns(*wb);

        // The second pixel's fit is marked as failed, and its 4.5 is still expected, so the way
        // through the workbook does not filter by fit either.
        const maps::grid g = maps::build_grid(model::export_model(wb), "D", kept);
        QVERIFY(same_cells(g.cells, {2.5, 4.5}));

        // A workbook whose header row is blank: "Grid Values" is then no name at all.
        try {
            maps::build_grid(model::export_model(wb), "Grid Values", fcs::col_map{});
            QFAIL("an unknown metric must end the command");
        } catch (const workbook::workbook_error& e) {
            QVERIFY2(std::string(e.what()).find("Grid Values") != std::string::npos, e.what());
            QCOMPARE(e.sheet(), std::string("CF - Fit Parameters"));
            // The file name is the one make_workbook gives when the caller passes none.
            QCOMPARE(e.file(), std::string("memory.xlsx"));
        }
        // Without a column map even a name that the sheet's header holds is an error, so the
        // header is not read again as a fallback.
        QVERIFY_THROWS_EXCEPTION(workbook::workbook_error,
                                 maps::build_grid(model::export_model(wb), "N", std::nullopt));
    }

    void missing_fit_parameter_sheet_is_an_error() {
        auto wb = test::make_workbook({test::settings_sheet()});
        try {
            // The map is written by hand because there is no sheet to take a header from. With a
            // valid map, the missing sheet is the only thing left to fail.
            maps::build_grid(model::export_model(wb), "N", fcs::col_map{{"N", 1}});
            QFAIL("a missing sheet must end the command");
        } catch (const workbook::workbook_error& e) {
            QCOMPARE(e.sheet(), std::string("CF - Fit Parameters"));
        }
    }

    // Cell i spans [i - 0.5, i + 0.5); the outer edges of the plot lie exactly on -0.5 and on
    // count - 0.5, where the mouse often is.
    void cell_under_a_position_data() {
        QTest::addColumn<double>("coord");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("cell");  // -1: none
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("first edge exactly") << -0.5 << 3 << 0;
        // nextafter gives the closest double below -0.5, so a tolerance at the edge, however
        // small, would show here.
        QTest::newRow("just before the first edge") << std::nextafter(-0.5, -1.0) << 3 << -1;
        QTest::newRow("centre") << 1.0 << 3 << 1;
        // 0.5 is the end of cell 0 and the start of cell 1. Rounding halves to even would give 0
        // here, though it agrees with the expected cell at 1.5.
        QTest::newRow("half way goes to the next") << 0.5 << 3 << 1;
        QTest::newRow("just before half way") << std::nextafter(0.5, 0.0) << 3 << 0;
        QTest::newRow("just before the last edge") << std::nextafter(2.5, 0.0) << 3 << 2;
        QTest::newRow("last edge exactly") << 2.5 << 3 << -1;
        QTest::newRow("one cell, first edge") << -0.5 << 1 << 0;
        QTest::newRow("one cell, last edge") << 0.5 << 1 << -1;
        // With a count of 0 both edges are -0.5 and the half-open range is empty, so no position
        // has a cell.
        QTest::newRow("no cells") << 0.0 << 0 << -1;
        // Converting NaN or infinity to an integer is undefined in C++, so such positions must be
        // turned away before any cast.
        QTest::newRow("not a number") << nan << 3 << -1;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 3 << -1;
    }
    void cell_under_a_position() {
        QFETCH(double, coord);
        QFETCH(int, count);
        QFETCH(int, cell);
        const auto got = maps::cell_at(coord, static_cast<std::size_t>(count));
        QCOMPARE(got ? static_cast<int>(*got) : -1, cell);
    }

    void status_text_data() {
        QTest::addColumn<cell_list>("cells");
        QTest::addColumn<QString>("text");
        // With no values the summary is zeros, not NaN or the infinities that a search for minimum
        // and maximum often starts from.
        QTest::newRow("every cell NaN")
            << cell_list{NaN, NaN} << QString("Grid:\nmean=0  SD=0\n  min=0  max=0");
        QTest::newRow("one value 2.5 among NaN")
            << cell_list{NaN, 2.5, NaN}
            << QString("Grid:\nmean=2.500×10^0  SD=0\n  min=2.500×10^0  max=2.500×10^0");
        // Population SD of 1..4 is 1.118; the sample SD would be 1.291.
        QTest::newRow("NaN ignored, population SD")
            << cell_list{1, NaN, 2, 3, 4}
            << QString("Grid:\nmean=2.500×10^0  SD=1.118×10^0\n  min=1.000×10^0  max=4.000×10^0");
        // The mean is 0.001 and both values lie 0.003 from it, so the population SD is 0.003. The
        // sign belongs to the mantissa, apart from the exponent's own.
        QTest::newRow("negative minimum")
            << cell_list{-0.002, 0.004}
            << QString(
                   "Grid:\nmean=1.000×10^-3  SD=3.000×10^-3\n  min=-2.000×10^-3  "
                   "max=4.000×10^-3");
    }

    void status_text() {
        QFETCH(cell_list, cells);
        QFETCH(QString, text);
        // The statistics do not depend on the shape, so one row as long as the list will do.
        maps::grid g;
        g.rows = 1;
        g.cols = cells.size();
        g.cells = cells;
        QCOMPARE(QString::fromStdString(maps::grid_status_text(maps::summarize(g))), text);
    }

    void sci_of_numbers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("small") << 0.000123 << QString("1.230×10^-4");
        QTest::newRow("large") << 1234.0 << QString("1.234×10^3");
        QTest::newRow("negative") << -5.0 << QString("-5.000×10^0");
        QTest::newRow("exact power of ten") << 1e-5 << QString("1.000×10^-5");
        // The exponent comes from the value before rounding: 9.9996 lies below 10 and gets 0, then
        // three decimals round it up to 10.000. The text is not normalised again to 1.000×10^1.
        QTest::newRow("mantissa rounds up to 10.000") << 9.9996 << QString("10.000×10^0");
        QTest::newRow("zero") << 0.0 << QString("0");
        QTest::newRow("negative zero") << -0.0 << QString("0");
        // NaN reads "0" while infinity reads "N/A", so the two need separate tests and a single
        // check for finite numbers would not do.
        QTest::newRow("NaN") << NaN << QString("0");
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QString("N/A");
        QTest::newRow("minus infinity")
            << -std::numeric_limits<double>::infinity() << QString("N/A");
        QTest::newRow("largest double")
            << std::numeric_limits<double>::max() << QString("1.798×10^308");
        // 10^-310 is below the normal range but not zero, so dividing by it still gives a
        // mantissa.
        QTest::newRow("subnormal whose power of ten is representable")
            << 1e-310 << QString("1.000×10^-310");
        // The value is about 4.94×10^-324, and 10^-324 is less than half of it, so that power
        // rounds to 0 and the division would give infinity.
        QTest::newRow("smallest subnormal: power of ten underflows")
            << std::numeric_limits<double>::denorm_min() << QString("N/A");
    }

    void sci_of_numbers() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(maps::sci(value)), text);
    }

    void sci_converts_text_and_cells_first() {
        QCOMPARE(QString::fromStdString(maps::sci("abc")), QString("N/A"));
        QCOMPARE(QString::fromStdString(maps::sci(" 2.5 ")), QString("2.500×10^0"));
        // The text "nan" converts to a number and then reads "0" like any NaN, whereas "abc" does
        // not convert and reads "N/A".
        QCOMPARE(QString::fromStdString(maps::sci("nan")), QString("0"));
        QCOMPARE(QString::fromStdString(maps::sci(txt("-1e3"))), QString("-1.000×10^3"));
        QCOMPARE(QString::fromStdString(maps::sci(cell_value{cell_kind::boolean, 1.0, {}})),
                 QString("1.000×10^0"));
        // A date is refused by its kind, although its cell holds 45000. The boolean above is taken
        // as 1.
        QCOMPARE(QString::fromStdString(maps::sci(cell_value{cell_kind::date, 45000.0, {}})),
                 QString("N/A"));
        QCOMPARE(QString::fromStdString(maps::sci(none())), QString("N/A"));
    }

    // First, middle and last entries of the published tables: a scrambled order or a few-stop
    // approximation shows at once.
    void colormap_tables_hold_the_published_values_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<cell_list>("samples");  // entries 0, 128, 255 as r, g, b
        // The name serves as the row's tag and as the key for find_colormap, so a failure names
        // its map.
        auto row = [](const char* name, cell_list samples) {
            QTest::newRow(name) << QString(name) << samples;
        };
        // Entry 128 sits at 128/255 = 0.50196, just past the middle. There red is 2x capped at 1,
        // green is 2x - 0.5 = 0.503922 and blue is 2x - 1 = 0.003922.
        row("afmhot", {0, 0, 0, 1, 0.503922, 0.003922, 1, 1, 1});
        row("viridis", {0.267004, 0.004874, 0.329415, 0.127568, 0.566949, 0.550556, 0.993248,
                        0.906157, 0.143936});
        row("plasma", {0.050383, 0.029803, 0.527975, 0.798216, 0.280197, 0.469538, 0.940015,
                       0.975158, 0.131326});
        row("inferno", {0.001462, 0.000466, 0.013866, 0.735683, 0.215906, 0.330245, 0.988362,
                        0.998364, 0.644924});
        row("magma", {0.001462, 0.000466, 0.013866, 0.716387, 0.214982, 0.47529, 0.987053, 0.991438,
                      0.749504});
        row("jet", {0, 0, 0.5, 0.490196, 1, 0.477546, 0.5, 0, 0});
        row("coolwarm", {0.229806, 0.298718, 0.753683, 0.867428, 0.864377, 0.862602, 0.705673,
                         0.015556, 0.150233});
        row("turbo",
            {0.18995, 0.07176, 0.23217, 0.64362, 0.98999, 0.23356, 0.4796, 0.01583, 0.01055});
    }

    void colormap_tables_hold_the_published_values() {
        QFETCH(QString, name);
        QFETCH(cell_list, samples);
        const maps::colormap_table* table = maps::find_colormap(name.toStdString());
        // QVERIFY returns on failure, so a name that is not found ends the test before the pointer
        // is followed.
        QVERIFY(table != nullptr);
        const std::size_t at[] = {0, 128, 255};
        for (int i = 0; i < 3; ++i) {
            const maps::rgb& c = (*table)[at[i]];
            // The samples have at most six decimals, so they can be off by up to 5e-7; the
            // tolerance of 1e-6 allows for that and no more.
            QVERIFY2(std::fabs(c.r - samples[3 * i]) < 1e-6 &&
                         std::fabs(c.g - samples[3 * i + 1]) < 1e-6 &&
                         std::fabs(c.b - samples[3 * i + 2]) < 1e-6,
                     qPrintable(QString("entry %1").arg(at[i])));
        }
    }

    void colormap_names_follow_the_list() {
        const auto names = maps::colormap_names();
        const std::vector<std::string_view> expected{"afmhot", "viridis", "plasma",   "inferno",
                                                     "magma",  "jet",     "coolwarm", "turbo"};
        // The form with both end iterators compares the lengths too, so a map added to the list or
        // dropped from it fails as well as a changed order.
        QVERIFY(std::equal(names.begin(), names.end(), expected.begin(), expected.end()));
        // An unknown name gives a null pointer and not a default map, so callers have to check the
        // result.
        QVERIFY(maps::find_colormap("gray") == nullptr);
    }

    // A hole must never pass for a value: its colour is far from every colour of every map (a
    // third of the RGB cube's edge; white, the top of afmhot, would be none away).
    void holes_take_a_colour_no_map_uses() {
        const maps::rgb hole = maps::no_value_color;
        for (std::string_view name : maps::colormap_names()) {
            for (const maps::rgb& c : *maps::find_colormap(name)) {
                // Straight-line distance in RGB with each channel from 0 to 1, so the longest
                // possible is the cube's diagonal, about 1.73.
                const double d = std::hypot(c.r - hole.r, c.g - hole.g, c.b - hole.b);
                // A string_view need not end in a null character, so the name is copied into a
                // string before it serves as a C string.
                QVERIFY2(d > 1.0 / 3, std::string(name).c_str());
            }
        }
    }
};

// The APPLESS form creates no application object, which is enough here as no test opens a window
// or runs an event loop. The moc file is included because the Q_OBJECT class is defined in this
// .cpp and not in a header.
QTEST_APPLESS_MAIN(maps_core_test)
#include "maps_core_test.moc"
