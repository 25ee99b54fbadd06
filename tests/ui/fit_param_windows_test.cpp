// The histogram and scatter windows on their own: bins, axes, the summary under the title, and
// choosing points with the rectangle and the lasso, by the mouse and directly.
#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "figure/ui/figure_window.h"
#include "figure/ui/wrapping_text.h"
#include "param_views/ui/histogram_window.h"
#include "param_views/ui/scatter_window.h"

using namespace velmora;
using figure::figure_window;
using param_views::pixel_list;

namespace {

// The open functions return a raw window pointer. Holding it here deletes the window when the test
// function ends, also when a failed QVERIFY or QCOMPARE returns early.
std::unique_ptr<figure_window> own(figure_window* w) { return std::unique_ptr<figure_window>(w); }

// Looks the element up by object name. A missing one gives an empty string, so a comparison with
// real text fails with a message instead of dereferencing null.
QString text_element(figure_window* w, const char* name) {
    auto* e = w->canvas()->findChild<QCPTextElement*>(QString::fromLatin1(name));
    return e ? e->text() : QString();
}

// Pixels (i, 0) with N = i + 1 up and D = (i - 1) * 1e-12 across: (0, 0) has D < 0 and (1, 0) has
// D = 0, which a log axis cannot show.
param_views::param_samples line_of(int n) {
    // The three vectors are parallel: index i is the same pixel in each. line_of(6) gives N = 1 to
    // 6 and D = -1e-12 to 4e-12, so every point lies on N = D / 1e-12 + 2, which the selection
    // tests rely on.
    param_views::param_samples s;
    for (int i = 0; i < n; ++i) {
        s.pixels.push_back({i, 0});
        s.first.push_back(i + 1.0);
        s.second.push_back((i - 1) * 1e-12);
    }
    return s;
}

// Takes axis units, D across and N up, and converts them with the axis ranges of the moment. A
// point computed before a range or size change no longer matches the plot after it.
QPointF screen_of(figure_window* w, double x, double y) {
    QCustomPlot* plot = w->canvas();
    return {plot->xAxis->coordToPixel(x), plot->yAxis->coordToPixel(y)};
}

// The buttons argument is what is still held after the event, so a release passes NoButton while
// the button that caused it stays LeftButton. sendEvent delivers at once, so callbacks have
// already run when this returns, and the event can live on the stack.
void send_mouse(QWidget* target, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, target->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

}  // namespace

// Each test opens its own windows, so none depends on another having run. A slot whose name ends
// in _data only fills the table of rows for the test of the same name, which then runs once per
// row.
class fit_param_windows_test : public QObject {
    Q_OBJECT

private slots:
    void histogram_opens_with_automatic_bins_and_summary() {
        std::vector<double> v;
        for (int i = 1; i <= 100; ++i) v.push_back(i);
        auto w = own(param_views::open_histogram_window("N", v));
        auto* view = param_views::histogram_view::of(w.get());
        QVERIFY(view);
        QCOMPARE(w->windowTitle(), QString("Histogram - N"));
        QCOMPARE(view->bins_box()->value(), 5);
        QCOMPARE(view->shown().counts.size(), std::size_t(5));
        // For 1 to 100 the mean and the median are both 50.5. The SD divides by n: sqrt((100^2 -
        // 1) / 12) = 28.87. Dividing by n - 1 would give 29.01 and fail here.
        QCOMPARE(text_element(w.get(), "histogram_summary"),
                 QString("N = 100   mean = 5.050×10^1   SD = 2.887×10^1   median = 5.050×10^1"));
        // The shared figure toolbar, not one of its own.
        QVERIFY(w->save_action() && w->home_action());

        // Setting the value signals at once, so the new bins can be read on the next line without
        // running the event loop.
        view->bins_box()->setValue(20);
        QCOMPARE(view->shown().counts.size(), std::size_t(20));
        // Twenty bins over 1 to 100 are 4.95 wide, so the first ends at 5.95 and holds 1, 2, 3, 4
        // and 5.
        QCOMPARE(view->shown().counts.front(), std::size_t(5));
        QVERIFY(w->readout_label());
        QCOMPARE(w->canvas()->xAxis->scaleType(), QCPAxis::stLinear);
    }

