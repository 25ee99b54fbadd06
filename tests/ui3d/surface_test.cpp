// The 3D Grid command on a real X server with OpenGL (run under xvfb-run).
#include "maps/ui/surface.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/Q3DTheme>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "figure/ui/figure_window.h"
#include "maps/colormaps.h"
#include "maps/ui/commands.h"
#include "maps/ui/heatmap.h"
#include "maps/ui/linked_views.h"
#include "shell/ui/controls.h"
#include "support/grid_controls.h"
#include "support/memory_workbook.h"

using namespace velmora;

namespace {

// Makes side * side pixel rows in which only D varies, as a smooth wave; N is 1 throughout. A side
// of 60 gives 3600 rows, and D at (0, 0) is sin(0) * cos(0) = 0.
test::mem_sheet square_params(int side) {
    test::mem_sheet s{"CF - Fit Parameters", {{"Coordinate", "N", "D"}}};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            s.rows.push_back({test::coord_label(x, y), 1.0, std::sin(x * 0.2) * std::cos(y * 0.2)});
        }
    }
    return s;
}

// Q3DSurface is a QWindow and not a widget, so the graphs are looked up among the application's
// windows. Hidden ones count too, which lets cleanup() use this to prove that a graph is gone and
// not merely out of sight.
QList<Q3DSurface*> surfaces() {
    QList<Q3DSurface*> found;
    for (QWindow* w : QGuiApplication::allWindows()) {
        if (auto* s = qobject_cast<Q3DSurface*>(w)) found << s;
    }
    return found;
}

// Skips windows that are closed but not yet deleted. With two surfaces open either may come back,
// so tests that open two go through surfaces() instead.
QWidget* surface_window() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle().startsWith("3D Heatmap")) return w;
    }
    return nullptr;
}

int visible_figure_windows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<figure::figure_window*>(w) && w->isVisible()) ++count;
    }
    return count;
}

// Allows one step per channel for rounding between colour representations; alpha is not compared.
bool same_color(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1;
}

}  // namespace

class surface_test : public QObject {
    Q_OBJECT

    shell::app_state state;
    // Owned by the fixture: init() releases it from its smart pointer and cleanup() deletes it.
    QWidget* main_window = nullptr;

    void load(const test::mem_sheet& params) {
        state.model = test::make_model({test::settings_sheet(), params});
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        const auto reason = maps::surface_unavailable_reason();
        // The conditional keeps an empty reason from being dereferenced, as the message argument
        // may be evaluated even when the check passes.
        QVERIFY2(!reason, reason ? qPrintable(*reason) : "");
    }

