// The linked exploration in the real main window: maps that react to clicks, histogram and
// scatter of fit parameters, the pixel filter reaching every view, the fit-report views, and
// folders and workbooks dropped on the window.
#include "maps/ui/linked_views.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <fstream>
#include <memory>
#include <thread>

#include "app/ui/main_window.h"
#include "curves/ui/fit_report_panel.h"
#include "fcs/views.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/view_registry.h"
#include "maps/ui/filter_dialog.h"
#include "maps/ui/heatmap_link.h"
#include "model/ui/loaded_model.h"
#include "param_views/ui/histogram_window.h"
#include "param_views/ui/scatter_window.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "support/capture_output.h"
#include "support/fixture_writer.h"
#include "support/memory_workbook.h"
#include "support/strict_csv.h"
#include "support/ui/main_window_fixture.h"

namespace vt = velmora::test;
using velmora::test::entries;
using velmora::test::trace_lines;
namespace fs = std::filesystem;
using namespace velmora;
using fcs::pixel_coord;
using figure::curve_entry;
using figure::curve_layer;
using figure::figure_window;
using pixels = std::vector<pixel_coord>;

namespace {

// Six pixels (0..2, 0..1); (2, 1) failed its fit. Reduced Chi2 is 3 at (1, 0) and 5 at (1, 1),
// 1 elsewhere, so "reduced Chi2 at most 2" lets (0, 0), (2, 0) and (0, 1) pass: (2, 1) lies
// inside, but a pixel needs a valid fit to pass. The CF curve of (1, 1) starts highest (10), that
// of (2, 1) next (6).
constexpr double first_cf[] = {1, 2, 3, 4, 10, 6};

// Builds the workbook most tests load. Pixels run row by row, three to a row: index i is pixel (i
// % 3, i / 3), so index 3 is (0, 1), 4 is (1, 1) and 5 is (2, 1). Outlines and map cells in the
// tests below use the same order. The flags leave out the two sheets the fit report needs, so that
// a test can load a workbook without them.
std::vector<vt::mem_sheet> sheets(bool with_deviations = true, bool with_residuals = true) {
    std::vector<vt::pixel_curve> cf, fit, sd, residuals;
    std::vector<vt::pixel_params> params;
    const double chi2[] = {1, 3, 1, 1, 5, 1};
    for (int i = 0; i < 6; ++i) {
        const int x = i % 3, y = i / 3;
        const double g = first_cf[i];
        // The 99 stands at lag 0, the first entry of the lag-time sheet. It must never show up in
        // a result: the tests expect a drawn curve to start with g at lag 1e-6, so a 99 in a check
        // means the zero lag slipped through.
        cf.push_back({x, y, {99, g, g * 0.8, g * 0.5, g * 0.2, g * 0.1}});
        // The fit departs from the curve on purpose, so that a test can tell the two apart. For g
        // = 4 it runs 3.6, 2.8, 2, 1.2, 0.4 against the curve's 4, 3.2, 2, 0.8, 0.4.
        fit.push_back({x, y, {99, g * 0.9, g * 0.7, g * 0.5, g * 0.3, g * 0.1}});
        sd.push_back({x, y, {99, 0.1, 0.2, 0.3, 0.4, 0.5}});
        residuals.push_back({x, y, {99, 1.0, -1.0, 0.5, -0.5, 2.0}});
        // Slots that are not set below stay 0. N and D grow together, N = i + 1 and D = (i + 1) *
        // 1e-12, so in a scatter plot of the two the pixels lie on one rising line and a rectangle
        // can pick neighbours by number.
        std::vector<double> p(12, 0.0);
        p[0] = i + 1.0;            // N
        p[1] = (i + 1.0) * 1e-12;  // D
        p[11] = chi2[i];           // reduced Chi2
        // The last member says whether the fit is valid. It is false for i = 5 alone, a pixel
        // whose values are otherwise ordinary (N = 6, reduced Chi2 = 1), so a view that leaves it
        // out can have done so by the fit status only.
        params.push_back({x, y, p, !(x == 2 && y == 1)});
    }
    std::vector<vt::mem_sheet> out{
        vt::settings_sheet(), vt::lag_time_sheet({0.0, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2}),
        vt::curve_sheet("CF", cf), vt::curve_sheet("CF - Fit Functions", fit),
        vt::fit_param_sheet(params)};
    // The optional sheets come last, so leaving one out does not move the others.
    if (with_deviations) out.push_back(vt::curve_sheet("CF - Standard Deviation", sd));
    if (with_residuals) out.push_back(vt::curve_sheet("CF - Residuals", residuals));
    return out;
}

// The real main window over a workbook given in memory, opened as Select File opens it.
struct session : vt::main_window_fixture {
    // An empty list of sheets opens nothing, which is how a test gets the window as it is before a
    // workbook is loaded. The default is the full six-pixel workbook.
    explicit session(const std::vector<vt::mem_sheet>& book = sheets()) {
        if (!book.empty()) open(book);
        // The metric lists as the tests begin: N up.
        shell::set_shown_text(state.ui.grid_metric_box, "N");
    }

    // Finds the open figure windows that hold a child of type T, the view's own object. With T =
    // QObject any child will do, so windows_with<QObject>().isEmpty() means that no figure window
    // is open at all.
    template <class T>
    QList<figure_window*> windows_with() const {
        QList<figure_window*> out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* f = qobject_cast<figure_window*>(w);
            if (f && f->isVisible() && !f->closed() && f->findChild<T*>()) out << f;
        }
        return out;
    }
    // Null when there is no map and also when there are several, so a test that opens two maps
    // must go through windows_with instead.
    figure_window* only_window_with_heatmap() const {
        const auto found = windows_with<maps::heatmap_link>();
        return found.size() == 1 ? found.first() : nullptr;
    }
    // Two cases give null: no curves figure has been recorded yet, or one was recorded and its
    // window is gone, which the guarded pointer inside reports as null.
    figure_window* curves_figure() const {
        return state.current_fig ? state.current_fig->data() : nullptr;
    }
    // The drawn curves in the layer's order. A curves figure must exist, since its canvas is asked
    // for without a check. The result points at the layer's entries and copies nothing, so call
    // this again after a command that draws, as the tests do.
    std::vector<const curve_entry*> lines() const {
        std::vector<const curve_entry*> out;
        if (const curve_layer* layer = curve_layer::find(curves_figure()->canvas())) {
            for (const curve_entry& e : layer->entries()) {
                // Bands are no lines: skipping them keeps the indices steady, so that in the
                // summary mode lines()[2] is the maximum curve.
                if (!e.band) out.push_back(&e);
            }
        }
        return out;
    }
    // Sets the two boxes and presses nothing; a plot needs a separate click.
    void choose(const QString& view, const QString& mode) {
        shell::set_shown_text(state.ui.sheet_box, view);
        shell::set_shown_text(state.ui.mode_box, mode);
    }
    // The filter as the dialog's Apply would put it in place.
    QStringList filter(bool on, std::optional<double> max_chi2 = 2.0) {
        // With the default bound, reduced Chi2 of 1, 3, 1, 1, 5, 1 lets indices 0, 2, 3 and 5
        // through, and the failed fit at 5 drops out as well: three pixels pass. Passing nullopt
        // gives a filter with no ranges, which every pixel with a valid fit passes. The result is
        // the trace the change wrote.
        fcs::pixel_filter f;
        f.enabled = on;
        // A range is a name, a lower and an upper bound; here the lower one stays open.
        if (max_chi2) f.ranges.push_back({"reduced Chi2", std::nullopt, max_chi2});
        return run([&] { maps::set_filter(state, f); });
    }
};