    void histogram_log_axis_rebins_and_says_what_it_leaves_out() {
        // Two values a log axis cannot show, then 100 spaced evenly in log10 from 10^0.1 to 10^10.
        std::vector<double> v{0.0, -1.0};
        for (int k = 1; k <= 100; ++k) v.push_back(std::pow(10.0, k / 10.0));
        auto w = own(param_views::open_histogram_window("D", v));
        auto* view = param_views::histogram_view::of(w.get());
        // Read before the switch to the log axis, which replaces the number in the box.
        const int linear_bins = view->bins_box()->value();
        view->log_box()->setChecked(true);
        QCOMPARE(w->canvas()->xAxis->scaleType(), QCPAxis::stLogarithmic);
        QCOMPARE(view->bins_box()->value(), 5);
        // Without this, the 5 above could simply be the linear count left standing, and the test
        // would not show that the bins were chosen again.
        QVERIFY(linear_bins != 5);
        QCOMPARE(view->shown().dropped, std::size_t(2));
        QVERIFY(text_element(w.get(), "histogram_summary")
                    .endsWith("(2 at or below 0 not on the log axis)"));
        // The statistics stay those of every value.
        QVERIFY(text_element(w.get(), "histogram_summary").startsWith("N = 102 "));
    }

    void histogram_without_values_is_empty_not_broken() {
        auto w = own(param_views::open_histogram_window("N", {}));
        auto* view = param_views::histogram_view::of(w.get());
        QVERIFY(view->shown().counts.empty());
        QVERIFY(!view->bins_box()->isEnabled());
        QCOMPARE(text_element(w.get(), "histogram_summary"), QString("N = 0"));
        // Switching the axis with no values has no range to work from and must still leave no
        // bins.
        view->log_box()->setChecked(true);
        QVERIFY(view->shown().counts.empty());

        // Equal values span no width, yet they must give one bin holding all three. The log box is
        // still checked here, so this covers the log axis. The new values must also enable the
        // Bins box again.
        view->set_values({2.0, 2.0, 2.0});
        QVERIFY(view->bins_box()->isEnabled());
        QCOMPARE(view->shown().counts, std::vector<std::size_t>{3});
    }

    void scatter_shows_one_point_per_pixel_and_hides_what_log_axes_cannot() {
        // The first name and the first sample vector go up the y axis, the second across the x
        // axis, hence "N vs D" in the title.
        auto w = own(param_views::open_scatter_window("N", "D", line_of(6)));
        auto* view = param_views::scatter_view::of(w.get());
        QVERIFY(view);
        QCOMPARE(w->windowTitle(), QString("Scatter - N vs D"));
        QCOMPARE(w->canvas()->xAxis->label(), QString("D"));
        QCOMPARE(w->canvas()->yAxis->label(), QString("N"));
        QCOMPARE(view->shown_count(), std::size_t(6));
        QCOMPARE(text_element(w.get(), "scatter_summary"), QString("N = 6"));

        view->log_x_box()->setChecked(true);
        // D runs -1, 0, 1, 2, 3, 4 (times 1e-12). The first two cannot be placed on a log axis,
        // which leaves four.
        QCOMPARE(view->shown_count(), std::size_t(4));
        QCOMPARE(w->canvas()->xAxis->scaleType(), QCPAxis::stLogarithmic);
        // Here N counts the points shown, 4 of 6, unlike the histogram's summary, whose N stays
        // that of every value.
        QCOMPARE(text_element(w.get(), "scatter_summary"),
                 QString("N = 4   (2 at or below 0 not on the log axes)"));
    }