    void init() {
        // The reset has to come first: the main window is built around this state, and load() then
        // fills in the workbook that a later reset would wipe.
        state = shell::app_state{};
        main_window = test::grid_main_window(state).release();
        load(test::small_grid_params());
    }

    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != main_window && w->isVisible()) w->close();
        }
        // Closing only queues the deletion, and no event loop runs here to carry it out. Without
        // this call the graphs would still exist when they are counted below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete main_window;
        main_window = nullptr;
        QCOMPARE(surfaces().size(), 0);  // closing the window frees the graph
    }

    void surface_shows_the_grid_coloured_by_height() {
        shell::set_shown_text(state.ui.cmap_box, "plasma");
        maps::open_grid_3d(state);

        QWidget* window = surface_window();
        QVERIFY(window != nullptr);
        QCOMPARE(window->windowTitle(), QString("3D Heatmap - D"));
        QCOMPARE(surfaces().size(), 1);
        Q3DSurface* graph = surfaces().first();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QCOMPARE(graph->seriesList().size(), 1);
        QSurface3DSeries* series = graph->seriesList().first();
        const QSurfaceDataArray& rows = *series->dataProxy()->array();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->size(), 3);
        // Column index across, row index in depth, the value as height; NaN stays a hole.
        QCOMPARE(rows[0]->at(1).position(), QVector3D(1, 1, 0));
        // The components are column, value, row: column 0 of row 1 holds 3, hence (0, 3, 1).
        QCOMPARE(rows[1]->at(0).position(), QVector3D(0, 3, 1));
        QVERIFY(std::isnan(rows[0]->at(0).y()));
        QVERIFY(std::isnan(rows[1]->at(2).y()));

        // The height axis spans the finite values only, from 1 at row 0, column 1 to 4 at row 1,
        // column 1; the NaN holes do not take part.
        QCOMPARE(graph->axisY()->min(), 1.0f);
        QCOMPARE(graph->axisY()->max(), 4.0f);
        // A range gradient colours each point by its place on the height axis, so the bottom
        // colour falls on 1 and the top colour on 4.
        QCOMPARE(series->colorStyle(), Q3DTheme::ColorStyleRangeGradient);
        const QGradientStops stops = series->baseGradient().stops();
        // One stop for each entry of the colour map, which is why the first and last stops are
        // compared with entries 0 and 255.
        QCOMPARE(stops.size(), 256);
        const auto& plasma = *maps::find_colormap("plasma");
        QVERIFY(same_color(stops.first().second, maps::to_qcolor(plasma[0])));
        QVERIFY(same_color(stops.last().second, maps::to_qcolor(plasma[255])));
        QVERIFY(series->drawMode().testFlag(QSurface3DSeries::DrawWireframe));

        // The 3-D command leaves the status bar alone.
        QCOMPARE(state.ui.grid_status->text(), QString("Grid: N/A"));

        // Renders off screen with no antialiasing samples; a null image would mean that the graph
        // could not draw.
        const QImage frame = graph->renderToImage(0, QSize(320, 240));
        QVERIFY(!frame.isNull());
    }

    // A hole shows the floor behind it, in the grey of no value rather than the theme's white
    // (afmhot's top); the window says what the grey means.
    void holes_show_the_colour_of_no_value() {
        shell::set_shown_text(state.ui.cmap_box, "afmhot");
        maps::open_grid_3d(state);
        QWidget* window = surface_window();
        QVERIFY(window != nullptr);
        Q3DSurface* graph = surfaces().first();
        QVERIFY(same_color(graph->activeTheme()->backgroundColor(), maps::no_value_qcolor()));
        auto* key = window->findChild<QWidget*>("no_value_key");
        // The pointer is tested first, and a failed QVERIFY leaves the function, so the next line
        // cannot dereference null.
        QVERIFY(key && key->isVisible());
        QCOMPARE(key->accessibleName(), QString("no value / filtered out"));
    }

    // While the pixel filter is in use, its failing pixels are holes in the surface as well.
    void filter_makes_holes_in_the_surface() {
        state.filter = std::make_shared<const fcs::pixel_filter>(
            fcs::pixel_filter{true, {{"D", std::nullopt, 3.0}}});
        maps::open_grid_3d(state);
        QVERIFY(QTest::qWaitForWindowExposed(surface_window()));
        const QSurfaceDataArray& rows =
            *surfaces().first()->seriesList().first()->dataProxy()->array();
        QCOMPARE(rows[0]->at(1).y(), 1.0f);
        QCOMPARE(rows[1]->at(0).y(), 3.0f);
        QVERIFY(std::isnan(rows[1]->at(1).y()));  // (12, 6) holds 4
    }

    // A filter set or dropped later reaches the surfaces already open, heights axis included;
    // a surface of an earlier workbook keeps what it shows.
    void a_later_filter_reaches_open_surfaces() {
        maps::open_grid_3d(state);
        QVERIFY(QTest::qWaitForWindowExposed(surface_window()));
        Q3DSurface* const earlier = surfaces().first();
        load(test::small_grid_params());
        maps::open_grid_3d(state);
        QCOMPARE(surfaces().size(), 2);
        Q3DSurface* const current = surfaces().at(surfaces().indexOf(earlier) == 0 ? 1 : 0);
        const auto height = [](Q3DSurface* graph, int row, int col) {
            return graph->seriesList().first()->dataProxy()->array()->at(row)->at(col).y();
        };

        maps::set_filter(state, fcs::pixel_filter{true, {{"D", std::nullopt, 3.0}}});
        QVERIFY(std::isnan(height(current, 1, 1)));  // (12, 6) holds 4
        QCOMPARE(height(current, 1, 0), 3.0f);
        QCOMPARE(current->axisY()->max(), 3.0f);
        QCOMPARE(height(earlier, 1, 1), 4.0f);

        maps::set_filter(state, fcs::pixel_filter{false, {{"D", std::nullopt, 3.0}}});
        QCOMPARE(height(current, 1, 1), 4.0f);
        QCOMPARE(current->axisY()->max(), 4.0f);
    }

    void large_surface_has_no_wireframe() {
        load(square_params(60));
        maps::open_grid_3d(state);
        QCOMPARE(surfaces().size(), 1);
        const QSurface3DSeries* series = surfaces().first()->seriesList().first();
        QCOMPARE(series->dataProxy()->rowCount(), 60);
        // Compares the whole mode and not one flag. Together with the 2 x 3 grid above, which does
        // have a wireframe, this pins only that the limit lies somewhere between the two sizes.
        QCOMPARE(series->drawMode(), QSurface3DSeries::DrawSurface);
    }

    // A 1 x 1 NaN grid (a sheet without pixel rows) and a single row must not bring the graph
    // down; the single row is given depth so that it shows.
    void degenerate_grids_open_data() {
        QTest::addColumn<int>("pixel_rows");
        QTest::addColumn<int>("expected_data_rows");
        // Both cases expect two data rows, because a grid of one row is given a second.
        QTest::newRow("sheet without pixels") << 0 << 2;
        QTest::newRow("single row") << 1 << 2;
    }

    void degenerate_grids_open() {
        QFETCH(int, pixel_rows);
        QFETCH(int, expected_data_rows);
        test::mem_sheet params{"CF - Fit Parameters", {{"Coordinate", "N", "D"}}};
        // Both pixels have y = 3, which makes one grid row of two columns with heights 2 and 5.
        // For 0 the sheet keeps its header alone.
        if (pixel_rows == 1) {
            params.rows.push_back({"(0, 3)", 1.0, 2.0});
            params.rows.push_back({"(1, 3)", 1.0, 5.0});
        }
        load(params);
        maps::open_grid_3d(state);
        QWidget* window = surface_window();
        QVERIFY(window != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        Q3DSurface* graph = surfaces().first();
        QCOMPARE(graph->seriesList().first()->dataProxy()->rowCount(), expected_data_rows);
        // Opening is not enough: the drawing itself must also cope with such a small or all-NaN
        // grid.
        QVERIFY(!graph->renderToImage(0, QSize(160, 120)).isNull());
    }

    // The surface window has the figure windows' Save, Export Data and Copy, with their icons,
    // tooltips and keys, Ctrl+W, and opens large enough for its axis labels to be read.
    void surface_window_has_the_figure_toolbar() {
        maps::open_grid_3d(state);
        // Unqualified, surface_window is the helper function above; qualified with maps, it is the
        // window class.
        auto* window = qobject_cast<maps::surface_window*>(surface_window());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY2(window->width() >= 900 && window->height() >= 750,
                 qPrintable(QString("%1 x %2").arg(window->width()).arg(window->height())));
        // Never shown; it only supplies the actions to compare with.
        figure::figure_window reference;
        const auto* toolbar = window->findChild<QToolBar*>("figure_toolbar");
        QVERIFY(toolbar);
        for (const char* name : {"save_action", "export_action", "copy_action", "close_action"}) {
            auto* mine = window->findChild<QAction*>(name);
            auto* theirs = reference.findChild<QAction*>(name);
            QVERIFY2(mine && theirs, name);
            QCOMPARE(mine->toolTip(), theirs->toolTip());
            QCOMPARE(mine->shortcuts(), theirs->shortcuts());
            // QIcon has no equality operator, so the icons are compared as rendered pixels.
            QCOMPARE(mine->icon().pixmap(24, 24).toImage(),
                     theirs->icon().pixmap(24, 24).toImage());
            // The close action belongs to the window but must stay off the toolbar, so the
            // expected value is false for that name and true for the other three.
            QCOMPARE(toolbar->actions().contains(mine), std::strcmp(name, "close_action") != 0);
        }
    }

    // A surface with failed fits is painted in its colour map with those cells hatched, as the
    // heatmap marks them, and says so below; its axes are titled, the floor's in pixels, and
    // Export Data offers the valid fits only.
    void failed_fits_are_hatched_and_axes_titled() {
        test::mem_sheet params = test::small_grid_params();
        params.rows[2][14] = 0.0;  // (12, 4), D = 1: column 1, row 0
        load(params);
        shell::set_shown_text(state.ui.cmap_box, "viridis");
        maps::open_grid_3d(state);
        auto* window = qobject_cast<maps::surface_window*>(surface_window());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        Q3DSurface* graph = window->graph();
        QSurface3DSeries* series = graph->seriesList().first();
        QVERIFY(!series->texture().isNull());
        auto* said = window->findChild<QLabel*>("failed_fit_text");
        QVERIFY(said && said->isVisible());
        QCOMPARE(window->data_formats().size(), std::size_t(4));

        QCOMPARE(graph->axisX()->title(), QString("x [pixel]"));
        QCOMPARE(graph->axisZ()->title(), QString("y [pixel]"));
        QCOMPARE(graph->axisY()->title(), QString("D [m2/s]"));
        QVERIFY(graph->axisX()->isTitleVisible() && graph->axisZ()->isTitleVisible());
        QVERIFY(!graph->renderToImage(0, QSize(320, 240)).isNull());

        // The texture: texel (0, 0) is the first column and row; the failed cell's corner is
        // struck through, its centre and every valid cell in the colour map's colour.
        maps::grid g = maps::build_grid(state);
        const auto& viridis = *maps::find_colormap("viridis");
        const std::vector<bool> failed{false, true, false, false, false, false};
        const QImage texture = maps::surface_texture(g, viridis, 1.0, 4.0, failed);
        const auto at = [&](double col, double row) {
            // Cell centres at 0 .. count - 1 span the texture's width and height.
            return texture.pixelColor(
                std::clamp(int(col / (g.cols - 1) * texture.width()), 0, texture.width() - 1),
                std::clamp(int(row / (g.rows - 1) * texture.height()), 0, texture.height() - 1));
        };
        QVERIFY(same_color(at(1, 0.02), maps::to_qcolor(viridis[0])));       // D = 1
        QVERIFY(same_color(at(1.95, 0.02), maps::to_qcolor(viridis[85])));   // D = 2
        QVERIFY(same_color(at(0.02, 0.98), maps::to_qcolor(viridis[170])));  // D = 3
        const QColor stroke = at(1 - 0.25, 0.25);
        QVERIFY2(stroke == QColor(0, 0, 0) || stroke == QColor(255, 255, 255),
                 qPrintable(stroke.name()));
        QVERIFY(same_color(at(2 - 0.25, 0.25), maps::to_qcolor(viridis[85])));
    }

    void surface_saves_copies_and_exports_the_grid() {
        // Settings that give the side of a pixel, which both TIFFs then carry.
        test::mem_sheet settings = test::settings_sheet();
        settings.rows.push_back({"Magnification", 100.0});
        state.model = test::make_model({settings, test::small_grid_params()});
        state.filter = std::make_shared<const fcs::pixel_filter>(
            fcs::pixel_filter{true, {{"D", std::nullopt, 3.0}}});
        maps::open_grid_3d(state);
        auto* window = qobject_cast<maps::surface_window*>(surface_window());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTemporaryDir dir;
        QStringList errors;
        figure::save_choice answer;
        QString offered;
        window->report_error = [&](QWidget*, const QString& title, const QString& text) {
            errors << title + ": " + text;
        };
        window->choose_save_file = [&](QWidget*, const QString& filters) {
            offered = filters;
            return answer;
        };
        window->choose_data_file = window->choose_save_file;

        // Save, from the key pressed in the 3-D view itself: an image of the graph as shown.
        answer = {dir.filePath("surface"), QString()};
        window->graph()->requestActivate();
        QTest::keyClick(window->graph(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(offered.contains("(*.png)"));
        QImage saved(dir.filePath("surface.png"));
        QVERIFY(!saved.isNull());
        QCOMPARE(saved.size(), window->graph()->size() * window->graph()->devicePixelRatio());

        answer = {"/nonexistent/dir/surface", QString()};
        window->save_action()->trigger();
        QCOMPARE(errors, QStringList{"Save failed: cannot save the figure to "
                                     "/nonexistent/dir/surface.png: No such file or directory"});

        QGuiApplication::clipboard()->clear();
        window->copy_action()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), saved.size());

        // Export Data: the matrix the heatmap of the same grid writes, holes included.
        maps::open_grid(state);
        figure::figure_window* heatmap = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* f = qobject_cast<figure::figure_window*>(w); f && f->isVisible()) heatmap = f;
        }
        QVERIFY(heatmap);
        for (const QString& name : {"matrix.csv", "matrix.tif"}) {
            heatmap->choose_data_file = [&](QWidget*, const QString&) {
                return figure::save_choice{dir.filePath("heatmap " + name), QString()};
            };
            heatmap->export_data();
            answer = {dir.filePath(name), QString()};
            window->export_action()->trigger();
            QFile a(dir.filePath(name)), b(dir.filePath("heatmap " + name));
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            const QByteArray bytes = a.readAll();
            QVERIFY(bytes.size() > 20);
            QCOMPARE(bytes, b.readAll());
            if (name.endsWith(".tif")) QVERIFY(bytes.contains("\nunit=micron\n"));
        }
        QCOMPARE(errors.size(), 1);

        const QPointer<QWidget> open(window);
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!open || !open->isVisible());
    }

    void reaction_after_a_surface_opens_a_heatmap() {
        maps::open_grid_3d(state);
        QVERIFY(state.cmap_reaction);
        state.cmap_reaction();
        QCOMPARE(visible_figure_windows(), 0);  // no correlation figure yet

        // A null pointer assigned here is not the same as the untouched member: the reaction did
        // nothing before and now opens a heatmap, although no figure is alive in either case.
        state.current_fig = QPointer<figure::figure_window>();
        state.cmap_reaction();
        QCOMPARE(visible_figure_windows(), 1);
    }
};

// Supplies main() with a QApplication. As the Q_OBJECT class is defined in a .cpp file, the
// generated .moc has to be included after it.
QTEST_MAIN(surface_test)
#include "surface_test.moc"
