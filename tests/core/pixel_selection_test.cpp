// Choosing pixels: scatter points in a rectangle or lasso, heatmap cells under the mouse, and the
// outline drawn around picked cells.
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <vector>

#include "maps/grid.h"
#include "maps/grid_cells.h"
#include "param_views/point_selection.h"

using namespace velmora;
using param_views::plane_point;
using points = std::vector<plane_point>;
using indices = std::vector<std::size_t>;
using segments = std::vector<maps::outline_segment>;
using mask = std::vector<bool>;

// QTest::addColumn and QFETCH pass these types through Qt's metatype system, which needs each one
// declared. The macro specializes a Qt template, so it has to stay at global scope, outside any
// namespace.
Q_DECLARE_METATYPE(points)
Q_DECLARE_METATYPE(indices)
Q_DECLARE_METATYPE(mask)
Q_DECLARE_METATYPE(std::optional<maps::cell_index>)

namespace {

// A grid of 3 rows and 4 columns whose labels are binned by 2 and offset.
maps::grid binned_grid() {
    // Column c has x label 10 + 2c and row r has y label -2 + 2r. Cells lie row by row, so row 1,
    // column 2 is cell 1 * 4 + 2 = 6, with labels (14, 0).
    maps::grid g;
    g.rows = 3;
    g.cols = 4;
    g.cells.assign(12, 0.0);
    g.x_labels = {10, 12, 14, 16};
    g.y_labels = {-2, 0, 2};
    return g;
}

// Segments as sorted text, so that the order they come in does not matter.
QStringList describe(const segments& s) {
    // Only the order of the segments is evened out. The two ends of a segment are not swapped, so
    // "0.5,0.5-1.5,0.5" and the same line drawn backwards would still differ.
    QStringList out;
    for (const auto& seg : s) {
        out << QStringLiteral("%1,%2-%3,%4").arg(seg.x1).arg(seg.y1).arg(seg.x2).arg(seg.y2);
    }
    out.sort();
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and its partner then runs once per row, so the two names and the column names must stay in step.
class pixel_selection_test : public QObject {
    Q_OBJECT

private slots:
    void rectangle_takes_points_edges_included() {
        const points p{{0, 0}, {1, 1}, {2, 2}, {1, 3}, {-1, 1}};
        // Corners in either order.
        QCOMPARE(param_views::points_in_rectangle(p, {2, 2}, {0, 0}), (indices{0, 1, 2}));
        // The other diagonal: neither corner holds both minimums, so the bounds have to be ordered
        // on each axis separately.
        QCOMPARE(param_views::points_in_rectangle(p, {0, 2}, {2, 0}), (indices{0, 1, 2}));
        QCOMPARE(param_views::points_in_rectangle(p, {5, 5}, {6, 6}), indices{});
    }

    // The expected indices follow the even-odd rule: a probe is inside when a ray from it crosses
    // the outline an odd number of times. From the star's centre, a ray to the right crosses edges
    // at x = 2 and x = 2.75, which is even, so index 0 is missing there.
    void lasso_takes_points_inside_data() {
        QTest::addColumn<points>("polygon");
        QTest::addColumn<points>("probes");
        QTest::addColumn<indices>("inside");

        const points square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
        QTest::newRow("square") << square << points{{2, 2}, {5, 2}, {-1, -1}, {3.9, 0.1}}
                                << indices{0, 3};
        // A U: the notch between its arms is outside although inside the bounding box.
        QTest::newRow("concave U")
            << points{{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}}
            << points{{3, 4}, {1, 4}, {5, 4}, {3, 1}} << indices{1, 2, 3};
        // A five-pointed star drawn in one stroke crosses itself: its centre is left out.
        QTest::newRow("self-crossing star")
            << points{{0, 3}, {4, -3}, {-5, 1}, {5, 1}, {-4, -3}}
            << points{{0, 0}, {0, 2.5}, {4.5, 0.9}, {0, -2.5}} << indices{1, 2};
        // A ray from the probe through a vertex must not count that vertex twice.
        QTest::newRow("ray through a vertex") << points{{0, 0}, {2, 1}, {4, 0}, {4, 2}, {0, 2}}
                                              << points{{1, 1}, {3, 1}, {-1, 1}} << indices{0, 1};
        // The probe (2, 2) lies exactly on the line between the two vertices and must still not be
        // taken.
        QTest::newRow("two vertices enclose nothing")
            << points{{0, 0}, {4, 4}} << points{{2, 2}} << indices{};
        QTest::newRow("no vertices") << points{} << points{{0, 0}} << indices{};
    }

    void lasso_takes_points_inside() {
        QFETCH(points, polygon);
        QFETCH(points, probes);
        QFETCH(indices, inside);
        QCOMPARE(param_views::points_in_polygon(probes, polygon), inside);
        // The single-point test must agree with the list for every probe, both those taken and
        // those left out.
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const bool expected = std::find(inside.begin(), inside.end(), i) != inside.end();
            QCOMPARE(param_views::inside_polygon(probes[i], polygon), expected);
        }
    }

    void cell_under_the_mouse_data() {
        QTest::addColumn<double>("key");
        QTest::addColumn<double>("value");
        QTest::addColumn<std::optional<maps::cell_index>>("at");
        QTest::addColumn<std::optional<maps::cell_index>>("nearest");
        using ci = maps::cell_index;
        // Key runs along columns and value along rows, while cell_index puts the row first: key 1,
        // value 2 is {2, 1}. Both are positions counted in cells, not pixel labels.
        QTest::newRow("centre") << 1.0 << 2.0 << std::optional(ci{2, 1}) << std::optional(ci{2, 1});
        // Cell c covers c - 0.5 up to but not including c + 0.5. Rounding halves away from zero
        // would turn -0.5 into -1 and lose this edge.
        QTest::newRow("lower left edge")
            << -0.5 << -0.5 << std::optional(ci{0, 0}) << std::optional(ci{0, 0});
        QTest::newRow("half-way belongs to the next cell")
            << 1.5 << 0.2 << std::optional(ci{0, 2}) << std::optional(ci{0, 2});
        // With 4 columns the last one ends before 3.5, so no cell is hit there, while nearest_cell
        // clamps to column 3.
        QTest::newRow("beyond the right edge")
            << 3.5 << 1.0 << std::optional<ci>() << std::optional(ci{1, 3});
        QTest::newRow("far below and left")
            << -40.0 << -7.0 << std::optional<ci>() << std::optional(ci{0, 0});
        // NaN fails every ordered comparison, so clamping alone need not catch it. The nearest
        // column is expected to be 0, and the valid value still picks row 1.
        QTest::newRow("NaN") << qQNaN() << 1.0 << std::optional<ci>() << std::optional(ci{1, 0});
    }

    void cell_under_the_mouse() {
        QFETCH(double, key);
        QFETCH(double, value);
        QFETCH(std::optional<maps::cell_index>, at);
        QFETCH(std::optional<maps::cell_index>, nearest);
        const maps::grid g = binned_grid();
        QCOMPARE(maps::cell_at(g, key, value), at);
        QCOMPARE(maps::nearest_cell(g, key, value), nearest);
    }

    void cells_and_pixel_labels_map_both_ways() {
        const maps::grid g = binned_grid();
        // The order flips here: the index is {row, column}, the pixel is {x, y}. Row 2, column 1
        // gives x label 12 and y label 2.
        QCOMPARE(maps::pixel_of(g, {2, 1}), (fcs::pixel_coord{12, 2}));
        QCOMPARE(maps::cell_of(g, {12, 2}), std::optional(maps::cell_index{2, 1}));
        // Labels must match exactly: 11 falls between the bins 10 and 12, and y = 4 in the next
        // check is past the last label.
        QCOMPARE(maps::cell_of(g, {11, 2}), std::optional<maps::cell_index>());
        QCOMPARE(maps::cell_of(g, {12, 4}), std::optional<maps::cell_index>());
        // The grid of a table without pixels has no cell to pick.
        QCOMPARE(maps::cell_at(maps::grid{}, 0, 0), std::optional<maps::cell_index>());
        // An empty grid leaves nothing to clamp to, so even the nearest cell is empty.
        QCOMPARE(maps::nearest_cell(maps::grid{}, 0, 0), std::optional<maps::cell_index>());

        // The pixel (99, 0) has a valid row but no such column, and must be skipped without
        // marking anything. The other two are the first and last cells, 0 and 11.
        const mask m = maps::cell_mask(g, {{10, -2}, {16, 2}, {99, 0}});
        mask expected(12, false);
        expected[0] = expected[11] = true;
        QCOMPARE(m, expected);
    }

    void filter_holes_fall_on_the_pixels_that_fail() {
        maps::grid g = binned_grid();
        // Each cell holds its own index, so a kept value that moved to another place would show.
        for (std::size_t i = 0; i < g.cells.size(); ++i) g.cells[i] = double(i);
        const maps::grid holed = maps::with_holes(g, {{10, -2}, {14, 0}, {16, 2}, {99, 99}});
        QCOMPARE(holed.rows, g.rows);
        QCOMPARE(holed.x_labels, g.x_labels);
        for (std::size_t i = 0; i < g.cells.size(); ++i) {
            const bool kept = i == 0 || i == 6 || i == 11;
            // NaN never equals itself, so holes need isnan rather than a comparison.
            QVERIFY2(kept ? holed.cells[i] == double(i) : std::isnan(holed.cells[i]),
                     qPrintable(QString::number(i)));
        }
        // The grid of a table without pixels keeps its one NaN cell.
        QCOMPARE(maps::with_holes(maps::grid{}, {}).cells.size(), std::size_t(1));
    }

    void outline_follows_the_border_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<mask>("cells");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one cell") << 2 << 2 << mask{false, false, false, true}
                                  << QStringList{"0.5,0.5-0.5,1.5", "0.5,0.5-1.5,0.5",
                                                 "0.5,1.5-1.5,1.5", "1.5,0.5-1.5,1.5"};
        // A block of cells is one rectangle of four segments, not one square per cell.
        QTest::newRow("block joins its edges")
            << 3 << 3 << mask{true, true, false, true, true, false, false, false, false}
            << QStringList{"-0.5,-0.5--0.5,1.5", "-0.5,-0.5-1.5,-0.5", "-0.5,1.5-1.5,1.5",
                           "1.5,-0.5-1.5,1.5"};
        // The inner corner at (0.5, 0.5) splits the outline into six segments, while the two cells
        // of row 0 still share one bottom edge from -0.5 to 1.5.
        QTest::newRow("L shape") << 2 << 2 << mask{true, true, true, false}
                                 << QStringList{"-0.5,-0.5--0.5,1.5", "-0.5,-0.5-1.5,-0.5",
                                                "-0.5,1.5-0.5,1.5",   "0.5,0.5-0.5,1.5",
                                                "0.5,0.5-1.5,0.5",    "1.5,-0.5-1.5,0.5"};
        QTest::newRow("nothing picked") << 2 << 2 << mask(4, false) << QStringList{};
        // Three flags cannot describe 2 x 2 cells; the outline must come back empty rather than be
        // read past the mask's end.
        QTest::newRow("mask of the wrong size") << 2 << 2 << mask(3, true) << QStringList{};
    }

    void outline_follows_the_border() {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(mask, cells);
        QFETCH(QStringList, expected);
        // The rows above are written for reading, so they are sorted the same way describe() sorts
        // its result.
        expected.sort();
        QCOMPARE(describe(maps::outline_segments(rows, cols, cells)), expected);
    }
};

// No application object is created, so tests added here cannot rely on one. The moc output is
// included after the class because it needs the full definition, which exists only in this source
// file.
QTEST_APPLESS_MAIN(pixel_selection_test)
#include "pixel_selection_test.moc"
