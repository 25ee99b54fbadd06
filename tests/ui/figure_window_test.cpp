// The figure window: toolbar modes, Home, wheel zoom, read-out, and Save in every format.
#include "figure/ui/figure_window.h"

#include <poppler-qt6.h>
#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>
#include <cmath>
#include <map>
#include <memory>

#include "curves/ui/commands.h"
#include "data_export/safe_file.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/log_ticker.h"
#include "figure/ui/polyline_raster.h"
#include "support/small_disk.h"

using velmora::figure::curve_entry;
using velmora::figure::curve_layer;
using velmora::figure::figure_window;

namespace {

// A small correlation figure: a translucent line, a band, a labelled opaque line and a
// see-through legend.
std::unique_ptr<figure_window> sample_figure() {
    // Tests address the entries by index: 0 is the band, 1 the translucent line, 2 the labelled
    // red one. Adding an entry before these would change what those tests look at.
    auto fig = std::make_unique<figure_window>();
    QCustomPlot* plot = fig->canvas();
    // Dressed as Plot dresses the correlation figure.
    fig->set_readout(velmora::curves::correlation_readout);
    // The note is worked out when it is asked for, so it follows lines added later. The plot is
    // the window's own canvas, so the captured pointer stays good as long as the window that holds
    // the function.
    fig->set_save_note([plot] { return velmora::figure::image_export_note(plot); });
    // Five lags, one per decade. The entries share this constant vector rather than holding
    // copies; to give one entry other lags, replace its pointer.
    auto x = std::make_shared<const std::vector<double>>(
        std::vector<double>{1e-6, 1e-5, 1e-4, 1e-3, 1e-2});
    curve_layer* layer = curve_layer::of(plot);
    curve_entry band;
    band.band = true;
    band.x = x;
    // The bounds are half and one and a half times the translucent line's values, as 0.5 and 1.5
    // around 1.0, so the band encloses that line at each lag.
    band.y = {0.5, 0.4, 0.3, 0.2, 0.1};
    band.y2 = {1.5, 1.2, 0.9, 0.6, 0.3};
    band.color = QColor(255, 0, 0, 51);
    layer->add(band);
    curve_entry faint;
    faint.x = x;
    faint.y = {1.0, 0.8, 0.6, 0.4, 0.2};
    // 153 of 255 is an opacity of 60 percent; the band's 51 is 20 percent and the legend's 204 is
    // 80 percent. The PostScript test checks that the line and legend values survive an export.
    faint.color = QColor(0, 0, 255, 153);
    layer->add(faint);
    // Starts as a copy of the translucent line, so it shares the lags; the colour is then replaced
    // by an opaque one.
    curve_entry named = faint;
    named.color = Qt::red;
    named.label = QStringLiteral("CF");
    named.y = {1.2, 1.0, 0.7, 0.3, 0.1};
    layer->add(named);
    // The legend takes ownership of the item. The 2 is the index of the labelled entry in the
    // layer.
    plot->legend->addItem(new velmora::figure::line_legend_item(plot->legend, layer, 2));
    plot->legend->setVisible(true);
    plot->legend->setBrush(QColor(255, 255, 255, 204));
    velmora::figure::set_log_axis(plot->xAxis);
    plot->xAxis->setRange(1e-6, 1e-2);
    plot->yAxis->setRange(0.0, 1.6);
    fig->show();
    // Showing the window leaves its layout to pending events. They are handled before the replot
    // so that the axis rectangle has its final size and the tests can turn coordinates into
    // pixels.
    QCoreApplication::processEvents();
    plot->replot();
    return fig;
}

// Pixels of `image` that are not transparent.
int painted(const QImage& image) {
    // Counts pixels with any opacity at all, however faint; the comparison adds 0 or 1.
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) != 0;
    }
    return n;
}

// The premultiplied format matches the colours handed to the raster, which are premultiplied as
// well.
QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The sample figure's lines and, laid a little apart, copies of its labelled line up to `lines`:
// more than the layer draws with antialiasing.
curve_layer* many_lines(QCustomPlot* plot, std::size_t lines) {
    // Needs a plot that already has a layer with at least three entries, as sample_figure makes
    // it, since neither is checked here.
    curve_layer* layer = curve_layer::find(plot);
    curve_entry line = layer->entries()[2];
    // Without a label the copies differ from the original in that respect, and just one entry
    // stays labelled.
    line.label.clear();
    // The band is not counted as a line, so the sample figure starts at 2 and the first copy gets
    // 1.2 - 0.004 = 1.196 at its first point and 0.702 at its third. A layer that has `lines`
    // lines or more is left as it is.
    while (layer->line_count() < lines) {
        line.y[0] = 1.2 - 0.002 * static_cast<double>(layer->line_count());
        line.y[2] = 0.7 + 0.001 * static_cast<double>(layer->line_count());
        layer->add(line);
    }
    return layer;
}

// The plot area as the window shows it: the plot's buffers as last drawn. (Outside it, tick
// labels on screen come from QCustomPlot's cache of label pictures and differ from those drawn
// as text by a pixel here and there.)
QImage screen(QCustomPlot* plot) {
    return plot->grab()
        .toImage()
        .convertToFormat(QImage::Format_RGB32)
        .copy(plot->axisRect()->rect());
}

// The plot area with every line drawn afresh, as Save and Copy draw them.
QImage exact_image(QCustomPlot* plot) {
    // Draws into a pixmap of its own and leaves the screen's buffers alone, so screen() can still
    // be compared with it afterwards.
    return plot->toPixmap()
        .toImage()
        .convertToFormat(QImage::Format_RGB32)
        .copy(plot->axisRect()->rect());
}

// Pixels that differ by more than rounding; all of them when the sizes differ.
int differing(const QImage& a, const QImage& b) {
    // One more than the number of pixels, so the result is above zero even when `a` is empty.
    if (a.size() != b.size()) return a.width() * a.height() + 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32),
                 y = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            // A difference of up to 2 in a colour channel counts as equal. Opacity plays no part,
            // as both images were converted to a format without it.
            n += std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
                 std::abs(qBlue(p) - qBlue(q)) > 2;
        }
    }
    return n;
}