// A view of the interface alone, to watch what the registry hands it.
struct watching_view : QObject, figure::linked_view {
    std::shared_ptr<const model::export_model> book;
    // Set by a test to play a window that has been closed but not yet destroyed.
    bool is_closed = false;
    // Counts the calls, so that a test can tell a view that was passed over from one that was told
    // of the same filter again.
    int filters = 0;
    std::optional<std::size_t> last_passing;  // how many passed; none while the filter is off
    pixels picked;

    std::shared_ptr<const model::export_model> source() const override { return book; }
    bool closed() const override { return is_closed; }
    void set_passing(const figure::filter_change& change) override {
        ++filters;
        // Emptied first, so that switching the filter off, which hands over no passing set, does
        // not leave the count of the filter before it.
        last_passing.reset();
        if (change.passing) last_passing = change.passing->size();
    }
    void set_picked(const pixels& p) override { picked = p; }
};

// The canvas position of a point given in cell units. Cell centres lie on whole numbers, so (1, 1)
// is the middle of the cell at index 4 and a click there is far from any edge. The axes must have
// their final size, so the tests wait for the window to be exposed first.
QPoint cell_position(figure_window* w, double col, double row) {
    QCustomPlot* plot = w->canvas();
    return QPoint(qRound(plot->xAxis->coordToPixel(col)), qRound(plot->yAxis->coordToPixel(row)));
}

// Hands a left-button event straight to the canvas. Here buttons means what is held down after the
// event: the left button for a press or a drag, none for a release. sendEvent returns once the
// event has been handled, so a press and release inside one run() have done their work when it
// ends.
void mouse(figure_window* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* canvas = w->canvas();
    QMouseEvent e(type, pos, canvas->mapToGlobal(pos), Qt::LeftButton, buttons, mods);
    QApplication::sendEvent(canvas, &e);
}

}  // namespace

