// A heatmap window's link to the rest of the program: clicks and Shift-drags name pixels, picked
// pixels are outlined, and the filter's holes are drawn and undone.
#include "maps/ui/heatmap_link.h"

#include <qcustomplot.h>

#include <QAction>
#include <QLabel>
#include <QtTest>
#include <memory>

#include "figure/ui/figure_window.h"
#include "maps/colormaps.h"
#include "maps/ui/heatmap.h"
#include "support/memory_workbook.h"

using namespace velmora;
using fcs::pixel_coord;
using pixels = std::vector<pixel_coord>;

namespace {

// Columns x 10, 12, 14 and rows y 4, 6 holding 1 to 6, row 0 first.
maps::grid small_grid() {
    // Cells are stored row by row, at row * cols + col. Row 1, column 0 is index 3 and holds 4;
    // its pixel is named by the labels, (10, 6).
    maps::grid g;
    g.rows = 2;
    g.cols = 3;
    g.cells = {1, 2, 3, 4, 5, 6};
    g.x_labels = {10, 12, 14};
    g.y_labels = {4, 6};
    return g;
}

// An open heatmap with its link, built from the same grid. Tests address places by column and row
// index, while the link speaks in pixel coordinates taken from the labels.
struct fixture {
    std::shared_ptr<const model::export_model> wb = test::make_model({test::settings_sheet()});
    std::unique_ptr<figure::figure_window> window;
    maps::heatmap_link* link = nullptr;

    explicit fixture(maps::grid g = small_grid()) {
        window.reset(maps::open_heatmap_window(g, *maps::find_colormap("viridis"), "2D Heatmap"));
        link = new maps::heatmap_link(window.get(), g, wb);
        // Positions are only meaningful once the window has its real size, so the fixture waits
        // for it and replots before any test converts coordinates. A timeout warns and lets the
        // test go on.
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("heatmap window not exposed");
        window->canvas()->replot();
    }

    // Whole numbers are cell centres and halves are borders: (1, 0) is the middle of a cell, (1.5,
    // 1) the line between columns 1 and 2.
    QPoint at(double col, double row) const {
        QCustomPlot* plot = window->canvas();
        return QPoint(qRound(plot->xAxis->coordToPixel(col)),
                      qRound(plot->yAxis->coordToPixel(row)));
    }
    // Reads the colour from a fresh rendering of the plot, not from the screen.
    QColor drawn(double col, double row) const {
        return window->canvas()->toPixmap().toImage().pixelColor(at(col, row));
    }
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) const {
        QWidget* canvas = window->canvas();
        QMouseEvent e(type, pos, canvas->mapToGlobal(pos), Qt::LeftButton, buttons, mods);
        QApplication::sendEvent(canvas, &e);
    }
    // Press and release at one point with no move between, which is what sets a click apart from a
    // pan.
    void click(double col, double row) const {
        mouse(QEvent::MouseButtonPress, at(col, row), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at(col, row), Qt::NoButton);
    }
};

}  // namespace

class heatmap_link_test : public QObject {
    Q_OBJECT

private slots:
    void click_names_the_pixel_under_the_mouse() {
        fixture f;
        pixels picked;
        f.link->on_pick = [&](const pixel_coord& p) { picked.push_back(p); };
        f.click(2, 1);
        f.click(0, 0);
        f.click(3.2, 0);  // right of the map: no cell
        // Column 2, row 1 carries the labels x 14, y 6, and column 0, row 0 carries 10 and 4. The
        // map ends at column 2.5, so the click at 3.2 adds nothing.
        QCOMPARE(picked, (pixels{{14, 6}, {10, 4}}));

        // The end of a pan is not a click; a click in Pan mode still is.
        f.window->pan_action()->trigger();
        f.mouse(QEvent::MouseButtonPress, f.at(1, 0), Qt::LeftButton);
        f.mouse(QEvent::MouseMove, f.at(2, 1), Qt::LeftButton);
        f.mouse(QEvent::MouseButtonRelease, f.at(2, 1), Qt::NoButton);
        QCOMPARE(picked.size(), std::size_t(2));
        // The pan has moved the axes, but at() converts with their present ranges, so this still
        // lands on column 1, row 0.
        f.click(1, 0);
        QCOMPARE(picked.back(), (pixel_coord{12, 4}));
        // Zoom's rectangle never picks.
        f.window->zoom_action()->trigger();
        f.click(1, 1);
        QCOMPARE(picked.size(), std::size_t(3));
    }

    void shift_drag_names_two_corners() {
        fixture f;
        std::vector<std::pair<pixel_coord, pixel_coord>> ranges;
        pixels picked;
        f.link->on_range = [&](const pixel_coord& a, const pixel_coord& b) {
            ranges.push_back({a, b});
        };
        f.link->on_pick = [&](const pixel_coord& p) { picked.push_back(p); };
        f.mouse(QEvent::MouseButtonPress, f.at(2, 1), Qt::LeftButton, Qt::ShiftModifier);
        f.mouse(QEvent::MouseMove, f.at(1, 0.5), Qt::LeftButton, Qt::ShiftModifier);
        // Ending beyond the map: the corner is the nearest cell.
        f.mouse(QEvent::MouseMove, f.at(-3, -2), Qt::LeftButton, Qt::ShiftModifier);
        f.mouse(QEvent::MouseButtonRelease, f.at(-3, -2), Qt::NoButton, Qt::ShiftModifier);
        // One report for the whole drag, made from its two ends, however many moves lie between.
        QCOMPARE(ranges.size(), std::size_t(1));
        QCOMPARE(ranges[0].first, (pixel_coord{14, 6}));
        // The corners keep the order of the drag, start first, and are not sorted. Column -3, row
        // -2 is pulled back to column 0, row 0.
        QCOMPARE(ranges[0].second, (pixel_coord{10, 4}));
        QVERIFY(picked.empty());
    }