// A file that cannot be opened gives an empty array, which then fails the caller's check of the
// first bytes.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// A slot ending in _data fills a table for the slot of the same name, which QtTest then runs once
// per row. Figures are created inside the tests, so no state passes from one to another.
class figure_window_test : public QObject {
    Q_OBJECT

private slots:
    // A band whose bounds are not a number at one lag, or whose lag has no place on the log axis,
    // is not filled across that point: it breaks where its lines break.
    void band_breaks_where_its_lines_break_data() {
        QTest::addColumn<double>("lag");
        QTest::addColumn<double>("low");
        // The two ways to lose the middle point: its lag is fine but its lower bound is not a
        // number, or its bounds are fine but its lag of 0 has no logarithm.
        QTest::newRow("bounds not a number") << 1e-4 << std::nan("");
        QTest::newRow("lag not positive") << 0.0 << 0.5;
    }
    void band_breaks_where_its_lines_break() {
        QFETCH(double, lag);
        QFETCH(double, low);
        figure_window fig;
        QCustomPlot* plot = fig.canvas();
        curve_layer* layer = curve_layer::of(plot);
        curve_entry band;
        band.band = true;
        // The doubtful lag is the third of five, with two good points on either side, so both
        // halves of the band can still be filled.
        band.x = std::make_shared<const std::vector<double>>(
            std::vector<double>{1e-6, 1e-5, lag, 1e-3, 1e-2});
        band.y = {0.5, 0.5, low, 0.5, 0.5};
        band.y2 = {1.5, 1.5, 1.5, 1.5, 1.5};
        band.color = Qt::red;
        layer->add(band);
        velmora::figure::set_log_axis(plot->xAxis);
        plot->xAxis->setRange(1e-6, 1e-2);
        plot->yAxis->setRange(0.0, 2.0);
        // This window is never shown, so the plot gets its size by hand; the axes need one before
        // coordinates can be turned into pixels.
        plot->resize(400, 300);
        plot->replot();
        const QImage image = plot->toPixmap().toImage();
        // Reads the picture's colour at a point given in axis coordinates, using the axes as last
        // laid out.
        const auto at = [&](double x, double y) {
            return image.pixelColor(qRound(plot->xAxis->coordToPixel(x)),
                                    qRound(plot->yAxis->coordToPixel(y)));
        };
        // Filled on both sides, empty around the missing point.
        QCOMPARE(at(3e-6, 1.0), QColor(Qt::red));
        // 3e-6 lies between the first two lags and 3e-3 between the last two. The height 1.0 is
        // midway between the bounds 0.5 and 1.5, well away from the edges, and an opaque fill
        // gives exactly this red.
        QCOMPARE(at(3e-3, 1.0), QColor(Qt::red));
        // These three lags lie between 1e-5 and 1e-3, the good neighbours of the missing point. A
        // fill drawn straight across the gap would colour them.
        for (double x : {5e-5, 1e-4, 2e-4})
            QVERIFY2(at(x, 1.0) != QColor(Qt::red), qPrintable(QString::number(x)));
    }

    void opens_at_640_by_480_and_deletes_itself_on_close() {
        // The window deletes itself, so it is held by a guarded pointer, which turns null on
        // deletion, and not by an owner that would delete it a second time.
        QPointer<figure_window> fig = new figure_window();
        fig->show();
        QCOMPARE(fig->description(), QStringLiteral("Figure(640x480)"));
        QVERIFY(!fig->closed());
        fig->close();
        QVERIFY(fig->closed());
        // close() has merely posted the deletion, and the test runs no event loop in which it
        // would happen by itself.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(fig.isNull());
    }

    void pan_and_zoom_modes_exclude_each_other() {
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        // The starting state: the wheel zooms although neither Pan nor Zoom is on.
        QVERIFY(plot->interactions().testFlag(QCP::iRangeZoom));
        QVERIFY(!plot->interactions().testFlag(QCP::iRangeDrag));
        // Looks at what the plot will do with the mouse, not just at the buttons: Pan is the drag
        // flag, Zoom is the selection rectangle.
        fig->pan_action()->trigger();
        QVERIFY(plot->interactions().testFlag(QCP::iRangeDrag));
        QCOMPARE(plot->selectionRectMode(), QCP::srmNone);
        fig->zoom_action()->trigger();
        QVERIFY(!fig->pan_action()->isChecked());
        QVERIFY(!plot->interactions().testFlag(QCP::iRangeDrag));
        QCOMPARE(plot->selectionRectMode(), QCP::srmZoom);
        // A second press leaves both modes off.
        fig->zoom_action()->trigger();
        // Turning Zoom off takes away the rectangle but must leave the wheel zoom working.
        QCOMPARE(plot->selectionRectMode(), QCP::srmNone);
        QVERIFY(plot->interactions().testFlag(QCP::iRangeZoom));
    }

    void wheel_zooms_about_the_cursor_and_home_returns() {
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        // Home returns to the ranges stored here, so this must come before the view is changed.
        fig->remember_home();
        const QCPRange x_home = plot->xAxis->range(), y_home = plot->yAxis->range();
        // Off the centre on purpose: a zoom about the middle of the plot would pass at the centre
        // itself but fails here.
        const QPoint at = plot->axisRect()->rect().center() + QPoint(40, -30);
        const double x_at = plot->xAxis->pixelToCoord(at.x());
        const double y_at = plot->yAxis->pixelToCoord(at.y());
        // An angle of 120 is one notch of a usual wheel, turned away from the user, which zooms
        // in.
        QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &wheel);
        QVERIFY(plot->xAxis->range().size() < x_home.size());
        // The lag axis is logarithmic, so the shift under the cursor is measured as the logarithm
        // of a ratio; a plain difference would be tiny whatever happened. The value axis is linear
        // and is compared by difference.
        QVERIFY(std::abs(std::log10(plot->xAxis->pixelToCoord(at.x()) / x_at)) < 1e-9);
        QVERIFY(std::abs(plot->yAxis->pixelToCoord(at.y()) - y_at) < 1e-9);