    void scatter_chooses_points_in_rectangle_and_lasso() {
        auto w = own(param_views::open_scatter_window("N", "D", line_of(6)));
        auto* view = param_views::scatter_view::of(w.get());
        // Starts with a pixel no sample has, so a selection that never reports cannot pass for one
        // that does.
        pixel_list reported{{99, 99}};
        view->on_selection = [&](const pixel_list& p) { reported = p; };
        pixel_list plotted;
        view->on_plot = [&](const pixel_list& p) { plotted = p; };
        QVERIFY(!view->plot_button()->isEnabled());

        // Around the points of N 2 to 4 (pixels 1 to 3).
        view->select_rectangle(screen_of(w.get(), -0.5e-12, 1.5), screen_of(w.get(), 2.5e-12, 4.5));
        // The rectangle spans D -0.5 to 2.5 (times 1e-12) and N 1.5 to 4.5. Pixel 0 at (-1, 1) and
        // pixel 4 at (3, 5) fall outside.
        QCOMPARE(reported, (pixel_list{{1, 0}, {2, 0}, {3, 0}}));
        QCOMPARE(view->selection_label()->text(), QString("3 pixels chosen"));
        QVERIFY(view->plot_button()->isEnabled());
        // A disabled button ignores click(), so this also relies on the selection having enabled
        // it. The plot callback must get the same pixels as were last reported.
        view->plot_button()->click();
        QCOMPARE(plotted, reported);

        // A triangle around every point, its long side just below the line they lie on.
        QPolygonF triangle{screen_of(w.get(), -1.2e-12, 0.5), screen_of(w.get(), 4.5e-12, 6.2),
                           screen_of(w.get(), -1.2e-12, 6.5)};
        // The long side is N = D / 1e-12 + 1.7, which is 0.3 below the points. A lasso tested by
        // its bounding box would pass here too; the shape only has to hold all six.
        view->select_lasso(triangle);
        QCOMPARE(reported, (pixel_list{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));

        // Clearing is reported as well, as an empty list, so a listener needs no separate signal
        // for it.
        view->clear_selection();
        QVERIFY(reported.empty());
        QVERIFY(!view->plot_button()->isEnabled());
        QCOMPARE(view->selection_label()->text(), QString());
    }

    void scatter_selection_by_mouse_drag() {
        auto w = own(param_views::open_scatter_window("N", "D", line_of(6)));
        auto* view = param_views::scatter_view::of(w.get());
        pixel_list reported;
        view->on_selection = [&](const pixel_list& p) { reported = p; };
        QWidget* canvas = w->canvas();

        // Without a tool, a drag chooses nothing.
        const QPointF from = screen_of(w.get(), 2.5e-12, 3.5),
                      to = screen_of(w.get(), 4.5e-12, 6.5);
        // The same drag is sent again below with the rectangle tool on, so the tool is the only
        // difference between choosing nothing and choosing two points.
        send_mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseMove, to, Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton);
        QVERIFY(reported.empty());

        view->rectangle_button()->click();
        send_mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseMove, to, Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton);
        // The drag covers D 2.5 to 4.5 (times 1e-12) and N 3.5 to 6.5: pixel 4 at (3, 5) and pixel
        // 5 at (4, 6) are inside, pixel 3 at (2, 4) is not.
        QCOMPARE(reported, (pixel_list{{4, 0}, {5, 0}}));

        // A lasso around the first two points, drawn in strokes.
        view->lasso_button()->click();
        QVERIFY(!view->rectangle_button()->isChecked());
        const QPointF corners[] = {
            screen_of(w.get(), -1.5e-12, 0.5), screen_of(w.get(), 0.5e-12, 0.5),
            screen_of(w.get(), 0.5e-12, 2.5), screen_of(w.get(), -1.5e-12, 2.5)};
        // The first move repeats the press position, a stroke of no length that must do no harm.
        // The release comes at the last corner, not back at the first, so the tool has to close
        // the outline itself.
        send_mouse(canvas, QEvent::MouseButtonPress, corners[0], Qt::LeftButton);
        for (const QPointF& c : corners) send_mouse(canvas, QEvent::MouseMove, c, Qt::LeftButton);
        send_mouse(canvas, QEvent::MouseButtonRelease, corners[3], Qt::NoButton);
        // Only the lasso's points are reported: the rectangle's pixels 4 and 5 are replaced, not
        // added to.
        QCOMPARE(reported, (pixel_list{{0, 0}, {1, 0}}));
    }