    void outline_marks_the_picked_cells() {
        fixture f;
        const QColor inside_before = f.drawn(1, 1);
        // (12, 6) is column 1, row 1, so index 1 * 3 + 1 = 4 is marked. (99, 99) is not on the map
        // and must be passed over.
        f.link->set_outline({{12, 6}, {99, 99}});
        QCOMPARE(f.link->outlined(), (std::vector<bool>{false, false, false, false, true, false}));
        // The cell's own colour stays at its centre; its border is drawn over.
        QCOMPARE(f.drawn(1, 1), inside_before);
        const QColor edge = f.drawn(1.5, 1);
        QVERIFY2(edge == QColor(Qt::white) || edge == QColor(Qt::black), qPrintable(edge.name()));
        f.link->set_outline({});
        QCOMPARE(f.link->outlined(), std::vector<bool>(6, false));
        QVERIFY(f.drawn(1.5, 1) != QColor(Qt::white));
    }

    void filter_holes_are_drawn_and_undone() {
        fixture f;
        auto* map = f.window->canvas()->findChild<QCPColorMap*>();
        QVERIFY(map);
        // The set is destroyed at the end of this statement; a link that went on reading it
        // through the pointer would read freed memory.
        f.link->set_passing(new_passing({{10, 4}, {12, 4}, {14, 4}}).get());
        // The grid is indexed by row, then column, but QCPColorMapData::cell takes the column
        // first, so at(1, 0) and cell(0, 1) are the same cell.
        QVERIFY(std::isnan(f.link->drawn().at(1, 0)));
        // The built grid keeps its value, which is what lets the filter be undone and the read-out
        // still show 4.
        QCOMPARE(f.link->built().at(1, 0), 4.0);
        QVERIFY(std::isnan(map->data()->cell(0, 1)));
        // Only row 0 passes, so the colours stretch over its values, 1 to 3.
        QCOMPARE(map->colorScale()->dataRange(), QCPRange(1.0, 3.0));
        // A filtered-out cell looks like a cell without a value, in no colour of the map.
        QCOMPARE(f.drawn(0, 1).rgb(), maps::no_value_qcolor().rgb());
        // The read-out says why a cell is empty.
        const QPoint p = f.at(0, 1);
        // A move with no button held, so it counts as hovering and not as a drag.
        QMouseEvent hover(QEvent::MouseMove, p, f.window->canvas()->mapToGlobal(p), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(f.window->canvas(), &hover);
        QCOMPARE(f.window->readout_label()->text(), QString("(10, 6) 4 (filtered out)"));

        // Null means no filter at all, which differs from an empty set, where no pixel would pass.
        f.link->set_passing(nullptr);
        QCOMPARE(map->data()->cell(0, 1), 4.0);
        QCOMPARE(map->colorScale()->dataRange(), QCPRange(1.0, 6.0));
    }

    void a_single_row_keeps_both_stored_copies_in_step() {
        maps::grid g;
        g.rows = 1;
        g.cols = 2;
        g.cells = {1, 2};
        g.x_labels = {0, 1};
        g.y_labels = {5};
        fixture f(g);
        f.link->set_passing(new_passing({{1, 5}}).get());
        auto* map = f.window->canvas()->findChild<QCPColorMap*>();
        // The plot holds the single row twice, at value index 0 and 1. Column 0 is filtered out,
        // so both copies must be empty; changing one alone would leave the row half drawn.
        QVERIFY(std::isnan(map->data()->cell(0, 0)) && std::isnan(map->data()->cell(0, 1)));
        QCOMPARE(map->data()->cell(1, 0), 2.0);
        QCOMPARE(map->data()->cell(1, 1), 2.0);
    }

    void link_knows_its_workbook() {
        fixture f;
        QVERIFY(f.link->shows(f.wb.get()));
        // Built from the same sheet, so the two differ only in identity, and identity is what has
        // to count.
        auto other = test::make_model({test::settings_sheet()});
        QVERIFY(!f.link->shows(other.get()));
        QCOMPARE(maps::heatmap_link::of(f.window.get()), f.link);
        f.wb.reset();
        // With the fixture's reference gone, a null argument must still not pass for the link's
        // workbook.
        QVERIFY(!f.link->shows(nullptr));
    }

private:
    // Takes pixels by label, as in {12, 4}, not by index.
    static std::unique_ptr<fcs::valid_pixels> new_passing(const pixels& p) {
        return std::make_unique<fcs::valid_pixels>(p.begin(), p.end());
    }
};

QTEST_MAIN(heatmap_link_test)
#include "heatmap_link_test.moc"