        fig->home_action()->trigger();
        QCOMPARE(plot->xAxis->range().lower, x_home.lower);
        QCOMPARE(plot->xAxis->range().upper, x_home.upper);
        QCOMPARE(plot->yAxis->range().upper, y_home.upper);
    }

    void readout_shows_the_value_under_the_cursor() {
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        const QPoint inside = plot->axisRect()->rect().center();
        // Moves over the plot area, where the window passes the coordinates to the correlation
        // read-out set in sample_figure.
        QTest::mouseMove(plot, inside);
        QVERIFY(fig->readout_label()->text().startsWith(QStringLiteral("tau=")));
        QVERIFY(fig->readout_label()->text().contains(QStringLiteral("G=")));
        // The read-out can be replaced while the window is open. The next move goes one pixel
        // further, so that the position really changes.
        fig->set_readout([](double, double) { return QStringLiteral("cell"); });
        QTest::mouseMove(plot, inside + QPoint(1, 1));
        QCOMPARE(fig->readout_label()->text(), QStringLiteral("cell"));
        // One pixel from the plot's corner is in the margin, outside the axes, where the label
        // must be cleared rather than keep its last value.
        QTest::mouseMove(plot, QPoint(1, 1));
        QVERIFY(fig->readout_label()->text().isEmpty());
    }

    void raster_lines_cover_their_width_data() {
        QTest::addColumn<QPolygonF>("points");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("pixels");
        // The image is 12 by 12. From x = 2 to 8 the line covers 6 columns, and at y = 5.5 it runs
        // through the centres of row 5, so one row of 6 pixels is painted. Three wide, it reaches
        // from 4 to 7 and takes three rows, 18 pixels.
        QTest::newRow("thin horizontal") << QPolygonF{{2, 5.5}, {8, 5.5}} << 1.0 << 6;
        QTest::newRow("three wide") << QPolygonF{{2, 5.5}, {8, 5.5}} << 3.0 << 18;
        // The width reaches from x = 2.75 to 4.25, which holds just the pixel centre at 3.5: one
        // column over 8 rows.
        QTest::newRow("steep, one and a half wide") << QPolygonF{{3.5, 1}, {3.5, 9}} << 1.5 << 8;
        QTest::newRow("thin diagonal, one pixel per column")
            << QPolygonF{{0, 0}, {10, 10}} << 1.0 << 10;
        // Measured straight down, a line of width 2 at 45 degrees is about 2.83 high, enough for 3
        // pixel centres in a column. Ten columns would give 30, but the topmost pixel of the first
        // column falls outside the image, so 29 remain.
        QTest::newRow("diagonal keeps its width across the line")
            << QPolygonF{{0, 0}, {10, 10}} << 2.0 << 29;
        // A width of 0.2 is drawn as one pixel, so the line does not vanish.
        QTest::newRow("thinner than a pixel still shows")
            << QPolygonF{{2, 5.5}, {8, 5.5}} << 0.2 << 6;
        // The ends lie far beyond the range of an int, so the line has to be clipped before it is
        // turned into pixels; its visible part is the full 12 columns.
        QTest::newRow("from far outside") << QPolygonF{{-1e12, 5.5}, {1e12, 5.5}} << 1.0 << 12;
        QTest::newRow("entirely outside") << QPolygonF{{-50, -50}, {-10, -20}} << 2.0 << 0;
        QTest::newRow("a single point draws nothing") << QPolygonF{{4, 4}} << 2.0 << 0;
    }
    void raster_lines_cover_their_width() {
        QFETCH(QPolygonF, points);
        QFETCH(double, width);
        QFETCH(int, pixels);
        QImage image = blank(12, 12);
        // The raster paints straight into `image` through the pointer, so the image must outlive
        // it.
        velmora::figure::polyline_raster raster(&image);
        raster.draw(std::span<const QPointF>(points.constData(), points.size()),
                    qPremultiply(qRgba(0, 0, 255, 255)), width);
        QCOMPARE(painted(image), pixels);
    }

    void translucent_lines_blend_once_each() {
        QImage image = blank(12, 12);
        velmora::figure::polyline_raster raster(&image);
        const QRgb faint = qPremultiply(qRgba(255, 0, 0, 153));
        // A line that runs back over itself is one stroke: no darker where it overlaps.
        const QPolygonF back_and_forth{{1, 5.5}, {10, 5.5}, {1, 5.5}, {6, 5.8}};
        raster.draw(std::span<const QPointF>(back_and_forth.constData(), 4), faint, 1.5);
        QCOMPARE(qAlpha(image.pixel(5, 5)), 153);
        // A second line across it blends on top.
        const QPolygonF across{{5.5, 0}, {5.5, 11}};
        raster.draw(std::span<const QPointF>(across.constData(), 2), faint, 1.0);
        // The second line covers what the first left open: 255 - 153 = 102, of which 153 / 255 is
        // 61 in whole numbers, so the opacity rises to 214. At (5, 0) the second line is alone and
        // stays at 153.
        QCOMPARE(qAlpha(image.pixel(5, 5)), 153 + (255 - 153) * 153 / 255);
        QCOMPARE(qAlpha(image.pixel(5, 0)), 153);
    }

    void many_lines_draw_like_few() {
        // Past the antialiasing limit the layer rasterises its lines itself; what shows must
        // still be the same curves in the same places.
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        // The legend holds a sample of the red line; hidden, it adds nothing to the red pixels
        // counted below.
        plot->legend->setVisible(false);
        curve_layer* layer = curve_layer::find(plot);
        const QImage few = plot->toPixmap().toImage();
        // The copy gets a new vector with one lag of 1e-9, far left of the axis, which starts at
        // 1e-6. The visible entry keeps its own lags, as the shared vector is replaced and not
        // changed. The 300 additions raise the number of lines without adding a mark.
        curve_entry hidden = layer->entries()[2];
        hidden.x = std::make_shared<const std::vector<double>>(std::vector<double>{1e-9});
        for (int i = 0; i < 300; ++i) layer->add(hidden);  // no point inside the plot
        const QImage many = plot->toPixmap().toImage();
        QCOMPARE(few.size(), many.size());
        int differ = 0, red = 0;
        for (int y = 0; y < few.height(); ++y) {
            for (int x = 0; x < few.width(); ++x) {
                const QColor a = few.pixelColor(x, y), b = many.pixelColor(x, y);
                // Adds the changes in red and blue and counts the pixel above 120, so slight
                // changes in shade pass while a line that moved or vanished shows.
                differ += std::abs(a.red() - b.red()) + std::abs(a.blue() - b.blue()) > 120;
                red += b.red() > 200 && b.green() < 60;
            }
        }
        // Guards the next check: were the line missing, there would be too few red pixels to
        // measure the difference against.
        QVERIFY(red > 300);
        // Only antialiased edge pixels may differ.
        QVERIFY2(differ < red / 2, qPrintable(QStringLiteral("%1 of %2").arg(differ).arg(red)));
    }

    void save_writes_every_format_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("name");      // as given
        QTest::addColumn<QString>("written");   // as written
        QTest::addColumn<QByteArray>("magic");  // the file's first bytes
        QTest::newRow("png") << "png"
                             << "fig"
                             << "fig.png" << QByteArray("\x89PNG");
        // JPEG has two usual extensions. The one typed is kept, and the content is the same as for
        // .jpg.
        QTest::newRow("jpeg keeps .jpeg") << "jpeg"
                                          << "fig.jpeg"
                                          << "fig.jpeg" << QByteArray("\xff\xd8\xff");
        QTest::newRow("jpg") << "jpg"
                             << "fig"
                             << "fig.jpg" << QByteArray("\xff\xd8\xff");
        QTest::newRow("bmp") << "bmp"
                             << "fig"
                             << "fig.bmp" << QByteArray("BM");
        // The extension is recognised in capitals too, so no second .pdf is appended.
        QTest::newRow("pdf") << "pdf"
                             << "fig.PDF"
                             << "fig.PDF" << QByteArray("%PDF");
        QTest::newRow("svg") << "svg"
                             << "fig"
                             << "fig.svg" << QByteArray("<?xml");
        // ".v2" is no known format, so it counts as part of the name and the extension is added
        // after it, not put in its place.
        QTest::newRow("ps after a dotted name") << "ps"
                                                << "fig.v2"
                                                << "fig.v2.ps" << QByteArray("%!PS-Adobe-3.0\n");
        // EPS differs from plain PostScript in its first line, which must carry the EPSF mark for
        // other programs to embed the figure.
        QTest::newRow("eps") << "eps"
                             << "fig"
                             << "fig.eps" << QByteArray("%!PS-Adobe-3.0 EPSF-3.0");
    }
    void save_writes_every_format() {
        QFETCH(QString, format);
        QFETCH(QString, name);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        auto fig = sample_figure();
        QTemporaryDir dir;
        // save_figure returns the path it wrote, which can be longer than the path given, so the
        // file is read back from the result.
        const QString path =
            velmora::figure::save_figure(fig->canvas(), dir.filePath(name), format);
        QCOMPARE(path, dir.filePath(written));
        const QByteArray bytes = read_all(path);
        QVERIFY2(bytes.startsWith(magic), bytes.left(40).constData());
        // The image has the size of the plot on screen, pixel for pixel.
        if (format == "png") {
            QImage image;
            QVERIFY(image.loadFromData(bytes));
            QCOMPARE(image.size(), fig->canvas()->size());
        }
        if (format == "pdf") {
            auto doc = Poppler::Document::loadFromData(bytes);
            QVERIFY(doc && doc->numPages() == 1);
            // One point per pixel on screen, and no picture of the page inside.
            QCOMPARE(doc->page(0)->pageSizeF(), QSizeF(fig->canvas()->size()));
            QVERIFY(!bytes.contains("/Subtype /Image"));
        }
        if (format == "svg") {
            QVERIFY(bytes.contains("<svg") && bytes.contains("<path"));
            QVERIFY(!bytes.contains("<image"));
        }
        if (format == "ps" || format == "eps") {
            // Poppler turns a page with any translucency into one big image.
            QVERIFY(!bytes.contains("/ImageType") && !bytes.contains(" image\n"));
            // The bounding box starts at the origin, and programs that place the figure in a page
            // rely on this line for its extent.
            QVERIFY(bytes.contains("%%BoundingBox: 0 0"));
        }
    }

    void save_refuses_unknown_formats_and_unwritable_places() {
        auto fig = sample_figure();
        // The format is judged by the third argument, not by the name, which has no extension
        // here.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 velmora::figure::save_figure(fig->canvas(), "/tmp/x", "gif"));
        // One image format and three vector formats, which must all report a folder that does not
        // exist by an exception and not by returning a path.
        for (const QString& format : {"png", "pdf", "svg", "eps"}) {
            QVERIFY_THROWS_EXCEPTION(
                std::runtime_error,
                velmora::figure::save_figure(fig->canvas(), "/nonexistent/dir/fig", format));
        }
    }

    void save_button_asks_for_a_file() {
        auto fig = sample_figure();
        QTemporaryDir dir;
        QString asked_filters;
        QStringList errors;
        // The dialog below captures this by reference, so assigning to it decides what the next
        // press of Save is told.
        velmora::figure::save_choice answer{dir.filePath("chosen"), "pdf"};
        fig->choose_save_file = [&](QWidget*, const QString& filters) {
            asked_filters = filters;
            return answer;
        };
        fig->report_error = [&](QWidget*, const QString& title, const QString& text) {
            errors << title + ": " + text;
        };
        fig->save_action()->trigger();
        // Qt separates the filters of a file dialog by two semicolons, so this counts seven of
        // them.
        QCOMPARE(asked_filters.split(";;").size(), 7);
        QVERIFY(asked_filters.contains("(*.eps)") && asked_filters.contains("(*.ps)"));
        // The name was typed without an extension, so the chosen filter supplies it.
        QVERIFY(read_all(dir.filePath("chosen.pdf")).startsWith("%PDF"));

        // A typed extension of a known format wins over the chosen filter.
        answer = {dir.filePath("typed.svg"), "png"};
        fig->save_action()->trigger();
        QVERIFY(read_all(dir.filePath("typed.svg")).startsWith("<?xml"));

        answer = {QString(), "png"};  // cancelled
        fig->save_action()->trigger();
        // The two files are chosen.pdf and typed.svg; the cancelled dialog added none.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
        QVERIFY(errors.isEmpty());

        answer = {"/nonexistent/dir/fig", "png"};
        fig->save_action()->trigger();
        QCOMPARE(errors.size(), 1);
        // The message holds the full path with the extension that was added, not the name as
        // typed.
        QVERIFY(errors[0].contains("/nonexistent/dir/fig.png"));
    }

    // There are two limits. Above 2000 lines each of the three formats takes an image; above 500
    // translucent lines PDF does so already, while EPS does not. Rows come in pairs just at and
    // just past a limit.
    void many_lines_go_into_vector_files_as_one_image_data() {
        // The sample figure has one opaque and one translucent line; the rest are added.
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("alpha");  // of the added lines
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("note");  // the save dialog says some format takes an image
        QTest::newRow("pdf, 2000 opaque lines stay vector")
            << 2000 << 255 << "pdf" << false << false;
        QTest::newRow("pdf, 2001 opaque lines") << 2001 << 255 << "pdf" << true << true;
        // The file itself stays vector, but the note is there: 2000 lines with this opacity are
        // past PDF's lower limit, and the note speaks for the formats together.
        QTest::newRow("svg, 2000 lines stay vector") << 2000 << 153 << "svg" << false << true;
        QTest::newRow("svg, 2001 lines") << 2001 << 153 << "svg" << true << true;
        QTest::newRow("eps, 2001 lines") << 2001 << 153 << "eps" << true << true;
        // 501 lines are the one opaque sample line and 500 translucent ones: the sample's own and
        // 499 added.
        QTest::newRow("pdf, 500 translucent lines stay vector")
            << 501 << 153 << "pdf" << false << false;
        QTest::newRow("pdf, 501 translucent lines") << 502 << 153 << "pdf" << true << true;
        QTest::newRow("eps, 501 translucent lines stay vector")
            << 502 << 153 << "eps" << false << true;
    }
    void many_lines_go_into_vector_files_as_one_image() {
        QFETCH(int, lines);
        QFETCH(int, alpha);
        QFETCH(QString, format);
        QFETCH(bool, image);
        QFETCH(bool, note);
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        curve_layer* layer = curve_layer::find(plot);
        // Copies the opaque labelled line; the label goes and the opacity comes from the row,
        // which decides which of the two limits applies.
        curve_entry line = layer->entries()[2];
        line.label.clear();
        line.color.setAlpha(alpha);
        while (static_cast<int>(layer->line_count()) < lines) {
            // Starts each copy a little lower at the first lag, so the lines are distinct strokes
            // and not one drawn over and over.
            line.y[0] = 1.2 - 0.001 * static_cast<double>(layer->line_count());
            layer->add(line);
        }
        QCOMPARE(!fig->save_note().isEmpty(), note);
        QTemporaryDir dir;
        const QString path = velmora::figure::save_figure(plot, dir.filePath("many"), format);
        const QByteArray bytes = read_all(path);
        if (format == "pdf") {
            // A PDF may keep an image's transparency as a second image object, so the test asks
            // whether there is one at all. In SVG a picture is one element and is counted exactly.
            QCOMPARE(bytes.count("/Subtype /Image") > 0, image);
            // A tick label of the value axis is still text.
            auto doc = Poppler::Document::loadFromData(bytes);
            // The page must still open as one page, and its labels must be readable as text, which
            // they would not be if the whole page had become a picture.
            QVERIFY(doc && doc->numPages() == 1);
            const QString text = doc->page(0)->text(QRectF());
            QVERIFY2(text.contains("0.5"), qPrintable(text));
        } else if (format == "svg") {
            QCOMPARE(bytes.count("<image"), image ? 1 : 0);
            QVERIFY(bytes.contains("<path"));
        } else {
            QCOMPARE(bytes.contains("/ImageType"), image);
            // Lines of the axes and the legend frame are still drawn as paths.
            QVERIFY(bytes.contains("lineto") || bytes.contains(" l\n"));
        }
        // The export leaves the figure on screen as it was.
        QCOMPARE(static_cast<int>(layer->line_count()), lines);
    }

    // The first column is the object name by which the action is found. The last two actions work
    // by key alone and have no button.
    void actions_have_icons_tips_and_shortcuts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("on_toolbar");
        QTest::newRow("home") << "home_action" << QStringList{"Home", "H"} << true;
        QTest::newRow("pan") << "pan_action" << QStringList{"P"} << true;
        QTest::newRow("zoom") << "zoom_action" << QStringList{"Z"} << true;
        QTest::newRow("save") << "save_action" << QStringList{"Ctrl+S"} << true;
        QTest::newRow("export data") << "export_action" << QStringList{"Ctrl+E"} << true;
        QTest::newRow("copy") << "copy_action" << QStringList{"Ctrl+C"} << true;
        QTest::newRow("leave pan or zoom") << "leave_mode_action" << QStringList{"Esc"} << false;
        QTest::newRow("close") << "close_action" << QStringList{"Ctrl+W"} << false;
    }
    void actions_have_icons_tips_and_shortcuts() {
        QFETCH(QString, name);
        QFETCH(QStringList, keys);
        QFETCH(bool, on_toolbar);
        figure_window fig;
        auto* action = fig.findChild<QAction*>(name);
        QVERIFY(action);
        QStringList shortcuts;
        // The order matters in the comparison, Home before H. The portable form is compared
        // because it is the same on each platform, while the tooltip shows the keys as the
        // platform writes them.
        for (const QKeySequence& k : action->shortcuts()) {
            shortcuts << k.toString(QKeySequence::PortableText);
            QVERIFY2(action->toolTip().contains(k.toString(QKeySequence::NativeText)),
                     qPrintable(action->toolTip()));
        }
        QCOMPARE(shortcuts, keys);
        const auto* toolbar = fig.findChild<QToolBar*>("figure_toolbar");
        QCOMPARE(toolbar->actions().contains(action), on_toolbar);
        if (on_toolbar) {
            // Whatever the desktop's theme holds, the button shows a drawing.
            const QImage icon = action->icon().pixmap(24, 24).toImage();
            QVERIFY(!icon.isNull());
            // More than 20 painted pixels in an icon asked for at 24 by 24 tells a drawing from an
            // empty picture.
            QVERIFY2(painted(icon.convertToFormat(QImage::Format_ARGB32)) > 20,
                     qPrintable(name + " has a blank icon"));
        }
    }

    void shortcuts_reach_their_actions() {
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        fig->activateWindow();
        // Qt runs a window's shortcuts while that window is active, and activation is up to the
        // window system, so the keys must wait for it.
        QVERIFY(QTest::qWaitForWindowActive(fig.get()));
        int saves = 0, exports = 0;
        // Both dialogs count the call and answer with an empty choice, which means cancelled, so
        // nothing is written.
        fig->choose_save_file = [&](QWidget*, const QString&) {
            ++saves;
            return velmora::figure::save_choice{};
        };
        fig->choose_data_file = [&](QWidget*, const QString&) {
            ++exports;
            return velmora::figure::save_choice{};
        };
        // Export stays disabled until the window has data, and the key of a disabled action does
        // nothing.
        fig->set_data_table([] { return velmora::data_export::table{}; });

        QTest::keyClick(fig.get(), Qt::Key_P);
        QVERIFY(fig->pan_action()->isChecked());
        QVERIFY(plot->interactions().testFlag(QCP::iRangeDrag));
        QTest::keyClick(fig.get(), Qt::Key_Z);
        QVERIFY(fig->zoom_action()->isChecked() && !fig->pan_action()->isChecked());
        // Esc has to leave whichever mode is on; here it is Zoom, as the press of Z had already
        // ended Pan.
        QTest::keyClick(fig.get(), Qt::Key_Escape);
        QVERIFY(!fig->zoom_action()->isChecked() && !fig->pan_action()->isChecked());
        QCOMPARE(plot->selectionRectMode(), QCP::srmNone);
        QVERIFY(!plot->interactions().testFlag(QCP::iRangeDrag));

        fig->remember_home();
        const QCPRange home = plot->xAxis->range();
        for (Qt::Key key : {Qt::Key_H, Qt::Key_Home}) {
            // The view is moved away before each key, so the second cannot pass on what the first
            // restored.
            plot->xAxis->setRange(1e-4, 1e-3);
            QTest::keyClick(fig.get(), key);
            QCOMPARE(plot->xAxis->range(), home);
        }

        QTest::keyClick(fig.get(), Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(fig.get(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(saves, 1);
        QCOMPARE(exports, 1);

        // Emptied first, so the image found afterwards can only come from this key.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(fig.get(), Qt::Key_C, Qt::ControlModifier);
        const QImage copied = QGuiApplication::clipboard()->image();
        const QImage shown = plot->toPixmap().toImage();
        QCOMPARE(copied.size(), shown.size());
        QVERIFY(copied.convertToFormat(QImage::Format_RGB32) ==
                shown.convertToFormat(QImage::Format_RGB32));

        // Goes last, since it closes the figure the other keys are sent to.
        QTest::keyClick(fig.get(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(fig->closed());
    }

    void export_data_writes_the_chosen_format_data() {
        QTest::addColumn<QString>("name");     // as typed
        QTest::addColumn<QString>("chosen");   // the filter picked
        QTest::addColumn<QString>("written");  // the file written
        QTest::addColumn<QByteArray>("content");
        const QString csv = "CSV table (*.csv)", tif = "Image (*.tif *.tiff)";
        // The expected table: a header, then one row, with lines ended by CR and LF and numbers
        // without needless zeros, so 2.0 is written as 2.
        const QByteArray table("x,y\r\n0.5,2\r\n");
        QTest::newRow("csv gets its extension") << "data" << csv << "data.csv" << table;
        // The typed extension decides, in capitals and in its longer spelling, although the CSV
        // filter was chosen.
        QTest::newRow("extension of another format wins")
            << "map.TIFF" << csv << "map.TIFF" << QByteArray("image");
        QTest::newRow("second format from its filter")
            << "map" << tif << "map.tif" << QByteArray("image");
        QTest::newRow("dotted name") << "run.v2" << csv << "run.v2.csv" << table;
        // Some dialogs report no filter at all; the first format, the table, is then used.
        QTest::newRow("no filter: the table") << "data" << QString() << "data.csv" << table;
    }
    void export_data_writes_the_chosen_format() {
        QFETCH(QString, name);
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(QByteArray, content);
        figure_window fig;
        QTemporaryDir dir;
        QString offered;
        // Stands in for the file dialog and keeps the filters it was offered, which are compared
        // below.
        fig.choose_data_file = [&](QWidget*, const QString& filters) {
            offered = filters;
            return velmora::figure::save_choice{dir.filePath(name), chosen};
        };
        fig.set_data_table([] {
            return velmora::data_export::table{{{"x", {0.5}}, {"y", {2.0}}}};
        });
        // A format is given by its filter, its extension, further spellings of that extension and
        // a function that writes the file at the path it receives. This one writes a fixed word,
        // which tells it from the table.
        fig.add_data_format({"Image (*.tif *.tiff)", "tif", {"tiff"}, [](const auto& path) {
                                 QFile f(QString::fromStdString(path.string()));
                                 if (f.open(QIODevice::WriteOnly)) f.write("image");
                             }});
        fig.export_action()->trigger();
        QCOMPARE(offered, QString("CSV table (*.csv);;Image (*.tif *.tiff)"));
        // The folder must hold this one file and nothing else, so a second format or a file under
        // the unextended name would be noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
        QCOMPARE(read_all(dir.filePath(written)), content);
    }

    void export_data_needs_data_and_reports_failures() {
        figure_window fig;
        QStringList errors, asked;
        fig.report_error = [&](QWidget*, const QString& title, const QString& text) {
            errors << title + ": " + text;
        };
        // Empty at first, which the window takes as a cancelled dialog; the test fills it in later
        // and the dialog reads it by reference.
        QString answer;
        fig.choose_data_file = [&](QWidget*, const QString& filters) {
            asked << filters;
            return velmora::figure::save_choice{answer, QString()};
        };
        // A window that was handed no data offers nothing to export.
        QVERIFY(!fig.export_action()->isEnabled());
        // Calls the method itself, as the disabled action would not run. It must return without
        // opening a dialog.
        fig.export_data();
        QVERIFY(asked.isEmpty());

        int tables = 0;
        // Counts how often the table is made, because building one can be slow and should wait
        // until a file has been chosen.
        fig.set_data_table([&] {
            ++tables;
            return velmora::data_export::table{};
        });
        QVERIFY(fig.export_action()->isEnabled());
        fig.export_data();  // cancelled: nothing is made or written
        QCOMPARE(asked.size(), 1);
        QCOMPARE(tables, 0);

        answer = "/nonexistent/dir/data";
        // Now a name is given, but its folder does not exist: the failure is reported once, with
        // the extension already added to the path.
        fig.export_data();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("Export failed: ") &&
                     errors[0].contains("/nonexistent/dir/data.csv"),
                 qPrintable(errors[0]));
        // A second table replaces the first rather than offering CSV twice.
        fig.set_data_table([] { return velmora::data_export::table{}; });
        QCOMPARE(fig.data_formats().size(), std::size_t{1});
    }

    // A field beside the figure (the histogram's Bins box, a text field) must not swallow the
    // figure's keys: a number field gives them all up, a text field keeps what it types and
    // Ctrl+C while text is selected.
    void keys_reach_the_figure_whatever_has_focus_data() {
        // Fields are a spin box, a text field, the same with its text selected, and a check box.
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("action");  // the action run; empty: the field keeps the key
        // Keys and modifiers travel through the table as plain int and are turned back into Qt's
        // types when the key is sent.
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
        QTest::newRow("spin box: Z") << "spin" << int(Qt::Key_Z) << none << "zoom_action";
        QTest::newRow("spin box: P") << "spin" << int(Qt::Key_P) << none << "pan_action";
        QTest::newRow("spin box: H") << "spin" << int(Qt::Key_H) << none << "home_action";
        QTest::newRow("spin box: Home") << "spin" << int(Qt::Key_Home) << none << "home_action";
        QTest::newRow("spin box: Ctrl+E") << "spin" << int(Qt::Key_E) << ctrl << "export_action";
        QTest::newRow("spin box: Ctrl+C") << "spin" << int(Qt::Key_C) << ctrl << "copy_action";
        QTest::newRow("spin box: Ctrl+S") << "spin" << int(Qt::Key_S) << ctrl << "save_action";
        // A letter without a modifier is text, so the field keeps it and no action may run.
        QTest::newRow("text field: Z is typed") << "text" << int(Qt::Key_Z) << none << "";
        QTest::newRow("text field: Home moves the cursor")
            << "text" << int(Qt::Key_Home) << none << "";
        QTest::newRow("text field: Ctrl+E") << "text" << int(Qt::Key_E) << ctrl << "export_action";
        // With nothing selected the field has nothing to copy, so Ctrl+C copies the figure. The
        // next row selects the text, and the field then keeps the key.
        QTest::newRow("text field, nothing selected: Ctrl+C")
            << "text" << int(Qt::Key_C) << ctrl << "copy_action";
        QTest::newRow("text field, text selected: Ctrl+C copies the text")
            << "selected" << int(Qt::Key_C) << ctrl << "";
        QTest::newRow("check box: Z") << "check" << int(Qt::Key_Z) << none << "zoom_action";
    }
    void keys_reach_the_figure_whatever_has_focus() {
        QFETCH(QString, field);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, action);
        auto fig = sample_figure();
        // Both dialogs answer as cancelled; a real one would wait for a user.
        fig->choose_save_file = [](QWidget*, const QString&) {
            return velmora::figure::save_choice{};
        };
        fig->choose_data_file = fig->choose_save_file;
        fig->set_data_table([] { return velmora::data_export::table{}; });
        auto* strip = new QWidget(fig.get());
        auto* row = new QHBoxLayout(strip);
        auto* spin = new QSpinBox(strip);
        auto* text = new QLineEdit(QStringLiteral("ab"), strip);
        auto* check = new QCheckBox(QStringLiteral("Log"), strip);
        row->addWidget(spin);
        row->addWidget(text);
        row->addWidget(check);
        // Puts the fields into the window's own layout at index 1. The cast is unchecked and
        // relies on that layout being a QVBoxLayout.
        static_cast<QVBoxLayout*>(fig->layout())->insertWidget(1, strip);
        fig->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fig.get()));
        // The casts give the branches one common type, which the conditional operator needs.
        // "selected" uses the text field as well.
        QWidget* target = field == "spin"    ? static_cast<QWidget*>(spin)
                          : field == "check" ? static_cast<QWidget*>(check)
                                             : static_cast<QWidget*>(text);
        target->setFocus();
        QVERIFY(target->hasFocus());
        if (field == "selected") text->selectAll();
        // Placing the cursor drops the selection, so the text is selected again on the next line.
        // For the plain text rows the cursor goes behind "ab", so a typed letter lands at the end
        // and Home has somewhere to go.
        text->setCursorPosition(field == "selected" ? 0 : 2);
        if (field == "selected") text->selectAll();

        std::map<QString, int> runs;
        // Listens to each action of the window, so a key that runs the wrong action, or two at
        // once, is caught by the total.
        for (QAction* a : fig->actions()) {
            connect(a, &QAction::triggered, fig.get(), [&runs, a] { ++runs[a->objectName()]; });
        }
        // Emptied so that the checks at the end see what this key copied, text or image.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        int total = 0;
        for (const auto& [name, count] : runs) total += count;
        if (action.isEmpty()) {
            QCOMPARE(total, 0);
        } else {
            QCOMPARE(total, 1);
            QCOMPARE(runs[action], 1);
        }
        // That no action ran is not enough: the field must also have done its own work with the
        // key.
        if (field == "text" && key == Qt::Key_Z) QCOMPARE(text->text(), QString("abz"));
        if (field == "text" && key == Qt::Key_Home) QCOMPARE(text->cursorPosition(), 0);
        if (field == "selected") QCOMPARE(QGuiApplication::clipboard()->text(), QString("ab"));
        if (action == "copy_action") QVERIFY(!QGuiApplication::clipboard()->image().isNull());
    }

    void a_new_window_gives_the_keyboard_to_the_figure() {
        auto fig = std::make_unique<figure_window>();
        auto* spin = new QSpinBox(fig.get());
        static_cast<QVBoxLayout*>(fig->layout())->insertWidget(1, spin);
        fig->show();
        fig->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fig.get()));
        // The spin box accepts focus too and was added before the window was shown, yet the plot
        // must have the keyboard, or the first keys typed would go into the number.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(fig->canvas()));
    }

    // A disk that fills up while a figure is saved or its data exported: the user is told, in
    // the same words for every format, and an earlier file of that name stays as it was.
    void saving_into_a_full_disk_changes_nothing_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("room");
        for (const char* format : {"png", "jpg", "bmp", "pdf", "svg", "ps", "eps", "csv"}) {
            // With 0 bytes the first write fails; with 100 some output has been written before the
            // failure, which could leave half a file. Eight formats at two sizes make 16 rows.
            for (int room : {0, 100}) {
                QTest::addRow("%s, full after %d bytes", format, room) << format << room;
            }
        }
    }
    void saving_into_a_full_disk_changes_nothing() {
        QFETCH(QString, format);
        QFETCH(int, room);
        auto fig = sample_figure();
        fig->set_data_table([] {
            // 200 values of "0.25" with their line ends take about 1200 bytes, so the table is
            // well past the 100 bytes of room.
            return velmora::data_export::table{{{"x", std::vector<double>(200, 0.25)}}};
        });
        QTemporaryDir dir;
        const QString path = dir.filePath("fig." + format);
        {
            // The inner block closes this file before the export starts, so its content is on
            // disk.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the earlier file");
        }
        QStringList errors;
        fig->report_error = [&](QWidget*, const QString& title, const QString& text) {
            errors << title + ": " + text;
        };
        fig->choose_save_file = [&](QWidget*, const QString&) {
            // The path already ends in the format's extension, so no filter is needed to settle
            // the format.
            return velmora::figure::save_choice{path, QString()};
        };
        fig->choose_data_file = fig->choose_save_file;
        {
            // The fault lasts for this block alone, so the checks that follow read and list files
            // without it.
            const velmora::data_export::write_fault full(static_cast<std::size_t>(room));
            if (format == "csv") {
                fig->export_action()->trigger();
            } else {
                fig->save_action()->trigger();
            }
        }
        // Figures and data have different words for the same failure, but the reason appended
        // below is the same for both.
        const QString expected = format == "csv" ? "Export failed: cannot write " + path
                                                 : "Save failed: cannot save the figure to " + path;
        QCOMPARE(errors, QStringList{expected + ": No space left on device"});
        QCOMPARE(read_all(path), QByteArray("the earlier file"));
        // Hidden files are listed too: a temporary file left behind by the failed write would show
        // up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"fig." + format});
    }

    // The same on a real file system that fills up, where one can be mounted here.
    void saving_onto_a_full_file_system_changes_nothing() {
        // One megabyte is room for the four figures and is quickly filled. Where no disk can be
        // mounted, the test is skipped with the reason and does not fail.
        velmora::test::small_disk disk(1024 * 1024);
        if (!disk.mounted()) QSKIP(qPrintable(disk.why_not()));
        auto fig = sample_figure();
        // Writes a good file in each format while there is room; these are the earlier files that
        // must survive.
        for (const QString& format : {"png", "pdf", "svg", "eps"}) {
            velmora::figure::save_figure(fig->canvas(), disk.file_path("fig." + format), format);
        }
        disk.fill();
        for (const QString& format : {"png", "pdf", "svg", "eps"}) {
            const QString path = disk.file_path("fig." + format);
            const QByteArray before = read_all(path);
            // An empty earlier file would make the comparison after the failed save meaningless.
            QVERIFY(!before.isEmpty());
            try {
                velmora::figure::save_figure(fig->canvas(), path, format);
                // Reached if no exception came: a save that claims success on a full disk is the
                // very failure looked for.
                QFAIL(qPrintable(format + " reported success"));
            } catch (const std::runtime_error& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         "cannot save the figure to " + path + ": No space left on device");
            }
            QCOMPARE(read_all(path), before);
        }
        // The four figures are part of this count, and a temporary file left by a failed save
        // would raise it.
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
    }

    // On screen, a figure of many lines is not drawn afresh while its view moves: each wheel
    // step or drag step shows the last exact drawing moved and scaled, the lines are drawn
    // exactly once the view rests, Home shows the opening view's drawing, and Copy and Save
    // always draw every line.
    void a_moving_view_is_drawn_exactly_once_it_rests() {
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        // 300 lines are past the number the layer draws with antialiasing, so it may show a kept
        // picture while the view moves.
        curve_layer* layer = many_lines(plot, 300);
        fig->remember_home();
        plot->replot();
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::exact);
        const QImage home = exact_image(plot);
        // The baseline: at rest, the screen and a fresh drawing agree, so later differences come
        // from the moving view.
        QVERIFY(differing(screen(plot), home) == 0);

        const QPoint at = plot->axisRect()->rect().center();
        QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(plot, &wheel);
        // Checked at once after the wheel step, before a timer can run and redraw the lines.
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::moved);
        // Copy draws every line, whatever the screen shows meanwhile.
        fig->copy_image();
        // Taken with the zoomed ranges already in force, so it is also what the screen must show
        // once it rests.
        const QImage exact = exact_image(plot);
        QCOMPARE(
            differing(QGuiApplication::clipboard()->image().copy(plot->axisRect()->rect()), exact),
            0);
        // Proves that the screen really held the scaled picture while the copy was exact;
        // otherwise the comparison above would say little.
        QVERIFY(differing(screen(plot), exact) > 0);
        // The exact drawing follows after a pause, so this check runs the event loop and tries
        // again until it happens or time runs out.
        QTRY_COMPARE(layer->last_drawing(), curve_layer::drawing::exact);
        QCOMPARE(differing(screen(plot), exact), 0);

        fig->home_action()->trigger();
        // Home goes back to a view that was drawn before, so its picture is used as it was:
        // neither scaled nor drawn again.
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::kept);
        QCOMPARE(differing(screen(plot), home), 0);

        // A drag in Pan mode: every step moved, exact after the release.
        fig->pan_action()->trigger();
        // Sends one mouse event. `buttons` is what is held after the event, so the release passes
        // none. Pending events are handled each time, so a replot queued by the step has run
        // before the checks.
        const auto mouse = [&](QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
            QMouseEvent e(type, pos, plot->mapToGlobal(pos), Qt::LeftButton, buttons,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(plot, &e);
            QCoreApplication::processEvents();
        };
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(QEvent::MouseMove, at + QPoint(15, 10), Qt::LeftButton);
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::moved);
        mouse(QEvent::MouseButtonRelease, at + QPoint(15, 10), Qt::NoButton);
        QTRY_COMPARE(layer->last_drawing(), curve_layer::drawing::exact);
        QCOMPARE(differing(screen(plot), exact_image(plot)), 0);

        // New lines are never shown from an old picture.
        layer->set_view_moving(true);
        // The layer has 300 lines, so this adds one. Even with the view marked as moving, the old
        // picture lacks that line and must not be used.
        many_lines(plot, 301);
        plot->replot();
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::exact);
        layer->set_view_moving(false);
    }

    // The moved picture puts every line where the exact drawing puts it: after a shift of whole
    // pixels along the log axis and the linear one, the two agree but for the strips uncovered.
    void a_moved_picture_lands_where_the_lines_go() {
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        curve_layer* layer = many_lines(plot, 300);
        // Zoomed in, so that lines reach past every edge.
        plot->xAxis->setRange(1e-5, 1e-3);
        plot->yAxis->setRange(0.4, 1.0);
        plot->replot();
        // Pixels count downwards, so the picture moves 23 to the right and 17 up.
        const int dx = 23, dy = -17;
        const QRect area = plot->axisRect()->rect();
        // Shifts in pixels and not in axis values, so it works alike on a logarithmic and a linear
        // axis. Subtracting 23 starts the lag axis 23 pixels further left, which moves the curves
        // right by as much. Subtracting -17 lowers the value range, which moves them up.
        const auto shift = [&](QCPAxis* axis, int pixels) {
            const double lo = axis->pixelToCoord(axis->coordToPixel(axis->range().lower) - pixels);
            const double hi = axis->pixelToCoord(axis->coordToPixel(axis->range().upper) - pixels);
            axis->setRange(std::min(lo, hi), std::max(lo, hi));
        };
        // From here a replot may reuse the last exact picture; it has to be set before the ranges
        // change.
        layer->set_view_moving(true);
        shift(plot->xAxis, dx);
        shift(plot->yAxis, dy);
        plot->replot();
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::moved);
        // Taken before the exact replot, which overwrites the buffers this is read from.
        const QImage moved = screen(plot);
        layer->set_view_moving(false);
        plot->replot();
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::exact);
        // In the plot area's own pixels: the strips uncovered at the left and the bottom aside.
        const QRect inside = QRect(QPoint(0, 0), area.size()).adjusted(dx + 2, 2, -2, dy - 2);
        const QImage exact = screen(plot);
        // Up to one pixel in 200 may differ. The compared part starts 25 pixels from the left and
        // ends 19 above the bottom, which leaves out the uncovered strips and 2 pixels along the
        // edges.
        QVERIFY(differing(moved.copy(inside), exact.copy(inside)) <
                inside.width() * inside.height() / 200);
        // Over the whole area the two must differ in those strips; if they agreed, the lines had
        // been drawn afresh and the test would prove nothing.
        QVERIFY(differing(moved, exact) > 0);
    }

    // A zoom step that changes the width of the tick labels moves the plot area's left edge;
    // the step is still shown from the moved picture, and its lines land where they go.
    void a_plot_area_that_shifts_while_moving_keeps_the_picture() {
        auto fig = sample_figure();
        QCustomPlot* plot = fig->canvas();
        curve_layer* layer = many_lines(plot, 300);
        // Automatic margins would be worked out anew at each replot and override the ones set
        // here.
        plot->axisRect()->setAutoMargins(QCP::msNone);
        plot->axisRect()->setMargins(QMargins(60, 10, 10, 40));
        plot->replot();
        layer->set_view_moving(true);
        // The left edge moves 12 pixels to the right while the right edge stays, so the picture
        // must be both moved and narrowed. The ranges do not change.
        plot->axisRect()->setMargins(QMargins(72, 10, 10, 40));
        plot->replot();
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::moved);
        const QImage moved = screen(plot);
        layer->set_view_moving(false);
        plot->replot();
        QCOMPARE(layer->last_drawing(), curve_layer::drawing::exact);
        const QImage exact = screen(plot);
        // Nothing is left out of this comparison, since the ranges are the same and no strip
        // without lines is uncovered.
        QVERIFY(differing(moved, exact) < moved.width() * moved.height() / 200);
    }

    void postscript_export_leaves_the_colours_as_they_were() {
        auto fig = sample_figure();
        QTemporaryDir dir;
        velmora::figure::save_figure(fig->canvas(), dir.filePath("fig"), "ps");
        const curve_layer* layer = curve_layer::find(fig->canvas());
        // Entry 1 is the translucent line. An export that changes how colours are drawn must undo
        // this afterwards, or the line and the legend would look different on screen from then on.
        QCOMPARE(layer->drawn_color(layer->entries()[1].color).alpha(), 153);
        QCOMPARE(fig->canvas()->legend->brush().color().alpha(), 204);
    }
};

// Provides main and the QApplication the windows need. The class is declared in this source file,
// so its moc output has to be included after it.
QTEST_MAIN(figure_window_test)
#include "figure_window_test.moc"