    void selection_tools_and_toolbar_modes_exclude_each_other() {
        auto w = own(param_views::open_scatter_window("N", "D", line_of(3)));
        auto* view = param_views::scatter_view::of(w.get());
        w->pan_action()->trigger();
        QVERIFY(w->pan_action()->isChecked());
        view->rectangle_button()->click();
        QVERIFY(view->rectangle_button()->isChecked());
        QVERIFY(!w->pan_action()->isChecked());
        // If range dragging stayed on, pulling out a rectangle would move the axes under it at the
        // same time.
        QVERIFY(!(w->canvas()->interactions() & QCP::iRangeDrag));
        // The other direction: a toolbar mode must switch off the selection tools, or one drag
        // would serve two purposes.
        w->zoom_action()->trigger();
        QVERIFY(!view->rectangle_button()->isChecked());
        QVERIFY(!view->lasso_button()->isChecked());
    }

    // Export Data writes what each window shows: the bins as drawn, every pixel of the scatter.
    void export_data_of_both_windows() {
        QTemporaryDir dir;
        // Opened without the Text flag, so the bytes come back as written and the \r\n line ends
        // can be compared on every platform. A file that cannot be opened reads as an empty string
        // and fails the comparison.
        auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        auto h = own(param_views::open_histogram_window("N", {0, 1, 2, 3, 4}));
        param_views::histogram_view::of(h.get())->bins_box()->setValue(2);
        QCOMPARE(h->data_formats().front().extension, QString("csv"));
        h->data_formats().front().write(dir.filePath("h.csv").toStdString());
        // The value 2 lies on the edge between the bins and counts in the upper one, and the
        // largest value, 4, still belongs to the last bin: 0 and 1 make 2, then 2, 3 and 4 make 3.
        QCOMPARE(read(dir.filePath("h.csv")), QString("N from,N to,pixels\r\n0,2,2\r\n2,4,3\r\n"));

        auto sc = own(param_views::open_scatter_window("N", "D", line_of(2)));
        sc->data_formats().front().write(dir.filePath("s.csv").toStdString());
        // The columns x and y are the pixel's coordinates, followed by the two parameters. D of
        // zero or below is written like any other value.
        QCOMPARE(read(dir.filePath("s.csv")), QString("x,y,N,D\r\n0,0,1,-1e-12\r\n1,0,2,0\r\n"));
    }

