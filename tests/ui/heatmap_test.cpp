// The Grid command's window, status text and trace line, the colour-map reaction, and the 3D Grid
// command's refusal where there is no OpenGL (this suite runs on the offscreen platform).
#include "maps/ui/heatmap.h"

#include <qcustomplot.h>
#include <tiffio.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "figure/ui/figure_window.h"
#include "maps/colormaps.h"
#include "maps/ui/commands.h"
#include "maps/ui/linked_views.h"
#include "shell/ui/controls.h"
#include "support/capture_output.h"
#include "support/grid_controls.h"
#include "support/memory_workbook.h"
#include "support/message_boxes.h"
#include "support/strict_csv.h"

using namespace velmora;
namespace mc = test::mc;

namespace {

// Hidden windows are left out, so the counts in the tests are of figures still open, whether or
// not closed ones have been deleted yet.
QList<figure::figure_window*> figure_windows() {
    QList<figure::figure_window*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* f = qobject_cast<figure::figure_window*>(w); f && f->isVisible()) found << f;
    }
    return found;
}

QCPColorMap* color_map_of(figure::figure_window* window) {
    QCustomPlot* plot = window->canvas();
    for (int i = 0; i < plot->plottableCount(); ++i) {
        if (auto* map = qobject_cast<QCPColorMap*>(plot->plottable(i))) return map;
    }
    return nullptr;
}

// The title is expected in the first cell of the plot layout. Anything else there gives an empty
// string.
QString title_of(figure::figure_window* window) {
    auto* element = qobject_cast<QCPTextElement*>(window->canvas()->plotLayout()->element(0, 0));
    return element ? element->text() : QString();
}

// The colour drawn at the centre of cell (col, row), after the window has settled.
QColor drawn_at(figure::figure_window* window, double col, double row) {
    QCustomPlot* plot = window->canvas();
    // Drawn at scale 1, so the widget coordinates from the axes can index the image directly.
    const QImage image = plot->toPixmap().toImage();
    return image.pixelColor(qRound(plot->xAxis->coordToPixel(col)),
                            qRound(plot->yAxis->coordToPixel(row)));
}

QColor table_color(const char* cmap, std::size_t index) {
    return maps::to_qcolor((*maps::find_colormap(cmap))[index]);
}

// Allows a difference of one per channel, as rounding in the drawing can cause. Alpha is not
// compared.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
           std::abs(a.blue() - b.blue()) <= 1;
}

QString describe(const QColor& c) { return c.name() + " alpha " + QString::number(c.alpha()); }

}  // namespace

class heatmap_test : public QObject {
    Q_OBJECT

    shell::app_state state;
    // Owned by this class: init() creates it and cleanup() deletes it.
    QWidget* main_window = nullptr;
    QStringList warnings;

private slots:
    void init() {
        state = shell::app_state{};
        main_window = test::grid_main_window(state).release();
        warnings.clear();
        test::record_boxes(state,
                           [this](const test::box& b) { warnings << b.title + ": " + b.text; });

        state.model = test::make_model({test::settings_sheet(), test::small_grid_params()});
    }

    void cleanup() {
        for (figure::figure_window* w : figure_windows()) w->close();
        // Runs deletions queued with deleteLater now. Otherwise old windows could live on into the
        // next test and upset its counts of top-level widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete main_window;
        main_window = nullptr;
    }