// Each test builds its own session, so no window, filter or choice carries over from one to the
// next. A slot whose name ends in _data supplies rows for the slot of the same name without the
// ending, which then runs once for each row.
class linked_views_test : public QObject {
    Q_OBJECT

private slots:
    // Save and Export Data of every figure window a command opens ask their file through the
    // program's one dialog seam and report their failures through it.
    void figure_windows_ask_through_the_seam_data() {
        QTest::addColumn<QString>("button");
        // The values are object names, by which the test finds the button in the main window.
        QTest::newRow("Plot") << "plot_btn";
        QTest::newRow("Grid") << "grid_btn";
        QTest::newRow("Histogram") << "histogram_btn";
        QTest::newRow("Scatter") << "scatter_btn";
    }
    void figure_windows_ask_through_the_seam() {
        QFETCH(QString, button);
        session s;
        QStringList asked;
        // The answer names a folder that does not exist, so the write must fail. One press thus
        // exercises both halves of the seam: the question goes through it and so does the error.
        s.state.ask.choose_save_file = [&](QWidget*, const QString& caption, const QString&) {
            asked << caption;
            return shell::file_choice{"/nonexistent-folder/out.csv", QString()};
        };
        // All needs no coordinates, so the Plot row can draw without any entry being filled in.
        s.choose("CF", "All");
        auto* pressed = s.window->findChild<QPushButton*>(button);
        QVERIFY(pressed);
        // Taken before the press, so that a window already open is not mistaken for the one the
        // command opened.
        const QList<QWidget*> before = QApplication::topLevelWidgets();
        s.press(pressed);
        figure_window* opened = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* f = qobject_cast<figure_window*>(w);
            if (f && f->isVisible() && !before.contains(w)) opened = f;
        }
        // Plot may draw into a curves figure that was there before, in which case no new window
        // turns up and the recorded figure is the one to test.
        if (!opened) opened = s.curves_figure();
        QVERIFY2(opened, qPrintable(s.boxes.join("; ")));
        opened->export_data();
        // Exactly one question and exactly one box: the failure is neither swallowed nor reported
        // a second time by another route.
        QCOMPARE(asked, QStringList{"Export the figure's data"});
        QCOMPARE(s.boxes.size(), 1);
        QVERIFY2(s.boxes.first().startsWith("error: ") &&
                     s.boxes.first().contains("/nonexistent-folder/out.csv"),
                 qPrintable(s.boxes.first()));
    }

    void new_row_below_the_lag_entries() {
        // No workbook: the lists still hold the entries they start with, among them Column 3.
        session f(std::vector<vt::mem_sheet>{});
        const shell::main_controls& ui = f.state.ui;
        const struct {
            QWidget* widget;
            const char* name;
            const char* text;
        } controls[] = {{ui.histogram_btn, "histogram_btn", "Histogram"},
                        {ui.scatter_metric_box, "scatter_metric_box", "Column 3"},
                        {ui.scatter_btn, "scatter_btn", "Scatter"},
                        {ui.filter_btn, "filter_btn", "Filter"},
                        {ui.filter_status, "filter_status", "Filter: off"}};
        // Positions mean something only once the layout has run, which showing the window brings
        // about.
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        for (const auto& c : controls) {
            QVERIFY2(c.widget, c.name);
            QCOMPARE(c.widget->objectName(), QString(c.name));
            // The control's top must be at or below the lower edge of the last lag entry. If that
            // entry starts at 100 and is 20 high, 120 passes and 119 does not.
            QVERIFY2(c.widget->y() > ui.lag_to_entry->y() + ui.lag_to_entry->height() - 1, c.name);
            // The lower edge may touch the status bar's top but not reach into it, so the new row
            // has not pushed its controls under the bar.
            QVERIFY2(c.widget->y() + c.widget->height() <=
                         f.window->findChild<QWidget*>("status_bar")->y(),
                     c.name);
        }
        QCOMPARE(ui.scatter_metric_box->accessibleDescription(), QString("second metric list"));
        QCOMPARE(ui.filter_status->accessibleDescription(), QString("filter status"));
        // Both metric lists offer the same entries from the start; they differ in the one shown,
        // so that Scatter has two different axes to begin with.
        QCOMPARE(entries(ui.scatter_metric_box), entries(ui.grid_metric_box));
        QCOMPARE(shell::shown_text(ui.scatter_metric_box), QString("Column 3"));
    }

    void buttons_before_a_workbook_warn_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("Histogram") << "histogram_btn";
        QTest::newRow("Scatter") << "scatter_btn";
        QTest::newRow("Filter") << "filter_btn";
    }

    void buttons_before_a_workbook_warn() {
        QFETCH(QString, button);
        session f(std::vector<vt::mem_sheet>{});
        // The press must end at the warning: no trace line, no figure window, and for Filter no
        // dialog either.
        const QStringList trace = f.press(f.window->findChild<QPushButton*>(button));
        QVERIFY(trace.isEmpty());
        QCOMPARE(f.boxes, QStringList{"warning: Missing file: Load an Excel file to continue."});
        QVERIFY(f.windows_with<QObject>().isEmpty());
        QVERIFY(!f.window->findChild<maps::filter_dialog*>());
    }

    void histogram_of_the_valid_pixels() {
        session f;
        const QStringList trace = f.press(f.state.ui.histogram_btn);
        const auto found = f.windows_with<param_views::histogram_view>();
        QCOMPARE(found.size(), 1);
        // The window is a plain figure window; of() leads from it to the histogram that lives in
        // it.
        auto* view = param_views::histogram_view::of(found.first());
        QCOMPARE(found.first()->windowTitle(), QString("Histogram - N"));
        // N 1 to 5: (2, 1), N = 6, failed its fit.
        QCOMPARE(view->values(), (std::vector<double>{1, 2, 3, 4, 5}));
        // The trace gives the metric, the number of values and the number of bins. The bin count
        // is read back from the window's own box, so the test does not tie down how the program
        // picks it.
        QCOMPARE(trace,
                 QStringList{QStringLiteral("HISTOGRAM: N 5 %1").arg(view->bins_box()->value())});
        QVERIFY(f.boxes.isEmpty());
    }

    void histogram_and_scatter_name_a_metric_the_sheet_lacks() {
        session f;
        // The list offers this entry although the fit-parameter sheet has no such column, so the
        // command gets as far as looking it up. The message must name the metric and the sheet,
        // and it goes to stderr, not to a box.
        shell::set_shown_text(f.state.ui.grid_metric_box, "Grid Values");
        QVERIFY(f.press(f.state.ui.histogram_btn).isEmpty());
        QVERIFY2(
            f.stderr_text.contains("Grid Values") && f.stderr_text.contains("CF - Fit Parameters"),
            qPrintable(f.stderr_text));
        // The first metric is made good again, so that the second one alone can be what Scatter
        // complains of.
        shell::set_shown_text(f.state.ui.grid_metric_box, "N");
        shell::set_shown_text(f.state.ui.scatter_metric_box, "Column 3");
        QVERIFY(f.press(f.state.ui.scatter_btn).isEmpty());
        QVERIFY2(f.stderr_text.contains("Column 3"), qPrintable(f.stderr_text));
        QVERIFY(f.windows_with<QObject>().isEmpty());
    }

    void scatter_choice_outlines_maps_and_plots_its_pixels() {
        session f;
        f.press(f.state.ui.grid_btn);
        figure_window* map = f.only_window_with_heatmap();
        QVERIFY(map);
        // N, from the first list, runs up and D, from the second, runs across. Five points: the
        // failed fit is not one of them.
        QCOMPARE(f.press(f.state.ui.scatter_btn), QStringList{"SCATTER: N D 5"});
        auto* scatter =
            param_views::scatter_view::of(f.windows_with<param_views::scatter_view>().first());
        QCOMPARE(scatter->shown_count(), std::size_t(5));

        // The points of N 4 and 5: pixels (0, 1) and (1, 1).
        QCustomPlot* plot = f.windows_with<param_views::scatter_view>().first()->canvas();
        // The corners are canvas positions, worked out from D across and N up. The rectangle from
        // 3.5e-12 to 5.5e-12 and from 3.5 to 5.5 holds the points (4e-12, 4) and (5e-12, 5); the
        // next one down, at 3, stays outside.
        scatter->select_rectangle(
            {plot->xAxis->coordToPixel(3.5e-12), plot->yAxis->coordToPixel(3.5)},
            {plot->xAxis->coordToPixel(5.5e-12), plot->yAxis->coordToPixel(5.5)});
        QCOMPARE(scatter->selected(), (pixels{{0, 1}, {1, 1}}));
        // The map is outlined without a further click. Its cells count row by row, so (0, 1) is
        // index 3 and (1, 1) is index 4.
        QCOMPARE(maps::heatmap_link::of(map)->outlined(),
                 (std::vector<bool>{false, false, false, true, true, false}));

        // Single is set so that the switch to All, which the button must make by itself, can be
        // seen.
        f.choose("CF", "Single");
        // Without this the new lines would be added to those of an earlier plot, and the line
        // counts would mean nothing.
        f.state.ui.plot_on_top_var->setChecked(false);
        const QStringList trace = f.run([&] { scatter->plot_button()->click(); });
        QCOMPARE(shell::shown_text(f.state.ui.mode_box), QString("All"));
        QCOMPARE(trace.filter("Number of lines").first(), QString("Number of lines: 2"));
        // 4 and 10 are the first values past lag 0 for the two chosen pixels, which shows that the
        // right curves were drawn and in the pixels' order.
        QCOMPARE(f.lines()[0]->y.front(), 4.0);
        QCOMPARE(f.lines()[1]->y.front(), 10.0);
    }

    // A choice in a scatter plot is the user's: the filter hides some of its points for a while,
    // but the choice stays whole, the maps outline all of it (holes too), Plot Selection plots
    // those that pass, and the choice comes back whole when the filter goes.
    void a_scatter_choice_outlives_the_filter() {
        session f;
        f.press(f.state.ui.grid_btn);
        figure_window* map = f.only_window_with_heatmap();
        f.press(f.state.ui.scatter_btn);
        figure_window* window = f.windows_with<param_views::scatter_view>().first();
        auto* scatter = param_views::scatter_view::of(window);
        QCustomPlot* plot = window->canvas();
        // Every valid point: N 1 to 5 up, D 1e-12 to 5e-12 across.
        scatter->select_rectangle(
            {plot->xAxis->coordToPixel(0.0), plot->yAxis->coordToPixel(0.0)},
            {plot->xAxis->coordToPixel(6e-12), plot->yAxis->coordToPixel(6.5)});
        // The order is that of the workbook, row by row. The sixth pixel is missing because its
        // failed fit gave it no point to choose, and for the same reason its outline flag is
        // false.
        const pixels all{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
        const std::vector<bool> outline{true, true, true, true, true, false};
        QCOMPARE(scatter->selected(), all);
        QCOMPARE(maps::heatmap_link::of(map)->outlined(), outline);
        f.state.ui.plot_on_top_var->setChecked(false);
        f.choose("CF", "Single");

        // Only valid fits pass: the sixth pixel's fit failed.
        QCOMPARE(f.filter(true), QStringList{"FILTER: 3 of 5 pixels pass"});
        // The points drawn follow the filter while the choice does not, so samples() and
        // selected() differ from here until the filter goes.
        QCOMPARE(scatter->samples().pixels, (pixels{{0, 0}, {2, 0}, {0, 1}}));
        QCOMPARE(scatter->selected(), all);
        // The two are (1, 0), with a reduced Chi2 of 3, and (1, 1), with 5; both exceed the bound
        // of 2.
        QCOMPARE(scatter->selection_label()->text(), QString("5 pixels chosen, 2 filtered out"));
        // The shared record of the picked pixels keeps all five as well, so the filter has not
        // trimmed the choice there either.
        QCOMPARE(f.state.linked->picked, all);
        QCOMPARE(maps::heatmap_link::of(map)->outlined(), outline);
        QVERIFY(f.run([&] { scatter->plot_button()->click(); }).contains("Number of lines: 3"));

        // Switching the filter off writes no trace line.
        QVERIFY(f.filter(false).isEmpty());
        QCOMPARE(scatter->selected(), all);
        QCOMPARE(scatter->selection_label()->text(), QString("5 pixels chosen"));
        QCOMPARE(maps::heatmap_link::of(map)->outlined(), outline);
        QVERIFY(f.run([&] { scatter->plot_button()->click(); }).contains("Number of lines: 5"));

        // A pick on a map is the choice every view shows, the scatter plot's included.
        f.run([&] { maps::pick_pixel(f.state, {1, 1}); });
        // The pick replaces the earlier choice and is not added to it.
        QCOMPARE(scatter->selected(), (pixels{{1, 1}}));
        QCOMPARE(scatter->selection_label()->text(), QString("1 pixels chosen"));
    }

    // One registry and one loop: every open view of the loaded workbook, whatever its kind, gets
    // the filter and the picks; closed ones, gone ones and those of other workbooks do not.
    void one_registry_reaches_every_open_view_of_the_workbook() {
        session f;
        // The same sheets in a second model. Equal contents must not be enough: a view belongs to
        // the loaded workbook by sharing its model object.
        const auto other = vt::make_model(sheets(), "run2.xlsx");
        auto open = std::make_unique<watching_view>();
        auto elsewhere = std::make_unique<watching_view>();
        auto closed = std::make_unique<watching_view>();
        auto gone = std::make_unique<watching_view>();
        open->book = closed->book = gone->book = f.state.model;
        elsewhere->book = other;
        closed->is_closed = true;
        // The registry is handed plain pointers and owns none of the views; the test keeps them
        // alive.
        for (watching_view* v : {open.get(), elsewhere.get(), closed.get(), gone.get()}) {
            figure::views_of(f.state).add(v);
        }
        f.filter(true);
        QCOMPARE(open->filters, 1);
        QCOMPARE(open->last_passing, std::optional<std::size_t>(3));
        // Told while it was alive, so its absence further down comes from its destruction and not
        // from a registration that never worked.
        QCOMPARE(gone->filters, 1);
        QCOMPARE(elsewhere->filters, 0);
        QCOMPARE(closed->filters, 0);
        f.filter(false);
        QCOMPARE(open->filters, 2);
        // A filter that is off hands over no passing set, which is not the same as an empty one:
        // an empty set would read as a count of 0.
        QVERIFY(!open->last_passing);

        // Destroyed without being taken off the registry. The registry has to notice by itself, or
        // the next loop would call into freed memory.
        gone.reset();
        maps::outline_pixels(f.state, {{2, 0}});
        QCOMPARE(open->picked, (pixels{{2, 0}}));
        QVERIFY(elsewhere->picked.empty() && closed->picked.empty());
        // The closed view and the destroyed one are both left out of the listing, not merely
        // passed over by the calls.
        QCOMPARE(figure::views_of(f.state).showing(f.state.model.get()),
                 std::vector<figure::linked_view*>{open.get()});
    }

    // A window that follows the filter across workbooks hears of each new filter after the views,
    // of one switched off and of one put in place with no workbook loaded, but not of a Select
    // File that keeps the filter. One destroyed before the loop, or during it, is not called.
    void filter_followers_hear_of_every_new_filter() {
        session f;
        watching_view view;
        view.book = f.state.model;
        // This view serves as a clock: how many filters it had seen when the follower was called
        // shows which of the two was told first.
        figure::views_of(f.state).add(&view);
        auto follower = std::make_unique<QObject>();
        auto gone = std::make_unique<QObject>();
        auto closed_meanwhile = std::make_unique<QObject>();
        std::vector<bool> heard;  // whether each filter heard of was in use
        std::vector<int> views_told;
        int strays = 0;
        figure::view_registry& views = figure::views_of(f.state);
        // The first object ties the callback to a lifetime: when it is destroyed, the callback
        // must not run again.
        views.follow_filter(follower.get(), [&](const fcs::pixel_filter& filter) {
            heard.push_back(filter.enabled);
            views_told.push_back(view.filters);
            // Destroys a later follower from inside the loop that is calling them. The loop must
            // check each one just before its call, not once at the start. On later calls the
            // pointer is already null and reset() does nothing.
            closed_meanwhile.reset();
        });
        views.follow_filter(gone.get(), [&](const fcs::pixel_filter&) { ++strays; });
        views.follow_filter(closed_meanwhile.get(), [&](const fcs::pixel_filter&) { ++strays; });
        gone.reset();

        f.filter(true);
        QCOMPARE(heard, std::vector<bool>{true});
        // 1 and not 0: the view had its new filter before the follower heard of it, so a follower
        // that reads the views finds them up to date.
        QCOMPARE(views_told, std::vector<int>{1});
        // Loading another workbook counts the filter's pixels again but does not change the
        // filter, so the follower hears nothing.
        f.open(sheets(), "run2.xlsx");
        QCOMPARE(heard.size(), std::size_t{1});
        f.filter(false);
        QCOMPARE(heard, (std::vector<bool>{true, false}));

        f.state.model.reset();
        // With no workbook there are no pixels to count, hence no trace line and an unchanged
        // status text. The follower must hear of the filter all the same, since it may show other
        // workbooks.
        QCOMPARE(f.filter(true), QStringList());
        QCOMPARE(f.state.ui.filter_status->text(), QString("Filter: off"));
        QCOMPARE(heard, (std::vector<bool>{true, false, true}));
        QCOMPARE(strays, 0);
    }

    void filter_reaches_every_view() {
        session f;
        // All three views are opened before the filter is set, so what is tested is that open
        // windows change, not that new ones start out filtered.
        f.press(f.state.ui.grid_btn);
        f.press(f.state.ui.histogram_btn);
        f.press(f.state.ui.scatter_btn);
        figure_window* map = f.only_window_with_heatmap();
        auto* link = maps::heatmap_link::of(map);
        auto* histogram =
            param_views::histogram_view::of(f.windows_with<param_views::histogram_view>().first());
        auto* scatter =
            param_views::scatter_view::of(f.windows_with<param_views::scatter_view>().first());

        // M counts the five pixels with a valid fit.
        QCOMPARE(f.filter(true), QStringList{"FILTER: 3 of 5 pixels pass"});
        QCOMPARE(f.state.ui.filter_status->text(), QString("Filter: 3 of 5 pixels pass"));
        // Holes at (1, 0) and (1, 1) of the map of N, and at (2, 1), whose fit failed.
        for (std::size_t i = 0; i < 6; ++i) {
            QCOMPARE(std::isnan(link->drawn().cells[i]), i == 1 || i == 4 || i == 5);
        }
        // N of the passing pixels at indices 0, 2 and 3. The scatter plot must show the same
        // three.
        QCOMPARE(histogram->values(), (std::vector<double>{1, 3, 4}));
        QCOMPARE(scatter->samples().pixels, (pixels{{0, 0}, {2, 0}, {0, 1}}));
        // The Grid status follows the map drawn before the filter: N 1, 3 and 4.
        QVERIFY2(f.state.ui.grid_status->text().contains("SD=1.247×10^0"),
                 qPrintable(f.state.ui.grid_status->text()));

        // The multi-pixel modes leave the failing pixels out; Single does not.
        f.state.ui.plot_on_top_var->setChecked(false);
        f.choose("CF", "All");
        QVERIFY(f.run([&] { f.state.ui.plot_btn->click(); }).contains("Number of lines: 3"));
        // Range from (0, 0) to (1, 1) spans four pixels; (1, 0) and (1, 1) fail the filter, so two
        // lines are left.
        f.choose("CF", "Range");
        for (auto [entry, text] : {std::pair{f.state.ui.x_entry, "0"},
                                   {f.state.ui.y_entry, "0"},
                                   {f.state.ui.x2_entry, "1"},
                                   {f.state.ui.y2_entry, "1"}}) {
            entry->setText(text);
        }
        QVERIFY(f.run([&] { f.state.ui.plot_btn->click(); }).contains("Number of lines: 2"));
        f.choose("CF", "All (Summary)");
        f.run([&] { f.state.ui.plot_btn->click(); });
        QCOMPARE(f.lines()[2]->label, QString("CF Max"));
        QCOMPARE(f.lines()[2]->y.front(), 4.0);  // (1, 1) and its 10, (2, 1) and its 6 are out
        // Pixel (1, 1) fails the filter with its reduced Chi2 of 5. Single names it outright, so
        // it is found even so.
        f.choose("CF", "Single");
        f.state.ui.x_entry->setText("1");
        f.state.ui.y_entry->setText("1");
        QVERIFY(f.run([&] { f.state.ui.plot_btn->click(); }).contains("Found curve: (1, 1)"));

        // A new heatmap and the Grid status show the holes from the start.
        f.press(f.state.ui.grid_btn);
        // N 1 to 6 less the holes at 2, 5 and 6: the invalid (2, 1) does not pass.
        QVERIFY2(f.state.ui.grid_status->text().contains("mean=2.667×10^0"),
                 qPrintable(f.state.ui.grid_status->text()));

        QVERIFY(f.filter(false).isEmpty());
        QCOMPARE(f.state.ui.filter_status->text(), QString("Filter: off"));
        // This is still the first map, opened before the filter came and went; its hole at (1, 0)
        // must have its value back.
        QVERIFY(!std::isnan(link->drawn().cells[1]));
        // With the filter off the map counts all six cells again, the failed fit's among them. The
        // population SD of 1 to 6 is the square root of 35 / 12, which is 1.708; with the filter
        // on it was that of 1, 3 and 4, 1.247.
        QVERIFY2(f.state.ui.grid_status->text().contains("SD=1.708×10^0"),
                 qPrintable(f.state.ui.grid_status->text()));
        // Five and not six: the histogram, like the plotted curves, leaves out a failed fit even
        // without a filter, while the map above keeps its cell.
        QCOMPARE(histogram->values().size(), std::size_t(5));
        f.choose("CF", "All");
        QVERIFY(f.run([&] { f.state.ui.plot_btn->click(); }).contains("Number of lines: 5"));
    }

    void filter_dialog_puts_the_filter_in_place() {
        session f;
        f.press(f.state.ui.filter_btn);
        auto* dialog = f.window->findChild<maps::filter_dialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->status_label()->text(), QString("Filter: off"));
        // Typing a bound changes nothing yet; it takes effect with the click on the box below.
        dialog->max_entry("reduced Chi2")->setText("2");
        // Ticking the box puts the filter in place at once, without a press of Apply.
        const QStringList trace = f.run([&] { dialog->use_box()->click(); });
        QCOMPARE(trace, QStringList{"FILTER: 3 of 5 pixels pass"});
        QCOMPARE(dialog->status_label()->text(), QString("Filter: 3 of 5 pixels pass"));
        QCOMPARE(f.state.ui.filter_status->text(), QString("Filter: 3 of 5 pixels pass"));

        // A bound that is not a number: a message, and the filter stays as it was.
        dialog->max_entry("reduced Chi2")->setText("2,5");
        // An entry that cannot be read stops the whole change: no trace, one error box, and the
        // old bound of 2 stays in force.
        QVERIFY(f.run([&] { dialog->apply_button()->click(); }).isEmpty());
        QCOMPARE(f.boxes.size(), 1);
        QVERIFY(f.boxes.first().startsWith("error: Filter: The maximum of reduced Chi2"));
        QCOMPARE(f.state.ui.filter_status->text(), QString("Filter: 3 of 5 pixels pass"));

        // Pressing Filter again replaces the dialog, filled from the filter in place.
        f.press(f.state.ui.filter_btn);
        // The dialog that was replaced is deleted through the event loop. Without this flush it
        // could still be a child of the window, and the search below would find two.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto dialogs = f.window->findChildren<maps::filter_dialog*>();
        QCOMPARE(dialogs.size(), 1);
        // 2 and not the 2,5 typed before: the new dialog is filled from the filter in use, not
        // from what the old one showed.
        QCOMPARE(dialogs.first()->max_entry("reduced Chi2")->text(), QString("2"));
        QVERIFY(dialogs.first()->use_box()->isChecked());
    }

    void click_on_a_map_plots_the_pixel() {
        session f;
        // Range is shown so that the switch to Single, which the click must make, can be seen.
        f.choose("CF + Fit Functions", "Range");
        f.press(f.state.ui.grid_btn);
        f.press(f.state.ui.grid_btn);  // a second map of the same workbook
        const auto maps_open = f.windows_with<maps::heatmap_link>();
        QCOMPARE(maps_open.size(), 2);
        figure_window* map = maps_open.first();
        QVERIFY(QTest::qWaitForWindowExposed(map));

        // Pixel (1, 1) has g = 10, so its curve runs from 10 down to 1 and its fit from 9 down to
        // 1. These are the two Min/Max lines expected below.
        const QStringList trace = f.run([&] {
            mouse(map, QEvent::MouseButtonPress, cell_position(map, 1, 1), Qt::LeftButton);
            mouse(map, QEvent::MouseButtonRelease, cell_position(map, 1, 1), Qt::NoButton);
        });
        QCOMPARE(f.state.ui.x_entry->text(), QString("1"));
        QCOMPARE(f.state.ui.y_entry->text(), QString("1"));
        QCOMPARE(shell::shown_text(f.state.ui.mode_box), QString("Single"));
        // Exactly what pressing Plot writes.
        QCOMPARE(trace,
                 (QStringList{"NEW FIGURE", "Found curve: (1, 1)", "Normalize: False",
                              "Min/Max: 1 10", "Found curve: (1, 1)", "Normalize: False",
                              "Min/Max: 1 9", "Number of lines: 2", "Figure(640x480)", "True"}));
        const std::vector<bool> only_cell_4{false, false, false, false, true, false};
        // Both maps show the pick, not just the one that was clicked.
        for (figure_window* w : maps_open) {
            QCOMPARE(maps::heatmap_link::of(w)->outlined(), only_cell_4);
        }

        // A map of a workbook loaded before is no longer linked to the program's pixels: picks
        // elsewhere leave its outline, and a click on it plots nothing.
        f.open(sheets(), "run2.xlsx");
        // Picks another pixel of the new workbook, which also writes 0 into the x entry. The old
        // map must keep cell 4 outlined.
        f.run([&] { maps::pick_pixel(f.state, {0, 0}); });
        QCOMPARE(maps::heatmap_link::of(map)->outlined(), only_cell_4);
        const QStringList stale = f.run([&] {
            mouse(map, QEvent::MouseButtonPress, cell_position(map, 2, 1), Qt::LeftButton);
            mouse(map, QEvent::MouseButtonRelease, cell_position(map, 2, 1), Qt::NoButton);
        });
        QVERIFY(stale.isEmpty());
        // Still the 0 of the pick above. Had the click on the old map counted, its column, 2,
        // would stand here.
        QCOMPARE(f.state.ui.x_entry->text(), QString("0"));
    }

    void shift_drag_on_a_map_plots_the_rectangle() {
        session f;
        f.choose("CF", "Single");
        f.state.ui.plot_on_top_var->setChecked(false);
        f.press(f.state.ui.grid_btn);
        figure_window* map = f.only_window_with_heatmap();
        QVERIFY(QTest::qWaitForWindowExposed(map));
        // Starts at the upper right cell and ends at the lower left one, so that the corners come
        // in falling order.
        const QStringList trace = f.run([&] {
            mouse(map, QEvent::MouseButtonPress, cell_position(map, 2, 1), Qt::LeftButton,
                  Qt::ShiftModifier);
            mouse(map, QEvent::MouseMove, cell_position(map, 1, 0), Qt::LeftButton,
                  Qt::ShiftModifier);
            mouse(map, QEvent::MouseButtonRelease, cell_position(map, 1, 0), Qt::NoButton,
                  Qt::ShiftModifier);
        });
        // The entries take the corners in the order of the drag, first the start and then the end.
        // They are not sorted, so Range must cope with a first corner larger than the second.
        QCOMPARE(f.state.ui.x_entry->text(), QString("2"));
        QCOMPARE(f.state.ui.y_entry->text(), QString("1"));
        QCOMPARE(f.state.ui.x2_entry->text(), QString("1"));
        QCOMPARE(f.state.ui.y2_entry->text(), QString("0"));
        QCOMPARE(shell::shown_text(f.state.ui.mode_box), QString("Range"));
        // (1, 0), (2, 0) and (1, 1); (2, 1) failed its fit.
        QVERIFY2(trace.contains("Number of lines: 3"), qPrintable(trace.join('|')));
        // The outline follows the rectangle and takes in all four cells, indices 1, 2, 4 and 5,
        // although the pixel at 5 has no valid fit and gave no line.
        QCOMPARE(maps::heatmap_link::of(map)->outlined(),
                 (std::vector<bool>{false, true, true, false, true, true}));
    }

    void fit_report_in_single_mode() {
        session f;
        f.choose("CF + Fit + Residuals", "Single");
        // Pixel (0, 1) is index 3, with g = 4.
        f.state.ui.x_entry->setText("0");
        f.state.ui.y_entry->setText("1");
        const QStringList trace = f.press(f.state.ui.plot_btn);
        // The curve and its fit. The residuals are drawn in a panel of their own and do not count
        // as lines.
        QVERIFY2(trace.contains("Number of lines: 2"), qPrintable(trace.join('|')));
        QCustomPlot* canvas = f.curves_figure()->canvas();
        const auto lines = f.lines();
        // The deviations from the sheet without the one at lag 0. The error bars belong to the
        // measured curve; the fit has none.
        QCOMPARE(lines[0]->err, (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5}));
        QVERIFY(lines[1]->err.empty());
        QCPAxisRect* panel = curves::residual_panel(canvas);
        QVERIFY(panel);
        const curve_layer* residuals = nullptr;
        for (QCPAbstractPlottable* p : panel->plottables()) {
            // Keeps the first curve layer found and passes over the panel's other plottables.
            residuals = residuals ? residuals : qobject_cast<curve_layer*>(p);
        }
        QVERIFY(residuals);
        QCOMPARE(residuals->entries().back().y, (std::vector<double>{1.0, -1.0, 0.5, -0.5, 2.0}));
        QCOMPARE(panel->axis(QCPAxis::atBottom)->label(), QString("tau [s]"));
        // The panel below carries the lag labels for both, so the two axes must show the same
        // range, or the residuals would not stand under their points.
        QVERIFY(!canvas->xAxis->tickLabels());
        QCOMPARE(panel->axis(QCPAxis::atBottom)->range(), canvas->xAxis->range());

        // Normalised, the error bars shrink with the curve: 4, 3.2, 2, 0.8, 0.4 averaged over two
        // points at each end has top 3.6 and base 0.6, a factor of 1 / 3.
        f.state.ui.plot_on_top_var->setChecked(false);
        // The point counts go in before the click on Normalize, because that click is what draws
        // the curves anew; Plot is not pressed again.
        f.state.ui.norm_points_entry->setText("2");
        f.state.ui.anorm_points_entry->setText("2");
        f.run([&] { f.state.ui.normalize_var_global->click(); });
        QVERIFY2(std::abs(f.lines()[0]->err[0] - 0.1 / 3) < 1e-12,
                 qPrintable(QString::number(f.lines()[0]->err[0])));

        // Clear takes the panel away and gives the lag axis its labels back.
        f.run([&] { f.state.ui.clear_btn->click(); });
        QVERIFY(!curves::residual_panel(canvas));
        QVERIFY(canvas->xAxis->tickLabels());
    }

    // Under Normalize the fit, the error bars and the residuals all follow the measured curve's
    // normalisation, so that the three still fit together; the pixel's fit parameters stand
    // beside the curves; Export Data writes each of the four under a heading of its own.
    void normalised_fit_report_keeps_fit_and_residuals_with_the_curve() {
        session f;
        f.choose("CF + Fit + Residuals", "Single");
        f.state.ui.x_entry->setText("0");
        f.state.ui.y_entry->setText("1");
        f.state.ui.norm_points_entry->setText("2");
        f.state.ui.anorm_points_entry->setText("2");
        f.state.ui.plot_on_top_var->setChecked(false);
        // Plot is never pressed up to here: this click draws the figure, so the view, the pixel
        // and the point counts must all be set before it.
        f.run([&] { f.state.ui.normalize_var_global->click(); });
        // CF 4, 3.2, 2, 0.8, 0.4: top 3.6, base 0.6, divisor 3, for the fit as for the curve.
        const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
            // The sizes are compared first, so the loop cannot run past the shorter list. The
            // tolerance then absorbs the rounding of the division by 3.
            if (got.size() != want.size()) return false;
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (std::abs(got[i] - want[i]) > 1e-12) return false;
            }
            return true;
        };
        const auto lines = f.lines();
        QCOMPARE(lines.size(), std::size_t(2));
        // Each value loses the base of 0.6 and is divided by 3: 4 becomes 3.4 / 3, and the last,
        // 0.4, falls below the base to -0.2 / 3.
        QVERIFY(near(lines[0]->y, {3.4 / 3, 2.6 / 3, 1.4 / 3, 0.2 / 3, -0.2 / 3}));
        // The fit uses the curve's base and divisor, not its own: 3.6 becomes exactly 1, and 2.8
        // becomes 2.2 / 3. Normalised by itself it would no longer lie where it did relative to
        // the curve.
        QVERIFY(near(lines[1]->y, {1.0, 2.2 / 3, 1.4 / 3, 0.6 / 3, -0.2 / 3}));
        // Error bars are widths, so they are divided by 3 but the base is not taken off. The same
        // holds for the residuals below, which are differences in which a common base cancels out.
        QVERIFY(near(lines[0]->err, {0.1 / 3, 0.2 / 3, 0.3 / 3, 0.4 / 3, 0.5 / 3}));
        QCustomPlot* canvas = f.curves_figure()->canvas();
        const auto residuals = curves::residual_lines(canvas);
        QCOMPARE(residuals.size(), std::size_t(1));
        QVERIFY(near(std::vector<double>(residuals[0].y.begin(), residuals[0].y.end()),
                     {1.0 / 3, -1.0 / 3, 0.5 / 3, -0.5 / 3, 2.0 / 3}));

        // The fit row of (0, 1) under its header names, "." and 4 significant digits.
        QCPItemText* box = curves::fit_parameter_box(canvas);
        QVERIFY(box);
        const QStringList text = box->text().split('\n');
        QCOMPARE(text.first(), QString("CF - Fit Parameters (0, 1)"));
        // The pixel at index 3: N = 3 + 1, D = 4e-12, a reduced Chi2 of 1 and a valid fit.
        for (const char* line : {"N = 4", "D = 4e-12", "reduced Chi2 = 1", "valid pixels = 1"}) {
            QVERIFY2(text.contains(line), qPrintable(text.join('|')));
        }
        // Drawn beside the plot area, which leaves it room, not over the curves.
        canvas->replot();
        QVERIFY(box->left->pixelPosition().x() >= canvas->axisRect()->right());
        // The margin to the right of the plot area must be at least as wide as the box's heading,
        // or the text would be cut off at the edge.
        QVERIFY(canvas->axisRect()->outerRect().right() >=
                canvas->axisRect()->right() +
                    QFontMetrics(box->font()).horizontalAdvance(text.first()));

        QTemporaryDir dir;
        // The name has no ending. The file read below is report.csv, so the export must add the
        // ending itself.
        f.curves_figure()->choose_data_file = [&](QWidget*, const QString&) {
            return figure::save_choice{dir.filePath("report"), QString()};
        };
        f.curves_figure()->export_action()->trigger();
        QVERIFY2(f.boxes.isEmpty(), qPrintable(f.boxes.join('\n')));
        QFile file(dir.filePath("report.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const vt::records rows = vt::read_csv_strictly(file.readAll().toStdString());
        // One lag column shared by the four curves, each headed with its workbook, sheet and
        // pixel, since all four belong to the same pixel.
        QCOMPARE(rows.front(),
                 (std::vector<std::string>{
                     "tau [s]", "run1.xlsx: CF (0, 1)", "run1.xlsx: CF - Standard Deviation (0, 1)",
                     "run1.xlsx: CF - Fit Functions (0, 1)", "run1.xlsx: CF - Residuals (0, 1)"}));
        // The header and five lags; the entry at lag 0 is not exported.
        QCOMPARE(rows.size(), std::size_t(6));

        // Plot with another pixel replaces the box; Clear takes it away.
        f.state.ui.x_entry->setText("2");
        f.state.ui.y_entry->setText("0");
        f.run([&] { f.state.ui.plot_btn->click(); });
        QCOMPARE(curves::fit_parameter_box(canvas)->text().split('\n').first(),
                 QString("CF - Fit Parameters (2, 0)"));
        f.run([&] { f.state.ui.clear_btn->click(); });
        QVERIFY(!curves::fit_parameter_box(canvas));
        // The room that had been kept beside the plot for the box is given back too, so the plot
        // area can fill the canvas again.
        QCOMPARE(canvas->axisRect()->minimumMargins(), QMargins());
    }

    void fit_report_in_other_modes_draws_as_fit_functions_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("Range") << "Range";
        QTest::newRow("All") << "All";
        QTest::newRow("All (Summary)") << "All (Summary)";
    }

    void fit_report_in_other_modes_draws_as_fit_functions() {
        QFETCH(QString, mode);
        session f;
        // The corners take in the whole grid, so Range has all six pixels to choose from.
        for (auto [entry, text] : {std::pair{f.state.ui.x_entry, "0"},
                                   {f.state.ui.y_entry, "0"},
                                   {f.state.ui.x2_entry, "2"},
                                   {f.state.ui.y2_entry, "1"}}) {
            entry->setText(text);
        }
        // The second plot must replace the first, or its labels would be those of both.
        f.state.ui.plot_on_top_var->setChecked(false);
        f.choose("CF + Fit Functions", mode);
        QStringList plain = f.press(f.state.ui.plot_btn);
        // The labels are copied out now, because the next press draws the layer's entries anew.
        QStringList labels_plain;
        for (const curve_entry* e : f.lines()) labels_plain << e->label;
        f.choose("CF + Fit + Residuals", mode);
        QStringList report = f.press(f.state.ui.plot_btn);
        QStringList labels_report;
        for (const curve_entry* e : f.lines()) labels_report << e->label;
        // The same trace, but for the figure now being reused.
        QCOMPARE(report.mid(1), plain.mid(1));
        QCOMPARE(labels_report, labels_plain);
        // Residuals need one single pixel to belong to, so in these modes no panel may appear
        // although the view's name promises one.
        QVERIFY(!curves::residual_panel(f.curves_figure()->canvas()));
    }

    void fit_report_without_its_sheets_ends_plot_data() {
        QTest::addColumn<bool>("deviations");
        QTest::addColumn<bool>("residuals");
        QTest::addColumn<QString>("missing");
        QTest::newRow("no standard deviations") << false << true << "CF - Standard Deviation";
        QTest::newRow("no residuals") << true << false << "CF - Residuals";
    }

    void fit_report_without_its_sheets_ends_plot() {
        QFETCH(bool, deviations);
        QFETCH(bool, residuals);
        QFETCH(QString, missing);
        // Leaves out exactly one of the two sheets per row, so that the message can be checked for
        // naming the right one.
        session f(sheets(deviations, residuals));
        f.choose("CF + Fit + Residuals", "Single");
        f.state.ui.x_entry->setText("0");
        f.state.ui.y_entry->setText("0");
        const QStringList trace = f.press(f.state.ui.plot_btn);
        // The missing sheet must end the command before it reports any lines. The failure goes to
        // stderr with the name of the sheet.
        QVERIFY(!trace.join('|').contains("Number of lines"));
        QVERIFY2(f.stderr_text.contains("Command plot failed") && f.stderr_text.contains(missing),
                 qPrintable(f.stderr_text));
    }

    // Through the buttons, on real files: the second metric list follows each workbook, and a
    // filter in use counts the pixels of the one just loaded.
    void select_file_fills_the_second_metric_list_and_recounts_the_filter() {
        fixture::temp_dir tmp;
        auto small = fixture::small_export_options();  // 4 x 3 pixels
        fixture::write_export(tmp.file("small.xlsx"), small);
        auto wide = small;
        // 5 x 3 = 15 pixels in place of 12. The different size is what shows that the count below
        // was made anew: 14 pass here, 11 in the small workbook.
        wide.width = 5;
        fixture::write_export(tmp.file("wide.xlsx"), wide);
        session f(std::vector<vt::mem_sheet>{});
        // Stands in for the folder dialog and must be set before the button is pressed.
        f.state.ask.choose_folder = [&](QWidget*) {
            return QString::fromStdString(tmp.path().string());
        };
        f.press(f.state.ui.load_folder_btn);
        shell::set_shown_text(f.state.ui.file_box, "small.xlsx");
        f.press(f.state.ui.select_file_btn);
        const QStringList names = entries(f.state.ui.grid_metric_box);
        QCOMPARE(entries(f.state.ui.scatter_metric_box), names);
        // The second list starts at the second entry.
        QCOMPARE(shell::shown_text(f.state.ui.scatter_metric_box), names[1]);

        // Every pixel with a valid fit passes a filter without bounds: 11 of the 12.
        QCOMPARE(f.filter(true, std::nullopt), QStringList{"FILTER: 11 of 11 pixels pass"});
        shell::set_shown_text(f.state.ui.file_box, "wide.xlsx");
        // The recount comes from Select File itself; the test does not touch the filter again.
        const QStringList trace = f.press(f.state.ui.select_file_btn);
        QVERIFY2(trace.contains("FILTER: 14 of 14 pixels pass"), qPrintable(trace.join('|')));
        QCOMPARE(f.state.ui.filter_status->text(), QString("Filter: 14 of 14 pixels pass"));
    }

    // A Select File that is refused or cancelled loads nothing, so nothing of what follows a load
    // runs: the second metric list keeps the user's choice, and a filter in use is neither
    // counted again nor traced.
    void a_refused_or_cancelled_select_file_runs_nothing_after_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("refused: the name shown is not listed") << false;
        QTest::newRow("cancelled while it reads") << true;
    }
    void a_refused_or_cancelled_select_file_runs_nothing_after() {
        QFETCH(bool, cancelled);
        fixture::temp_dir tmp;
        fixture::write_export(tmp.file("small.xlsx"));
        fixture::write_export(tmp.file("other.xlsx"));
        session f(std::vector<vt::mem_sheet>{});
        f.state.ask.choose_folder = [&](QWidget*) {
            return QString::fromStdString(tmp.path().string());
        };
        f.press(f.state.ui.load_folder_btn);
        shell::set_shown_text(f.state.ui.file_box, "small.xlsx");
        f.press(f.state.ui.select_file_btn);
        const QStringList names = entries(f.state.ui.grid_metric_box);
        // Makes sure that names[3], used next, exists.
        QVERIFY(names.size() > 3);
        // Not the entry a load would leave shown, names[1], so a refill of the list could not go
        // unnoticed.
        shell::set_shown_text(f.state.ui.scatter_metric_box, names[3]);
        QCOMPARE(f.filter(true, std::nullopt), QStringList{"FILTER: 11 of 11 pixels pass"});
        const QString status = f.state.ui.filter_status->text();
        // Kept as a bare address for the comparison at the end: an equal model loaded afresh would
        // count as a failure too.
        const auto* loaded = f.state.model.get();

        if (cancelled) {
            // A read that stops when told; Cancel is pressed as soon as the dialog shows.
            f.state.read_workbook = [](const fs::path& file,
                                       const std::function<bool(double)>& go) {
                while (go(0.5)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Reached once go() returns false, which is how the reader learns that Cancel was
                // pressed.
                throw workbook::workbook_error(workbook::error_kind::cancelled, file.string(),
                                               "the load was cancelled");
                // Never reached. It gives the lambda its return type, which would be void with the
                // throw alone.
                return std::unique_ptr<workbook::workbook>();
            };
            // The press of Select File below does not return until the load has ended, so the
            // click on Cancel has to come from a timer that runs meanwhile.
            auto* watch = new QTimer(f.window.get());
            connect(watch, &QTimer::timeout, watch, [watch] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    auto* d = qobject_cast<QProgressDialog*>(w);
                    if (!d || !d->isVisible()) continue;
                    // Stopped before the click, so that Cancel is pressed once only.
                    watch->stop();
                    QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton);
                    return;
                }
            });
            // With an interval of 0 the timer fires whenever the event loop has nothing else to
            // do, so the dialog is caught as soon as it is visible.
            watch->start(0);
            shell::set_shown_text(f.state.ui.file_box, "other.xlsx");
        } else {
            // No such file is in the folder, so the name is refused before anything is read.
            shell::set_shown_text(f.state.ui.file_box, "gone.xlsx");
        }
        // Drops earlier messages, so that the comparison below sees those of this press alone.
        f.boxes.clear();
        const QStringList trace = f.press(f.state.ui.select_file_btn);
        f.state.read_workbook = nullptr;
        QCOMPARE(trace, QStringList{});
        QCOMPARE(f.state.model.get(), loaded);
        QCOMPARE(entries(f.state.ui.scatter_metric_box), names);
        QCOMPARE(shell::shown_text(f.state.ui.scatter_metric_box), names[3]);
        QCOMPARE(f.state.ui.filter_status->text(), status);
        // A refusal is told in a box. A cancelled load is the user's own wish and ends without a
        // word.
        QCOMPARE(f.boxes,
                 cancelled ? QStringList{} : QStringList{"error: Error: Invalid file selected"});
        QCOMPARE(f.stderr_text, QString());
    }

    void dropped_folders_and_workbooks_load() {
        fixture::temp_dir tmp;
        fs::create_directories(tmp.path() / "deeper");
        fixture::write_export(tmp.file("run.xlsx"));
        // The same name further down: the scan maps the name there, the drop means the top one.
        auto other = fixture::small_export_options();
        // A different width makes the two files with the same name different workbooks.
        other.width = 2;
        fixture::write_export(tmp.path() / "deeper" / "run.xlsx", other);
        std::ofstream(tmp.file("notes.txt")) << "x";
        session f(std::vector<vt::mem_sheet>{});

        // The caller takes ownership of the object returned.
        const auto mime_of = [](const fs::path& p) {
            auto* mime = new QMimeData;
            mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(p.string()))});
            return mime;
        };
        const auto drop = [&](const fs::path& p) {
            // The drag and drop events keep just a pointer to this data, so it has to live until
            // both have been sent.
            std::unique_ptr<QMimeData> mime(mime_of(p));
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(f.window.get(), &enter);
            // A window that declines the drag would never be sent the drop, so the helper stops
            // here and reports false.
            if (!enter.isAccepted()) return false;
            QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton,
                               Qt::NoModifier);
            f.run([&] { QApplication::sendEvent(f.window.get(), &dropped); });
            return true;
        };

        // A text file is turned away while it is still being dragged, and the list of found files
        // stays empty.
        QVERIFY(!drop(tmp.file("notes.txt")));
        QVERIFY(shell::found_names(f.state).isEmpty());

        QVERIFY(drop(tmp.path()));
        QCOMPARE(shell::found_names(f.state), (QStringList{"run.xlsx", "run.xlsx"}));
        // A dropped folder fills the file list as Load Folder would, but which workbook to open is
        // left to the user.
        QVERIFY(!f.state.model);

        QVERIFY(drop(tmp.file("run.xlsx")));
        QVERIFY(f.state.model);
        // Both entries read run.xlsx, so the name alone could not tell them apart; the full path
        // shows that the dropped file was opened.
        QCOMPARE(f.state.model->path(), tmp.file("run.xlsx"));
        // The list from the folder drop survives the drop of a workbook found in it.
        QCOMPARE(shell::found_names(f.state), (QStringList{"run.xlsx", "run.xlsx"}));
        QCOMPARE(f.state.ui.file_status->text(), QString("File: run.xlsx\n"));
        QCOMPARE(entries(f.state.ui.scatter_metric_box), entries(f.state.ui.grid_metric_box));
        QVERIFY(f.boxes.isEmpty());
    }

    // A dropped workbook whose name is not UTF-8 opens the very file, shown readably.
    void dropped_names_that_are_not_utf8() {
        fixture::temp_dir tmp;
        // The byte E9 is é in Latin-1, but on its own it is not valid UTF-8.
        const fs::path file = fixture::write_export(tmp.path() / "caf\xE9.xlsx");
        session f(std::vector<vt::mem_sheet>{});
        QMimeData mime;
        // The name travels as percent-encoded bytes, with %E9 for the odd one and the slashes
        // kept. Going through a QString first could replace the byte, and the URL would then name
        // a file that does not exist.
        mime.setUrls({QUrl::fromEncoded(
            "file://" + QByteArray::fromStdString(file.string()).toPercentEncoding("/"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(f.window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        f.run([&] { QApplication::sendEvent(f.window.get(), &dropped); });
        QVERIFY(f.state.model);
        // Compares the path itself and not the text shown, since the readable name below is no
        // longer the name on disk.
        QVERIFY(f.state.model->path() == file);
        QCOMPARE(shell::found_names(f.state), QStringList{"café.xlsx"});
        QCOMPARE(f.state.ui.file_status->text(), QString("File: café.xlsx\n"));
        // QTemporaryDir cannot name the file to remove it.
        fs::remove(file);
    }
};

// Supplies main(), which sets up the application object the widgets need and runs the test slots.
// The moc file is included below it because the class, with its Q_OBJECT, is declared in this
// source file and not in a header.
QTEST_MAIN(linked_views_test)
#include "linked_views_test.moc"