    // The selection is the user's: new samples with fewer points leave it whole, the points
    // still there drawn as chosen, and the samples coming back bring their points back chosen.
    void new_samples_keep_the_whole_selection() {
        auto w = own(param_views::open_scatter_window("N", "D", line_of(6)));
        auto* view = param_views::scatter_view::of(w.get());
        view->select_rectangle(screen_of(w.get(), -2e-12, 0), screen_of(w.get(), 5e-12, 7));
        QCOMPARE(view->selected().size(), std::size_t(6));
        param_views::param_samples fewer = line_of(6);
        // Removes pixel (2, 0). The same index has to go from all three vectors, or the later
        // pixels would be paired with their neighbours' values.
        fewer.pixels.erase(fewer.pixels.begin() + 2);
        fewer.first.erase(fewer.first.begin() + 2);
        fewer.second.erase(fewer.second.begin() + 2);
        view->set_samples(fewer);
        // The selection still holds (2, 0), which has no point now. The label counts it in the 6
        // and names it as the 1 missing.
        QCOMPARE(view->selected(), (pixel_list{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
        QCOMPARE(view->selection_label()->text(), QString("6 pixels chosen, 1 not in this plot"));
        view->set_samples(line_of(6));
        QCOMPARE(view->selected().size(), std::size_t(6));
        QCOMPARE(view->selection_label()->text(), QString("6 pixels chosen"));
    }

    // The Bins box beside the figure must not take the figure's keys, nor the keyboard when the
    // window opens.
    void histogram_keys_work_with_the_bins_box_in_focus() {
        auto w = own(param_views::open_histogram_window("N", {1, 2, 3, 4, 5, 6, 7, 8}));
        auto* view = param_views::histogram_view::of(w.get());
        // Qt reports a focus widget only while one of the program's windows is active, so the
        // focus check below has to wait for that.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->canvas()));
        view->bins_box()->setFocus();
        // Kept for the last check, where it shows that the box did not hold 7 beforehand.
        const int bins = view->bins_box()->value();
        QTest::keyClick(view->bins_box(), Qt::Key_Z);
        QVERIFY(w->zoom_action()->isChecked());
        QTest::keyClick(view->bins_box(), Qt::Key_P);
        QVERIFY(w->pan_action()->isChecked());
        int exports = 0;
        // Takes the place of the file dialog, which would otherwise wait for a user. It counts the
        // calls and returns a default choice without a path from the test.
        w->choose_data_file = [&](QWidget*, const QString&) {
            ++exports;
            return figure::save_choice{};
        };
        QTest::keyClick(view->bins_box(), Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(exports, 1);
        // Emptied first, so an image found afterwards can only come from this key press.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(view->bins_box(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->image().size(), w->canvas()->size());
        // Digits still go into the box.
        view->bins_box()->selectAll();
        // The old number is selected, so the digit replaces it rather than being appended to it.
        QTest::keyClick(view->bins_box(), Qt::Key_7);
        QCOMPARE(view->bins_box()->value(), 7);
        QVERIFY(bins != 7);
    }

    // Log value axes of the histogram and the scatter plot: labels of one form (m x 10^k), at
    // least two, none overlapping another, from a sliver of a decade to many decades.
    void log_value_axes_label_without_overlap_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("sliver of a decade") << 1.1e-12 << 1.9e-12;
        QTest::newRow("one decade") << 1.1e-12 << 9.7e-12;
        QTest::newRow("three decades") << 2e-13 << 3e-10;
        QTest::newRow("twenty decades") << 1e-15 << 1e5;
    }
    void log_value_axes_label_without_overlap() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        std::vector<double> values;
        // Even steps in the logarithm: i = 0 gives lo, i = 200 gives hi and i = 100 their
        // geometric mean, 1e-5 for the row from 1e-15 to 1e5.
        for (int i = 0; i <= 200; ++i) values.push_back(lo * std::pow(hi / lo, i / 200.0));
        param_views::param_samples s;
        for (int i = 0; i <= 200; ++i) {
            s.pixels.push_back({i, 0});
            s.first.push_back(values[std::size_t(i)]);
            // The second parameter runs backwards through the same values, so both scatter axes
            // cover lo to hi.
            s.second.push_back(values[std::size_t(200 - i)]);
        }
        auto hist = own(param_views::open_histogram_window("D", values));
        param_views::histogram_view::of(hist.get())->log_box()->setChecked(true);
        auto scatter = own(param_views::open_scatter_window("D", "D2", s));
        param_views::scatter_view::of(scatter.get())->log_x_box()->setChecked(true);
        param_views::scatter_view::of(scatter.get())->log_y_box()->setChecked(true);
        for (QCPAxis* axis :
             {hist->canvas()->xAxis, scatter->canvas()->xAxis, scatter->canvas()->yAxis}) {
            // QCustomPlot works out ticks and labels while replotting, so they must be brought up
            // to date before they are read.
            axis->parentPlot()->replot();
            const QVector<double> ticks = axis->tickVector();
            const QVector<QString> labels = axis->tickVectorLabels();
            QVERIFY2(labels.size() >= 2, qPrintable(QString::number(labels.size())));
            const QFontMetricsF metrics(axis->tickLabelFont());
            // Far left of any real position, so the first label has nothing to overlap.
            double last_end = -1e9;
            for (qsizetype i = 0; i < labels.size(); ++i) {
                // One form: a decimal mantissa, "e" and the power, drawn as m x 10^k.
                static const QRegularExpression form("^[1-9](\\.[0-9]+)?e-?[0-9]+$");
                QVERIFY2(form.match(labels[i]).hasMatch(), qPrintable(labels[i]));
                // A label must also name its own tick: text rounded too far would read back as a
                // different number.
                QCOMPARE(labels[i].toDouble(), ticks[i]);
                const double at = axis->coordToPixel(ticks[i]);
                // Half the room a label takes along its axis: half its width on a horizontal axis,
                // half its height on a vertical one. The extra "0" widens the estimate by a digit.
                const double extent = axis->orientation() == Qt::Horizontal
                                          ? metrics.horizontalAdvance(labels[i] + "0") / 2
                                          : metrics.height() / 2;
                // Screen y shrinks as values grow, so the vertical position is negated to make
                // both axes run upwards. A label centred at 100 with half width 20 covers 80 to
                // 120, and the next may start at 120 or later.
                const double start =
                    axis->orientation() == Qt::Horizontal ? at - extent : -at - extent;
                QVERIFY2(start >= last_end, qPrintable(labels.join(' ')));
                last_end = start + 2 * extent;
            }
        }
    }

    // The statistics under the histogram's title keep every digit at any width: they break into
    // lines between statements instead of being cut at both ends.
    void histogram_statistics_are_never_cut_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("fewest");  // lines
        QTest::addColumn<int>("most");
        QTest::newRow("default size") << 640 << 1 << 2;
        QTest::newRow("narrow") << 360 << 2 << 4;
        // The five statements are N, mean, SD, median and the note on values not on the log axis,
        // so one per line makes exactly 5 rows.
        QTest::newRow("very narrow: a statement a line") << 160 << 5 << 5;
    }
    void histogram_statistics_are_never_cut() {
        QFETCH(int, width);
        QFETCH(int, fewest);
        QFETCH(int, most);
        // The zero and the negative value bring out the note on the log axis, and so the fifth
        // statement.
        std::vector<double> v{0.0, -1.0};
        for (int i = 1; i <= 10497; ++i) v.push_back(1.23456e-12 * (1 + std::sin(i * 0.37)));
        auto w = own(param_views::open_histogram_window("D [um2/s]", v));
        param_views::histogram_view::of(w.get())->log_box()->setChecked(true);
        w->resize(width, 480);
        // Lets the resize reach the canvas before the replot, so the text is broken for the new
        // width and not the old one.
        QCoreApplication::processEvents();
        w->canvas()->replot();
        auto* summary = w->canvas()->findChild<figure::wrapping_text*>("histogram_summary");
        QVERIFY(summary);
        const QString shown = summary->shown_text();
        const QStringList rows = shown.split('\n');
        QVERIFY2(rows.size() >= fewest && rows.size() <= most, qPrintable(shown));
        // Nothing lost or cut: the lines are the statements of the whole text.
        QCOMPARE(rows.join("   "), summary->text());
        const QFontMetricsF metrics(summary->font());
        const QRect area = summary->outerRect();
        for (const QString& row : rows) {
            // Three spaces separate statements. A row without them is a single statement that
            // cannot be broken further, so only rows holding several have to fit the width.
            if (row.contains("   "))
                QVERIFY2(metrics.horizontalAdvance(row) <= area.width(), qPrintable(row));
        }
        // The layout must reserve height for every row, or the lower ones would run into the plot.
        QVERIFY(area.height() >= rows.size() * metrics.height());
        // QRect::right() is the last column inside the rectangle, left + width - 1, so it must be
        // strictly less than the canvas width.
        QVERIFY(area.left() >= 0 && area.right() < w->canvas()->width());
    }
};

QTEST_MAIN(fit_param_windows_test)
#include "fit_param_windows_test.moc"