    // Two of the six cells have no value and do not count. For 1, 2, 3 and 4 the squared
    // deviations from 2.5 add up to 5; 5 / 4 = 1.25, whose root is 1.118. The (2, 3) in the trace
    // is rows, then columns.
    void grid_writes_trace_and_status() {
        // Descriptor 1 is standard output. The capture must be in place before the command runs.
        test::capture_fd out(1);
        maps::open_grid(state);
        const QString trace = QString::fromStdString(out.text());

        // Test-framework warnings share the stream; the trace line is the one beginning "GRID:".
        const QStringList lines = trace.split('\n').filter(QRegularExpression("^GRID: "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression("^GRID: \\S.* \\(2, 3\\)$").match(lines.first()).hasMatch(),
                 qPrintable(lines.first()));
        // Over 1, 2, 3, 4: mean 2.5, population SD 1.118.
        QCOMPARE(state.ui.grid_status->text(),
                 QString("Grid:\nmean=2.500×10^0  SD=1.118×10^0\n  min=1.000×10^0  "
                         "max=4.000×10^0"));
        QVERIFY(warnings.isEmpty());
    }

    void grid_draws_cells_in_place_with_the_chosen_colours() {
        shell::set_shown_text(state.ui.cmap_box, "viridis");
        maps::open_grid(state);
        const auto windows = figure_windows();
        QCOMPARE(windows.size(), 1);
        figure::figure_window* window = windows.first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();

        QCOMPARE(title_of(window), QString("2D Heatmap - D"));
        QCOMPARE(window->canvas()->xAxis->label(), QString());
        QCOMPARE(window->canvas()->yAxis->label(), QString());
        QCPColorMap* map = color_map_of(window);
        QVERIFY(map != nullptr);
        QVERIFY(map->colorScale() != nullptr);
        // The range is that of the real values. A NaN counted in it would leave no usable colour
        // scale.
        QCOMPARE(map->colorScale()->dataRange(), QCPRange(1.0, 4.0));

        // Row 0 (y = 4) at the bottom, lowest value in the map's first colour, highest in its last.
        // Cells without a value take the grey no map uses, not the background's white, which
        // would pass for afmhot's highest value.
        const QColor hole = maps::no_value_qcolor();
        const struct {
            double col, row;
            QColor expected;
        } cells[] = {
            {1, 0, table_color("viridis", 0)},    // 1, the minimum
            {1, 1, table_color("viridis", 255)},  // 4, the maximum
            {0, 0, hole},                         // NaN
            {2, 1, hole},                         // abc: NaN
        };
        for (const auto& cell : cells) {
            const QColor drawn = drawn_at(window, cell.col, cell.row);
            QVERIFY2(near(drawn, cell.expected),
                     qPrintable(QString("cell (%1, %2): drawn %3, expected %4")
                                    .arg(cell.col)
                                    .arg(cell.row)
                                    .arg(describe(drawn), describe(cell.expected))));
        }

        // Hovering a cell names its pixel.
        QCustomPlot* canvas = window->canvas();
        // Column 1, row 0 holds the value 1 of pixel (12, 4). The read-out gives the pixel's
        // labels, not the cell's indices.
        QTest::mouseMove(canvas, QPoint(qRound(canvas->xAxis->coordToPixel(1)),
                                        qRound(canvas->yAxis->coordToPixel(0))));
        QCOMPARE(window->readout_label()->text(), QString("(12, 4) 1"));

        // Square cells, whatever the window's shape.
        for (const QSize size : {QSize(900, 300), QSize(300, 900)}) {
            // One very wide and one very tall window, so that the width limits the cell size in
            // one case and the height in the other.
            window->resize(size);
            QTest::qWait(20);
            QCoreApplication::processEvents();
            QCustomPlot* plot = window->canvas();
            const double across = plot->xAxis->coordToPixel(1) - plot->xAxis->coordToPixel(0);
            // Pixel y falls as rows rise, so the higher row is subtracted to give a positive cell
            // height that can be compared with the width.
            const double upwards = plot->yAxis->coordToPixel(0) - plot->yAxis->coordToPixel(1);
            QVERIFY2(std::abs(across - upwards) < 0.5,
                     qPrintable(QString("%1 x %2").arg(across).arg(upwards)));
            // The whole grid stays in view.
            QVERIFY(plot->xAxis->range().lower <= -0.5 && plot->xAxis->range().upper >= 2.5);
            // Cells reach half a unit beyond their centres: three columns fill -0.5 to 2.5 and two
            // rows fill -0.5 to 1.5. Keeping the cells square may widen a range but must not cut
            // into these.
            QVERIFY(plot->yAxis->range().lower <= -0.5 && plot->yAxis->range().upper >= 1.5);
        }
    }

    // The grey of the holes is explained beside the colour bar, and saved files show both: in
    // afmhot (whose top is white) a hole must not come out white.
    void holes_have_their_own_colour_and_key_on_screen_and_in_files() {
        shell::set_shown_text(state.ui.cmap_box, "afmhot");
        maps::open_grid(state);
        figure::figure_window* window = figure_windows().first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        QCustomPlot* plot = window->canvas();

        auto* key = plot->findChild<maps::no_value_key*>();
        QVERIFY(key);
        QCOMPARE(key->text(), QString("no value / filtered out"));
        // The key has to share the bar's column: the centres may differ by less than the bar's
        // width. It must start no higher than the bar's lower edge, give or take a pixel, and end
        // within the canvas.
        QCPColorScale* bar = color_map_of(window)->colorScale();
        // Beside the bar: in its column, right below it.
        QVERIFY(std::abs(key->outerRect().center().x() - bar->outerRect().center().x()) <
                bar->outerRect().width());
        QVERIFY(key->outerRect().top() >= bar->outerRect().bottom() - 1);
        QVERIFY(key->outerRect().bottom() <= plot->height());

        // Cell (0, 0) is one of the two without a value.
        const QPoint hole(qRound(plot->xAxis->coordToPixel(0)),
                          qRound(plot->yAxis->coordToPixel(0)));
        QVERIFY(near(plot->toPixmap().toImage().pixelColor(hole), maps::no_value_qcolor()));
        QTemporaryDir dir;
        const QString png = figure::save_figure(plot, dir.filePath("map.png"), "png");
        QImage saved(png);
        QVERIFY(!saved.isNull());
        // The saved image may have more pixels than the canvas, so the position is scaled: at
        // twice the width, canvas pixel 100 is image pixel 200.
        const double scale = double(saved.width()) / plot->width();
        QVERIFY2(near(saved.pixelColor(qRound(hole.x() * scale), qRound(hole.y() * scale)),
                      maps::no_value_qcolor()),
                 qPrintable(describe(saved.pixelColor(hole))));
        // The vector file holds the map as an image, drawn with the same gradient; the key's
        // words are text in it.
        const QString svg = figure::save_figure(plot, dir.filePath("map.svg"), "svg");
        QFile file(svg);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString markup = QString::fromUtf8(file.readAll());
        // The two halves are looked for separately, because the key's words may be broken into
        // lines and then do not stand together in the markup.
        QVERIFY(markup.contains("no value /") && markup.contains("filtered out"));
    }

    // A fit sheet whose pixels never share a label ((i, i)) spans a grid of the pixels' count
    // squared: Grid and 3D Grid refuse it before allocating, naming both sizes, and open nothing.
    void a_grid_far_larger_than_its_pixels_is_refused_data() {
        QTest::addColumn<bool>("three_d");
        QTest::newRow("Grid") << false;
        QTest::newRow("3D Grid") << true;
    }
    void a_grid_far_larger_than_its_pixels_is_refused() {
        QFETCH(bool, three_d);
        std::vector<test::pixel_params> diagonal;
        for (int i = 0; i < 4000; ++i) diagonal.push_back({i, i, {1.0, 2.0}, true});
        state.model = test::make_model({test::settings_sheet(), test::fit_param_sheet(diagonal)});
        shell::set_shown_text(state.ui.grid_metric_box, "N");
        const int before = QApplication::topLevelWidgets().size();
        try {
            three_d ? maps::open_grid_3d(state) : maps::open_grid(state);
            QFAIL("a grid of 16 million cells for 4000 pixels must be refused");
        } catch (const workbook::workbook_error& e) {
            QVERIFY2(QString(e.what()).contains("4000 x 4000 = 16000000 cells") &&
                         QString(e.what()).contains("4000 pixels"),
                     e.what());
        }
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
        QCOMPARE(state.ui.grid_status->text(), QString("Grid: N/A"));
    }

    // QCustomPlot draws a map one cell wide with no width; a single row must still be a full cell.
    void single_row_grid_fills_its_cells() {
        state.model = test::make_model(
            {{"CF - Fit Parameters",
              {{"Coordinate", "N", "D"}, {"(0, 7)", 1.0, 5.0}, {"(1, 7)", 1.0, 9.0}}}});
        shell::set_shown_text(state.ui.cmap_box, "jet");
        maps::open_grid(state);
        figure::figure_window* window = figure_windows().first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        for (double row : {0.0, 0.4, -0.4}) {
            QVERIFY(near(drawn_at(window, 0, row), table_color("jet", 0)));
            QVERIFY(near(drawn_at(window, 1, row), table_color("jet", 255)));
        }
    }

    // A cell includes its lower and left edge but not its upper and right one: column i covers i -
    // 0.5 up to, but not including, i + 0.5. So -0.5 belongs to column 0, while 2.5 is already
    // outside the three columns and gives an empty text.
    void readout_names_the_pixel_and_its_value_data() {
        QTest::addColumn<double>("key");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("cell centre") << 1.0 << 0.0 << QString("(12, 4) 1");
        QTest::newRow("near a cell edge") << 1.45 << 1.45 << QString("(12, 6) 4");
        QTest::newRow("NaN cell") << 0.0 << 0.0 << QString("(10, 4) no value");
        QTest::newRow("left edge exactly") << -0.5 << 1.0 << QString("(10, 6) 3");
        QTest::newRow("bottom edge exactly") << 1.0 << -0.5 << QString("(12, 4) 1");
        QTest::newRow("bottom left corner exactly") << -0.5 << -0.5 << QString("(10, 4) no value");
        QTest::newRow("just inside the right edge") << 2.4999 << 0.0 << QString("(14, 4) 2");
        QTest::newRow("right edge exactly") << 2.5 << 0.0 << QString();
        QTest::newRow("top edge exactly") << 0.0 << 1.5 << QString();
        QTest::newRow("left of the grid") << -0.6 << 0.0 << QString();
        QTest::newRow("above the grid") << 1.0 << 1.5 << QString();
    }

    void readout_names_the_pixel_and_its_value() {
        QFETCH(double, key);
        QFETCH(double, value);
        QFETCH(QString, text);
        // Built straight from the state, with no window, so positions exactly on an edge are
        // tested without rounding to screen pixels.
        const maps::grid g = maps::build_grid(state);
        QCOMPARE(maps::readout_text(g, key, value), text);
    }

    void heatmap_exports_its_grid_as_csv_and_tiff() {
        maps::open_grid(state);
        figure::figure_window* window = figure_windows().first();
        QTemporaryDir dir;
        QString answer;
        // Takes the place of the file dialog. The answer is captured by reference, so changing the
        // variable before the next export is enough.
        window->choose_data_file = [&](QWidget*, const QString&) {
            return figure::save_choice{answer, QString()};
        };
        // Export errors land in the same list as message boxes. The check after the second export
        // therefore covers both.
        window->report_error = [&](QWidget*, const QString& title, const QString& text) {
            warnings << title + ": " + text;
        };

        // A name without an extension: the export adds .csv, as the file opened below shows.
        answer = dir.filePath("D");
        window->export_action()->trigger();
        QFile csv(dir.filePath("D.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // Pixel labels, not cell indices; the empty and the text cell are empty fields.
        QCOMPARE(test::read_csv_strictly(csv.readAll().toStdString()),
                 (test::records{
                     {"y \\ x", "10", "12", "14"}, {"4", "", "1", "2"}, {"6", "3", "4", ""}}));

        // The extension in the name chooses the format here, as the second field of the answer is
        // empty.
        answer = dir.filePath("D.tiff");
        window->export_action()->trigger();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        TIFF* tif = TIFFOpen(QFile::encodeName(answer).constData(), "r");
        QVERIFY(tif);
        std::uint32_t width = 0, height = 0;
        // The text belongs to the open TIFF file, so it is copied into a QString before TIFFClose.
        char* description = nullptr;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description);
        const QString text = QString::fromUtf8(description ? description : "");
        // One float for each of the three columns. TIFFReadScanline writes a whole row without
        // knowing the size of the buffer, so the vectors must be long enough for the file's row.
        std::vector<float> top(3), bottom(3);
        const bool read = TIFFReadScanline(tif, top.data(), 0, 0) == 1 &&
                          TIFFReadScanline(tif, bottom.data(), 1, 0) == 1;
        // Closed before the checks, because a failing check returns from the function and would
        // leave the file open.
        TIFFClose(tif);
        QVERIFY(read);
        QCOMPARE(width, 3u);
        QCOMPARE(height, 2u);
        QVERIFY2(text.contains(": D\n") && text.contains("left to right: 10 12 14") &&
                     text.contains("top to bottom: 4 6"),
                 qPrintable(text));
        // The smallest y label on top, as in the camera image; holes stay NaN.
        QVERIFY(std::isnan(top[0]) && top[1] == 1.0f && top[2] == 2.0f);
        // The second line of the image is y = 6. Its last cell held text in the sheet and is a
        // hole like the empty one.
        QVERIFY(bottom[0] == 3.0f && bottom[1] == 4.0f && std::isnan(bottom[2]));
    }

    // A failed fit (status 0) keeps its value on the map and in the statistics, as the grid has
    // it, but its cell is hatched, with a key; the status text's tooltip counts such cells; Export
    // Data offers the valid fits only, NaN elsewhere, and says so in the file.
    void failed_fits_are_marked_counted_and_left_out_on_request() {
        test::mem_sheet params = test::small_grid_params();
        params.rows[2][14] = 0.0;  // (12, 4), D = 1: column 1, row 0
        state.model = test::make_model({test::settings_sheet(), params});
        shell::set_shown_text(state.ui.cmap_box, "viridis");
        maps::open_grid(state);
        QCOMPARE(state.ui.grid_status->text(),
                 QString("Grid:\nmean=2.500×10^0  SD=1.118×10^0\n  min=1.000×10^0  "
                         "max=4.000×10^0"));
        QCOMPARE(state.ui.grid_status->toolTip().section('\n', 1, 1),
                 QString("1 of the 4 cells with a value has no valid fit (fit status not 1); their "
                         "values are counted here, and the map hatches their cells."));
        // The status bar's SD is the population's, the Study window's the sample's: it says so.
        QVERIFY(state.ui.grid_status->toolTip()
                    .section('\n', 2, 2)
                    .startsWith("SD: of the population"));

        figure::figure_window* window = figure_windows().first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        auto* marks = window->canvas()->findChild<maps::failed_fit_marks*>();
        QVERIFY(marks);
        QCOMPARE(marks->count(), std::size_t(1));
        auto* key = window->canvas()->findChild<maps::no_value_key*>("failed_fit_key");
        QVERIFY(key && key->visible());
        QCOMPARE(key->text(), QString("no valid fit (value shown)"));
        // The cell keeps its colour at its centre; a stroke crosses its corner, and nothing the
        // corner of a valid cell.
        const QColor failed_centre = drawn_at(window, 1, 0);
        const QColor failed_corner = drawn_at(window, 1 - 0.25, 0 + 0.25);
        QVERIFY2(near(failed_centre, drawn_at(window, 1, 0.1)),
                 qPrintable(describe(failed_centre)));
        QVERIFY2(!near(failed_corner, failed_centre), qPrintable(describe(failed_corner)));
        QVERIFY(near(drawn_at(window, 2 - 0.25, 0 + 0.25), drawn_at(window, 2, 0)));

        QTemporaryDir dir;
        QString answer, filter;
        window->choose_data_file = [&](QWidget*, const QString&) {
            return figure::save_choice{answer, filter};
        };
        window->report_error = [&](QWidget*, const QString& title, const QString& text) {
            warnings << title + ": " + text;
        };
        QStringList filters;
        for (const auto& format : window->data_formats()) filters << format.filter;
        QCOMPARE(filters,
                 (QStringList{"CSV table (*.csv)", "32-bit float TIFF image (*.tif *.tiff)",
                              "CSV table, valid fits only (*.csv)",
                              "32-bit float TIFF image, valid fits only (*.tif *.tiff)"}));
        answer = dir.filePath("valid.csv");
        filter = filters[2];
        window->export_action()->trigger();
        QFile csv(answer);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(test::read_csv_strictly(csv.readAll().toStdString()),
                 (test::records{{"y \\ x (valid fits only)", "10", "12", "14"},
                                {"4", "", "", "2"},
                                {"6", "3", "4", ""}}));
        // Each TIFF says which it holds.
        for (int format : {1, 3}) {
            answer = dir.filePath(QStringLiteral("map %1.tif").arg(format));
            filter = filters[format];
            window->export_action()->trigger();
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
            TIFF* tif = TIFFOpen(QFile::encodeName(answer).constData(), "r");
            QVERIFY(tif);
            char* description = nullptr;
            TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description);
            const QString text = QString::fromUtf8(description ? description : "");
            std::vector<float> top(3);
            const bool read = TIFFReadScanline(tif, top.data(), 0, 0) == 1;
            TIFFClose(tif);
            QVERIFY(read);
            if (format == 3) {
                QVERIFY2(text.contains("Valid fits only\n"), qPrintable(text));
                QVERIFY(std::isnan(top[1]) && top[2] == 2.0f);
            } else {
                QVERIFY2(text.contains("Failed fits (fit status not 1) mapped with their values"),
                         qPrintable(text));
                QVERIFY(top[1] == 1.0f && top[2] == 2.0f);
            }
        }

        // A filter that changes the map changes the count.
        maps::set_filter(state, fcs::pixel_filter{true, {{"D", 2.0, std::nullopt}}});
        QCOMPARE(state.ui.grid_status->toolTip().section('\n', 1, 1),
                 QString("0 of the 3 cells with a value have no valid fit (fit status not 1)."));
    }

    // The map draws row 0 at the bottom; the camera's orientation, on offer, turns y downwards as
    // the TIFF and image programs have it, and the window says which way y runs. The colour bar
    // names the parameter and its unit.
    void camera_orientation_and_the_colour_bar_label() {
        maps::open_grid(state);
        figure::figure_window* window = figure_windows().first();
        auto* box = window->findChild<QCheckBox*>("camera_orientation_box");
        auto* says = window->findChild<QLabel*>("y_direction_label");
        QVERIFY(box && says);
        QCOMPARE(box->text(), QString("&Camera orientation"));
        QCOMPARE(box->accessibleName(), QString("Camera orientation"));
        QCPAxis* y = window->canvas()->yAxis;
        QVERIFY(!box->isChecked());
        QVERIFY(y->coordToPixel(1) < y->coordToPixel(0));
        QVERIFY2(says->text().startsWith("y runs upwards"), qPrintable(says->text()));
        box->setChecked(true);
        QVERIFY(y->coordToPixel(1) > y->coordToPixel(0));
        QVERIFY2(says->text().startsWith("y runs downwards"), qPrintable(says->text()));
        box->setChecked(false);
        QVERIFY(y->coordToPixel(1) < y->coordToPixel(0));

        QCPColorScale* scale = color_map_of(window)->colorScale();
        QVERIFY(scale);
        QCOMPARE(scale->axis()->label(), QString("D [m2/s]"));
    }

    void failing_grid_opens_nothing_and_keeps_the_status_data() {
        QTest::addColumn<QString>("metric");
        QTest::addColumn<bool>("drop_sheet");
        QTest::newRow("metric not in col_map") << "Grid Values" << false;
        QTest::newRow("no fit-parameter sheet") << "D" << true;
    }

    void failing_grid_opens_nothing_and_keeps_the_status() {
        QFETCH(QString, metric);
        QFETCH(bool, drop_sheet);
        if (drop_sheet) state.model = test::make_model({test::settings_sheet()});
        shell::set_shown_text(state.ui.grid_metric_box, metric);

        QVERIFY_THROWS_EXCEPTION(workbook::workbook_error, maps::open_grid(state));
        QCOMPARE(figure_windows().size(), 0);
        QCOMPARE(state.ui.grid_status->text(), QString("Grid: N/A"));
        QVERIFY(!state.cmap_reaction);
    }

    void grid_without_workbook_shows_the_missing_file_warning() {
        state.model.reset();
        maps::open_grid(state);
        QCOMPARE(warnings, QStringList{"Missing file: Load an Excel file to continue."});
        QCOMPARE(figure_windows().size(), 0);
        QVERIFY(!state.cmap_reaction);
    }

    void reaction_opens_a_heatmap_only_with_a_recorded_figure() {
        QVERIFY(!state.cmap_reaction);  // nothing before the first heatmap command

        maps::open_grid(state);
        QVERIFY(state.cmap_reaction);
        QCOMPARE(figure_windows().size(), 1);

        // No correlation figure yet: picks open nothing.
        shell::set_shown_text(state.ui.cmap_box, "magma");
        // The reaction exists from the first grid on, but does nothing while the state has no
        // current figure recorded.
        state.cmap_reaction();
        QCOMPARE(figure_windows().size(), 1);

        // A recorded figure whose window was closed still counts.
        const auto before = figure_windows();
        // A null pointer is recorded, as if the figure had been closed and deleted. The state must
        // keep "never recorded" apart from "recorded but gone": only the first holds the reaction
        // back.
        state.current_fig = QPointer<figure::figure_window>();
        state.cmap_reaction();
        QCOMPARE(figure_windows().size(), 2);
        figure::figure_window* newest = nullptr;
        // The order of the top-level widgets says nothing about which came last, so the new window
        // is found as the one missing from the earlier list.
        for (auto* w : figure_windows()) {
            if (!before.contains(w)) newest = w;
        }
        QVERIFY(newest != nullptr);
        // At the bottom of the range 0 to 1 the gradient gives its first colour, which tells that
        // the new window uses the map chosen since the first one was opened.
        QVERIFY(near(color_map_of(newest)->gradient().color(0, QCPRange(0, 1)),
                     table_color("magma", 0)));

        // The same entry again opens yet another.
        state.cmap_reaction();
        QCOMPARE(figure_windows().size(), 3);
    }

    // The reaction runs from the list's signal: an error must end there, not in the event loop.
    void reaction_reports_errors_instead_of_throwing() {
        maps::open_grid(state);
        state.current_fig = QPointer<figure::figure_window>();
        // A metric without a column makes opening a grid throw, as the failing-grid test shows. It
        // is set after the first grid has opened, so the error arises inside the reaction.
        shell::set_shown_text(state.ui.grid_metric_box, "Grid Values");
        state.cmap_reaction();
        // Reaching this line means that nothing was thrown out of the reaction. Just the first
        // window is open.
        QCOMPARE(figure_windows().size(), 1);
    }

    void surface_is_refused_without_opengl() {
        // The refusal depends on the platform. Where OpenGL works the command could succeed, so
        // the test first makes sure of its own ground.
        QCOMPARE(QGuiApplication::platformName(), QString("offscreen"));
        const int before = QApplication::topLevelWidgets().size();
        try {
            maps::open_grid_3d(state);
            QFAIL("the 3-D command must end with an error here");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString(e.what()).contains("3-D"), e.what());
        }
        // No half-built window may remain, not even a hidden one, and neither the reaction nor the
        // status text may have changed.
        QCOMPARE(QApplication::topLevelWidgets().size(), before);
        QVERIFY(!state.cmap_reaction);
        QCOMPARE(state.ui.grid_status->text(), QString("Grid: N/A"));
    }
};

QTEST_MAIN(heatmap_test)
#include "heatmap_test.moc"
