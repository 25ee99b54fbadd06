// The Plot and Clear commands, the drawing modes and the normalisation commands, on a real figure.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/ui/main_window.h"
#include "curves/ui/commands.h"
#include "fcs/pixel_filter.h"
#include "fcs/views.h"
#include "figure/legend_placement.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"
#include "figure/ui/log_ticker.h"
#include "model/ui/loaded_model.h"
#include "model/ui/select_file.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "support/capture_output.h"
#include "support/memory_workbook.h"
#include "support/message_boxes.h"
#include "support/strict_csv.h"
#include "support/ui/main_window_fixture.h"
#include "workbook/ui/commands.h"

// The views every workbook offers, in their order: those not kept for the workbooks holding
// their sheets.
inline QStringList always_listed_views() {
    QStringList names;
    for (const velmora::fcs::view& v : velmora::fcs::views()) {
        if (!v.only_when_present) names << QString::fromUtf8(v.name);
    }
    return names;
}

namespace vt = velmora::test;
using velmora::figure::curve_entry;
using velmora::figure::curve_layer;
using velmora::figure::figure_window;

namespace {

// Lag axis 1e-6 .. 1e-2 (5 channels). Pixel (2, 1) is not valid. Channel 0 comes first in every
// row and is dropped by the readers.
std::vector<vt::mem_sheet> standard_sheets() {
    // Each row starts with 9 for the dropped channel 0, so a 9 in a drawn line means the drop
    // failed. Pixel (2, 1) holds a constant 5, higher than the other pixels, so it shows at once
    // in a maximum if it slips into a plot that should skip it. Tests below compare against these
    // numbers, above all those of pixel (1, 0).
    const std::vector<vt::pixel_curve> cf = {
        {0, 0, {9, 1.0, 0.8, 0.6, 0.4, 0.2}},  {1, 0, {9, 2.0, 1.5, 1.0, 0.5, 0.0}},
        {0, 1, {9, 3.0, 2.0, 1.0, 0.5, 0.25}}, {1, 1, {9, 0.2, 0.4, 0.6, 0.8, 1.0}},
        {2, 1, {9, 5.0, 5.0, 5.0, 5.0, 5.0}},
    };
    // The fit is the measured curve times 0.9, so the two sheets of one pixel can be told apart:
    // pixel (1, 0) peaks at 2 in CF and at 2 * 0.9 = 1.8 in the fit sheet.
    std::vector<vt::pixel_curve> fit = cf;
    for (auto& p : fit) {
        for (double& v : p.values) v *= 0.9;
    }
    // CF and ACF1 hold the same numbers, so a test can change the view without changing the values
    // it expects. The lag sheet starts with 0.0 for channel 0, which lines its columns up with the
    // curve rows.
    return {
        vt::settings_sheet(),
        vt::lag_time_sheet({0.0, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2}),
        vt::curve_sheet("CF", cf),
        vt::curve_sheet("CF - Fit Functions", fit),
        vt::curve_sheet("ACF1", cf),
        vt::curve_sheet("ACF1 - Fit Functions", fit),
        vt::fit_param_sheet(
            {{0, 0, {}}, {1, 0, {}}, {0, 1, {}}, {1, 1, {}}, {2, 1, {}, /*valid=*/false}}),
    };
}

void drop_sheet(std::vector<vt::mem_sheet>& sheets, const std::string& name) {
    // A name that matches no sheet removes nothing and raises no error, so a misspelt name shows
    // up only through the test that expected a failure.
    std::erase_if(sheets, [&](const vt::mem_sheet& s) { return s.name == name; });
}

// Returns a reference into the vector, so callers can replace or extend the sheet in place. It
// holds only until the vector itself grows or shrinks. A missing name throws, so a test cannot go
// on with an unchanged workbook by mistake.
vt::mem_sheet& sheet_named(std::vector<vt::mem_sheet>& sheets, const std::string& name) {
    for (auto& s : sheets) {
        if (s.name == name) return s;
    }
    throw std::logic_error("no sheet " + name);
}

// The real main window, not shown, over a workbook opened as Select File opens it; message boxes
// only record what they show.
struct fixture : vt::main_window_fixture {
    QString error;  // what the last command threw

    // Without arguments the fixture opens the standard workbook; tests that need other data change
    // a copy of the sheets first and pass it in.
    explicit fixture(const std::vector<vt::mem_sheet>& sheets = standard_sheets()) { open(sheets); }
    ~fixture() {
        // The window is deleted here while the state, a member of the base class, still exists.
        // The pointer held by current_fig turns null when the window is gone, so a window already
        // deleted is not deleted twice.
        if (state.current_fig && state.current_fig->data()) delete state.current_fig->data();
    }

    // Sets the view, the mode and the first corner. Left-out coordinates blank their fields, so no
    // pixel stays over from an earlier call. The second corner is not touched: Range tests fill x2
    // and y2 themselves.
    void choose(const QString& view, const QString& mode, const QString& x = QString(),
                const QString& y = QString()) {
        state.ui.sheet_box->setCurrentText(view);
        state.ui.mode_box->setCurrentText(mode);
        state.ui.x_entry->setText(x);
        state.ui.y_entry->setText(y);
    }

    // Runs a command as the main window would and returns its trace lines.
    QStringList run(void (*command)(velmora::shell::app_state&) = velmora::curves::plot) {
        // Cleared on each run, so error tells about the latest command only.
        error.clear();
        // The exception is caught inside the function handed to the base class, so the trace lines
        // written before a failure still come back to the caller. Tests rely on this to see how
        // far a failed Plot got.
        return main_window_fixture::run([&] {
            try {
                command(state);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        });
    }

    // Two states give null here: current_fig itself is empty when no figure was ever made, and its
    // data() is null once the recorded window has been deleted. Tests that must tell them apart
    // look at state.current_fig directly.
    figure_window* fig() const { return state.current_fig ? state.current_fig->data() : nullptr; }
    QCustomPlot* canvas() const { return fig() ? fig()->canvas() : nullptr; }
    // The pointers lead into the entries kept by the curve layer, in drawing order. Take them anew
    // after each command, since a Plot or Clear may change the entries behind them.
    std::vector<const curve_entry*> lines() const {
        std::vector<const curve_entry*> out;
        if (const curve_layer* layer = curve_layer::find(canvas())) {
            for (const curve_entry& e : layer->entries()) {
                // The filled bands of summary mode are left out, so indexes and sizes in the tests
                // count lines only, as the "Number of lines" trace does.
                if (!e.band) out.push_back(&e);
            }
        }
        return out;
    }
    QStringList labels() const {
        QStringList out;
        // An unlabelled line gives an empty string instead of being skipped, so the size of the
        // list is also the number of lines.
        for (const curve_entry* e : lines()) out << e->label;
        return out;
    }
    // Needs a figure: unlike lines(), it uses the canvas without asking whether there is one.
    int legend_items() const { return canvas()->legend->itemCount(); }
};

QString title_of(QCustomPlot* canvas) {
    // Looks for the first text element in the plot's layout. The result is empty both when there
    // is no such element and when its text is empty, so the two cases cannot be told apart here.
    QCPLayoutGrid* layout = canvas->plotLayout();
    for (int i = 0; i < layout->elementCount(); ++i) {
        if (auto* text = qobject_cast<QCPTextElement*>(layout->elementAt(i))) return text->text();
    }
    return {};
}

std::vector<double> head(const curve_entry* e) {
    // Takes only the first point_count() values, the points that count as drawn, so that a lag
    // window shows in the comparison.
    return std::vector<double>(e->y.begin(), e->y.begin() + e->point_count());
}

}  // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which give the rows for
// the slot of the same name. The tests build their own fixtures, so one does not depend on figures
// or settings left by another. A failed QVERIFY or QCOMPARE returns from the slot at once, so
// whatever must be restored has to be restored before the checks.
class plot_test : public QObject {
    Q_OBJECT

private slots:
    void guards_and_empty_view_end_plot_quietly() {
        fixture no_file;
        // Without a loaded model Plot warns in a box and stops before it traces anything or makes
        // a figure.
        no_file.state.model.reset();
        QVERIFY(no_file.run().isEmpty());
        QCOMPARE(no_file.boxes,
                 QStringList{"warning: Missing file: Load an Excel file to continue."});
        QVERIFY(!no_file.state.current_fig);

        fixture no_view;
        // Index -1 means that no view is selected. This case ends without a box, an error or a
        // figure.
        no_view.state.ui.sheet_box->setCurrentIndex(-1);
        QVERIFY(no_view.run().isEmpty());
        QVERIFY(no_view.boxes.isEmpty() && no_view.error.isEmpty());
        QVERIFY(!no_view.state.current_fig);
    }

    void single_mode_traces_labels_and_reuse() {
        fixture f;
        // The blanks around the 1 are deliberate: the coordinate must still be read as pixel x =
        // 1.
        f.choose("CF + Fit Functions", "Single", " 1 ", "0");
        // The order of the traces is part of the check: the figure line, then three lines for each
        // sheet of the view, then the count, the size and the closing True. Min/Max is 0 2 for the
        // measured curve and 0 1.8 for the fit, which is 0.9 times as high.
        QCOMPARE(f.run(),
                 (QStringList{"NEW FIGURE", "Found curve: (1, 0)", "Normalize: False",
                              "Min/Max: 0 2", "Found curve: (1, 0)", "Normalize: False",
                              "Min/Max: 0 1.8", "Number of lines: 2", "Figure(640x480)", "True"}));
        QVERIFY(f.error.isEmpty());
        // y before x, and the measured and the fitted line share the label.
        QCOMPARE(f.labels(), (QStringList{"run1.xlsx (0,1)", "run1.xlsx (0,1)"}));
        // The measured line comes first and the fit second, so indexes 0 and 1 stand for the red
        // and the blue line.
        QCOMPARE(f.lines()[0]->color, QColor("#ff0000"));
        QCOMPARE(f.lines()[1]->color, QColor("#0000ff"));
        QCOMPARE(f.lines()[0]->width, 1.5);
        // Five values, without the leading 9 of channel 0.
        QCOMPARE(head(f.lines()[0]), (std::vector<double>{2.0, 1.5, 1.0, 0.5, 0.0}));
        QVERIFY(f.fig()->isVisible());

        // Kept to show that later plots use the very same window and not a new one that looks
        // alike.
        figure_window* first = f.fig();
        // The label follows the file list's shown name even without Select File.
        f.state.ui.file_box->addItem(QStringLiteral("other.xlsx"));
        f.state.ui.file_box->setCurrentIndex(1);
        // Plot on top is on in a fresh window, so the two new lines join the two already drawn: 2
        // + 2 = 4.
        const QStringList overlaid = f.run();
        QCOMPARE(overlaid.first(), QStringLiteral("REUSING FIGURE"));
        QVERIFY(overlaid.contains("Number of lines: 4"));
        QCOMPARE(f.fig(), first);
        QCOMPARE(f.labels().last(), QStringLiteral("other.xlsx (0,1)"));

        // With plot on top off, the old lines go but the window stays: the count is 2, not 6, and
        // the figure pointer is unchanged.
        f.state.ui.plot_on_top_var->setChecked(false);
        QVERIFY(f.run().contains("Number of lines: 2"));
        QCOMPARE(f.fig(), first);
    }

    void single_mode_label_keeps_the_shown_name_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain name") << "run1.xlsx"
                                    << "run1.xlsx (0,1)";
        // A label built by QString::arg() with the file name put in first would replace the %1 and
        // %2 inside the name by the coordinates. The row demands that the name come through
        // unchanged.
        QTest::newRow("percent markers in the name") << "50%2 %1 run.xlsx"
                                                     << "50%2 %1 run.xlsx (0,1)";
    }
    void single_mode_label_keeps_the_shown_name() {
        QFETCH(QString, file);
        QFETCH(QString, label);
        fixture f;
        // Changes only the name shown in the file list. The workbook was opened before, so the
        // label must come from the box at the time of the Plot.
        f.state.ui.file_box->setItemText(0, file);
        f.choose("CF", "Single", "1", "0");
        f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QCOMPARE(f.labels(), QStringList{label});
    }

    // Single mode that draws nothing still formats the figure and traces as ever; the red line
    // says why, once per reason.
    void single_mode_that_draws_nothing_says_why_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<QString>("said");  // empty: the line stays hidden
        QTest::newRow("drawn") << "CF"
                               << "1"
                               << "0"
                               << "";
        QTest::newRow("X1 empty") << "CF"
                                  << ""
                                  << "0"
                                  << "Plot drew nothing: X1 is empty";
        // Both fields are wrong and the view has two sheets, yet one message is expected: it names
        // each bad field once and does not repeat itself for the second sheet.
        QTest::newRow("not whole numbers, both sheets of the view")
            << "CF + Fit Functions"
            << "a"
            << "1.5"
            << "Plot drew nothing: X1 \"a\" is not a whole number; Y1 \"1.5\" is not a whole "
               "number";
        // x = 40 lies outside the grid while y = 2 is just one past its end. The limits in the
        // message come from the pixels of standard_sheets(), x 0 to 2 and y 0 to 1, with the
        // invalid pixel (2, 1) counted in.
        QTest::newRow("out of the grid")
            << "CF"
            << "40"
            << "2"
            << "Plot drew nothing: pixel (40, 2) is not in sheet CF, whose pixels run over x 0 to "
               "2, y 0 to 1";
        QTest::newRow("out of the grid of both sheets of the view")
            << "CF + Fit Functions"
            << "-1"
            << "0"
            << "Plot drew nothing: pixel (-1, 0) is not in sheets CF and CF - Fit Functions, "
               "whose pixels run over x 0 to 2, y 0 to 1";
        // Pixel (2, 1) is present in sheet CF, so the reason given must be its fit, not its place
        // in the grid.
        QTest::newRow("no valid fit")
            << "CF"
            << "2"
            << "1"
            << "Plot drew nothing: pixel (2, 1) has no valid fit (status not 1)";
    }
    void single_mode_that_draws_nothing_says_why() {
        QFETCH(QString, view);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(QString, said);
        fixture f;
        f.choose(view, "Single", x, y);
        const QStringList trace = f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QVERIFY(trace.contains("True"));  // finished as ever
        QCOMPARE(title_of(f.canvas()), view);
        QLabel* line = f.state.ui.command_status;
        QCOMPARE(line->isHidden(), said.isEmpty());
        if (!said.isEmpty()) QCOMPARE(line->text(), said);
        // The line of text and the drawing exclude each other: a reason is given exactly when no
        // line was drawn.
        QCOMPARE(f.lines().empty(), !said.isEmpty());
    }

    // A window that holds no lag time draws lines without points, as ever, and says so.
    void an_empty_lag_window_says_so() {
        fixture f;
        f.choose("CF + Fit Functions", "Single", "1", "0");
        f.state.ui.lag_limit_var->setChecked(true);
        // The lower limit is larger than the upper one, so no lag time can satisfy both. The two
        // lines are still made and counted, which is why the trace says 2.
        f.state.ui.lag_from_entry->setText("1e-3");
        f.state.ui.lag_to_entry->setText("1e-5");
        QVERIFY(f.run().contains("Number of lines: 2"));
        QCOMPARE(
            f.state.ui.command_status->text(),
            QStringLiteral("Plot drew nothing: the curve of pixel (1, 0) in sheets CF and CF - "
                           "Fit Functions has no point in the lag window"));
    }

    // A lag limit typed with a decimal comma on a desktop that writes one is not used, as any
    // text that is not a number, and Plot says to write it with a point.
    void a_decimal_comma_limit_says_to_use_a_point() {
        // Copies the default locale as it was. The default belongs to the whole process, so it has
        // to be put back for the tests that follow.
        const QLocale before;
        for (const bool comma : {true, false}) {
            QLocale::setDefault(comma ? QLocale(QLocale::German, QLocale::Germany) : QLocale::c());
            // Built after the locale is set, so the main window and its fields are made under it,
            // as they would be on such a desktop.
            fixture f;
            f.choose("CF", "Single", "1", "0");
            f.state.ui.lag_limit_var->setChecked(true);
            f.state.ui.lag_from_entry->setText("0,00001");
            f.run();
            // Restored before the first check, because a failing check leaves the function at once
            // and would carry the German locale into later tests.
            QLocale::setDefault(before);
            QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
            // All five points are drawn. Had the text been read as 1e-5, the point at 1e-6 would
            // be cut and four would remain.
            QCOMPARE(f.lines().front()->point_count(), std::size_t{5});  // no limit used
            QLabel* line = f.state.ui.command_status;
            // The hint depends on the locale: where numbers are written with a point, the same
            // text is ignored without a word.
            QCOMPARE(line->isHidden(), !comma);
            if (comma) {
                QCOMPARE(line->text(), QStringLiteral("Plot: tau from \"0,00001\" is not a number: "
                                                      "write it with a point, 0.00001"));
            }
        }
    }

    void closed_window_gives_a_new_figure() {
        fixture f;
        f.choose("CF", "Single", "0", "0");
        f.run();
        // A QPointer turns null when the window is deleted, so the test can hold on to a window
        // whose end it does not control.
        QPointer<figure_window> first = f.fig();
        first->close();
        // Closed but not yet deleted counts as closed already.
        QCOMPARE(f.run().first(), QStringLiteral("NEW FIGURE"));
        QVERIFY(f.fig() != first.data());
        // The new figure starts empty: the line of the closed one is not carried over.
        QCOMPARE(f.lines().size(), std::size_t{1});

        f.fig()->close();
        // No event loop runs in the test, so a deletion that was put off happens only when its
        // event is sent by hand. After this the window is really gone, not just closed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The record of the figure remains but points to nothing. Clear and Plot must cope with
        // this state as well as with an empty record.
        QVERIFY(f.state.current_fig && f.state.current_fig->isNull());
        // Clear finds the recorded figure gone and does nothing.
        QVERIFY(f.run(velmora::curves::clear_plot).isEmpty());
        QVERIFY(f.error.isEmpty());
        QCOMPARE(f.run().first(), QStringLiteral("NEW FIGURE"));
        QVERIFY(f.fig());
    }

    void lag_window_cuts_what_is_drawn_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<std::vector<double>>("x");
        QTest::addColumn<std::vector<double>>("y");
        // The lag axis and the curve of pixel (1, 0) with nothing cut, expected wherever no limit
        // applies.
        const std::vector<double> all_x{1e-6, 1e-5, 1e-4, 1e-3, 1e-2};
        const std::vector<double> all_y{2.0, 1.5, 1.0, 0.5, 0.0};
        // Both limits are inclusive: the points at 1e-5 and at 1e-4 stay, with their values 1.5
        // and 1.0.
        QTest::newRow("both limits")
            << true << "1e-5"
            << "1e-4" << std::vector<double>{1e-5, 1e-4} << std::vector<double>{1.5, 1.0};
        // A blank in the lower field counts as no limit, so the curve starts at its first lag
        // time.
        QTest::newRow("upper only")
            << true << " "
            << "1e-5" << std::vector<double>{1e-6, 1e-5} << std::vector<double>{2.0, 1.5};
        // Neither text is taken as a number, the hexadecimal form included, so both ends stay
        // open.
        QTest::newRow("text is no limit") << true << "abc"
                                          << "0x10" << all_x << all_y;
        QTest::newRow("unchecked ignores fields") << false << "1e-5"
                                                  << "1e-4" << all_x << all_y;
        QTest::newRow("upper below lower")
            << true << "1e-3"
            << "1e-5" << std::vector<double>{} << std::vector<double>{};
    }
    void lag_window_cuts_what_is_drawn() {
        QFETCH(bool, enabled);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(std::vector<double>, x);
        QFETCH(std::vector<double>, y);
        fixture f;
        f.choose("CF", "Single", "1", "0");
        f.state.ui.lag_limit_var->setChecked(enabled);
        f.state.ui.lag_from_entry->setText(from);
        f.state.ui.lag_to_entry->setText(to);
        const QStringList traces = f.run();
        // Min/Max is taken before the window; an empty window still draws a counted line.
        QVERIFY(traces.contains("Min/Max: 0 2"));
        QVERIFY(traces.contains("Number of lines: 1"));
        // lines() returns a temporary vector, but the entry it points to belongs to the curve
        // layer and stays valid until the next command.
        const curve_entry* line = f.lines().at(0);
        QCOMPARE(std::vector<double>(line->x->begin(), line->x->begin() + line->point_count()), x);
        QCOMPARE(head(line), y);
    }

    void range_mode_selects_and_labels_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QStringList>("corners");
        QTest::addColumn<bool>("same_colours");
        QTest::addColumn<QStringList>("labels");
        // The corners are given as x1, y1, x2, y2, here from (2, 1) back to (0, 0). Five pixels
        // lie in the rectangle and (2, 1) is invalid, which leaves four lines. Only the first
        // carries the label, so the legend gets one item and not four.
        QTest::newRow("corners in either order, invalid pixel skipped")
            << "CF" << QStringList{"2", "1", "0", "0"} << false << QStringList{"CF", "", "", ""};
        // The empty entry is x2. It is not replaced by x1 or by the edge of the grid; the Plot
        // draws nothing and still finishes without an error.
        QTest::newRow("one corner entry empty draws nothing")
            << "CF" << QStringList{"0", "0", "", "1"} << false << QStringList{};
        QTest::newRow("only an invalid pixel")
            << "CF" << QStringList{"2", "1", "2", "1"} << false << QStringList{};
        // The measured line is labelled CF although its sheet is ACF1: the label tells measured
        // from fit, not one sheet from another.
        QTest::newRow("first line of each sheet labelled by colour")
            << "ACF1 + Fit Functions" << QStringList{"0", "0", "0", "0"} << false
            << QStringList{"CF", "Fit Functions"};
        // The label is chosen by comparing colours, so when the fit has the colour of the measured
        // curve its line is called CF too.
        QTest::newRow("equal colours label the fit CF too")
            << "CF + Fit Functions" << QStringList{"0", "0", "0", "0"} << true
            << QStringList{"CF", "CF"};
        // The typed number does not fit into 64 bits. It must still work as a very large corner,
        // so the four valid pixels are drawn.
        QTest::newRow("corner beyond 64 bits takes every pixel up to it")
            << "CF" << QStringList{"0", "0", "99999999999999999999", "99999999999999999999"}
            << false << QStringList{"CF", "", "", ""};
        // The mirror case: the low corner is below the 64-bit range and the high one is (1, 0),
        // which leaves pixels (0, 0) and (1, 0).
        QTest::newRow("negative corner beyond 64 bits")
            << "CF" << QStringList{"-99999999999999999999", "-99999999999999999999", "1", "0"}
            << false << QStringList{"CF", ""};
    }

    // Labels beyond 64 bits are no pixels: held at the largest number, two of them were drawn as
    // one. A corner typed beyond 64 bits still takes every pixel up to it.
    void range_takes_no_labels_beyond_64_bits() {
        std::vector<vt::mem_sheet> sheets = standard_sheets();
        // The two labels differ only in the last digit of x, and both are out of range. Held at
        // the largest number they would become one and the same pixel.
        for (const char* huge : {"(99999999999999999999, -99999999999999999999)",
                                 "(99999999999999999998, -99999999999999999999)"}) {
            sheet_named(sheets, "CF").rows.push_back({huge, 9.0, 1.0, 2.0, 3.0, 4.0, 5.0});
            // Each label also gets a row among the fit parameters, so a missing row there cannot
            // be what keeps the pixels out.
            vt::mem_row params(15, vt::mem_cell(0.0));
            params[0] = huge;
            params[14] = 1.0;
            sheet_named(sheets, "CF - Fit Parameters").rows.push_back(params);
        }
        fixture f(sheets);
        // The rectangle runs from x = 5 upwards and from y = -5 downwards. No pixel of the
        // standard sheets lies in it, so a line drawn here could only come from the two huge
        // labels.
        f.choose("CF", "Range", "5", "-99999999999999999999");
        f.state.ui.x2_entry->setText("99999999999999999999");
        f.state.ui.y2_entry->setText("-5");
        const QStringList lines = f.run();
        QVERIFY2(!lines.contains("Number of lines: 1"), qPrintable(lines.join("; ")));
        QVERIFY(f.lines().empty());
    }
    void range_mode_selects_and_labels() {
        QFETCH(QString, view);
        QFETCH(QStringList, corners);
        QFETCH(bool, same_colours);
        QFETCH(QStringList, labels);
        fixture f;
        f.choose(view, "Range", corners[0], corners[1]);
        f.state.ui.x2_entry->setText(corners[2]);
        f.state.ui.y2_entry->setText(corners[3]);
        // Has to happen before the Plot, since the labels are settled while the lines are drawn.
        if (same_colours) f.state.fit_color = f.state.cf_color;
        const QStringList traces = f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        // labels has one string for each line, empty ones included, so its size is the expected
        // line count.
        QVERIFY(traces.contains(QStringLiteral("Number of lines: %1").arg(labels.size())));
        QCOMPARE(f.labels(), labels);
    }

    void exported_data_holds_every_line_in_a_block_per_lag_axis() {
        fixture f;
        f.choose("CF + Fit Functions", "Single", "1", "0");
        f.run();
        // Laid over it: every valid pixel of CF, cut to a narrower lag window.
        f.choose("CF", "All");
        // The window is set between the two plots, so the line already drawn keeps its five points
        // while the new ones get three. The export then has two different lag axes to write.
        f.state.ui.lag_limit_var->setChecked(true);
        f.state.ui.lag_from_entry->setText("1e-5");
        f.state.ui.lag_to_entry->setText("1e-3");
        f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));

        QTemporaryDir dir;
        // Stands in for the file dialog. The name has no extension and no format is chosen, yet
        // lines.csv is expected, so the export adds the extension itself.
        f.fig()->choose_data_file = [&](QWidget*, const QString&) {
            return velmora::figure::save_choice{dir.filePath("lines"), QString()};
        };
        f.fig()->export_action()->trigger();
        // Export problems are shown in message boxes, so an empty list is the sign of success. It
        // is checked before the file is opened, to show the reason when one was given.
        QVERIFY2(f.boxes.isEmpty(), qPrintable(f.boxes.join('\n')));
        QFile file(dir.filePath("lines.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const vt::records rows = vt::read_csv_strictly(file.readAll().toStdString());
        // Every line under its sheet and pixel, as (x, y): the measured and the fitted curve of
        // Single mode apart, though their legend labels are alike.
        const vt::records expected{
            {"tau [s]", "run1.xlsx: CF (1, 0)", "run1.xlsx: CF - Fit Functions (1, 0)", "tau [s]",
             "run1.xlsx: CF (0, 0)", "run1.xlsx: CF (1, 0)", "run1.xlsx: CF (0, 1)",
             "run1.xlsx: CF (1, 1)"},
            {"1e-06", "2", "1.8", "1e-05", "0.8", "1.5", "2", "0.4"},
            {"1e-05", "1.5", "1.35", "1e-04", "0.6", "1", "1", "0.6"},
            {"1e-04", "1", "0.9", "0.001", "0.4", "0.5", "0.5", "0.8"},
            {"0.001", "0.5", "0.45", "", "", "", "", ""},
            {"0.01", "0", "0", "", "", "", "", ""},
        };
        // The first block has five rows and the second three, so the last two rows are filled up
        // with empty cells. The second block starts at 1e-05, hence 0.8 for pixel (0, 0) and not
        // its first value 1.
        QCOMPARE(rows, expected);
    }

    // An empty figure has nothing to export and says so; no file is written.
    void exporting_an_empty_figure_says_so() {
        fixture f;
        f.choose("CF", "Single", "0", "0");
        f.run();
        // Clear empties the figure but leaves the window and its export action in place, which is
        // the state under test.
        f.run(velmora::curves::clear_plot);
        QTemporaryDir dir;
        // Shows that the empty figure is noticed before the user is asked for a file name, not
        // after.
        bool asked = false;
        f.fig()->choose_data_file = [&](QWidget*, const QString&) {
            asked = true;
            return velmora::figure::save_choice{dir.filePath("lines"), QString()};
        };
        f.fig()->export_action()->trigger();
        QVERIFY(!asked);
        QCOMPARE(f.boxes, QStringList{"error: Export Data: The figure holds nothing to export."});
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // Too many lines for a spreadsheet's columns: the long form holds one line per value, with
    // the sheet and the pixel's labels.
    void exported_data_in_the_long_form() {
        fixture f;
        // Pixels (0, 0) and (1, 0) in two sheets make four lines, enough to see the order of the
        // rows in the long form.
        f.choose("CF + Fit Functions", "Range", "0", "0");
        f.state.ui.x2_entry->setText("1");
        f.state.ui.y2_entry->setText("0");
        f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QTemporaryDir dir;
        const QStringList formats = [&] {
            QStringList out;
            for (const auto& format : f.fig()->data_formats()) out << format.filter;
            return out;
        }();
        QCOMPARE(formats.size(), 2);
        f.fig()->choose_data_file = [&](QWidget*, const QString&) {
            // The name typed with the extension both formats share: the chosen one wins.
            return velmora::figure::save_choice{dir.filePath("long.csv"), formats[1]};
        };
        f.fig()->export_action()->trigger();
        QVERIFY2(f.boxes.isEmpty(), qPrintable(f.boxes.join('\n')));
        QFile file(dir.filePath("long.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const vt::records rows = vt::read_csv_strictly(file.readAll().toStdString());
        // One header row and then 4 lines of 5 points each: 21 rows.
        QCOMPARE(rows.size(), std::size_t(1 + 4 * 5));
        QCOMPARE(rows[0],
                 (std::vector<std::string>{"workbook", "sheet", "x", "y", "tau [s]", "value"}));
        QCOMPARE(rows[1], (std::vector<std::string>{"run1.xlsx", "CF", "0", "0", "1e-06", "1"}));
        // Row 0 is the header and rows 1 to 5 are the first line, so row 6 opens the second: the
        // lines follow one another whole and are not mixed by lag time. Row 20 is the last point
        // of the fourth.
        QCOMPARE(rows[6], (std::vector<std::string>{"run1.xlsx", "CF", "1", "0", "1e-06", "2"}));
        QCOMPARE(rows[20], (std::vector<std::string>{"run1.xlsx", "CF - Fit Functions", "1", "0",
                                                     "0.01", "0"}));
    }

    // Plot on top with a second workbook: the same sheet and pixel of two workbooks head two
    // columns, each naming its workbook, in both forms; a workbook name a spreadsheet would run
    // as a formula is written as text.
    void exported_data_names_the_workbook_of_each_line() {
        fixture f;
        f.choose("CF", "Single", "0", "0");
        f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        f.state.ui.plot_on_top_var->setChecked(true);
        // Opens a second workbook in the same main window with the same sheets and pixels, so the
        // workbook name is all that tells the two lines apart.
        f.open(standard_sheets(), "=run2.xlsx");
        f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QCOMPARE(f.lines().size(), std::size_t(2));

        QTemporaryDir dir;
        const auto formats = f.fig()->data_formats();
        QCOMPARE(formats.size(), std::size_t(2));
        const auto exported = [&](int format, const QString& name) {
            // This function refers to the arguments of the current call, so it is set anew for
            // each export and must not be used after exported() returns.
            f.fig()->choose_data_file = [&](QWidget*, const QString&) {
                return velmora::figure::save_choice{dir.filePath(name), formats[format].filter};
            };
            f.fig()->export_action()->trigger();
            QFile file(dir.filePath(name));
            // An unreadable file gives an empty table. The callers check the size before they
            // index into it, so such a case fails cleanly instead of reading past the end.
            if (!file.open(QIODevice::ReadOnly)) return vt::records{};
            return vt::read_csv_strictly(file.readAll().toStdString());
        };
        const vt::records wide = exported(0, "wide.csv");
        QVERIFY2(f.boxes.isEmpty(), qPrintable(f.boxes.join('\n')));
        QVERIFY(!wide.empty());
        // The apostrophe in front of the equals sign makes a spreadsheet take the cell as text. In
        // the wide form the heading starts with the workbook name, so it is the heading that needs
        // it; in the long form it is the workbook column.
        QCOMPARE(wide[0], (std::vector<std::string>{"tau [s]", "run1.xlsx: CF (0, 0)",
                                                    "'=run2.xlsx: CF (0, 0)"}));
        const vt::records lines = exported(1, "long.csv");
        QCOMPARE(lines.size(), std::size_t(1 + 2 * 5));
        QCOMPARE(lines[0],
                 (std::vector<std::string>{"workbook", "sheet", "x", "y", "tau [s]", "value"}));
        QCOMPARE(lines[1], (std::vector<std::string>{"run1.xlsx", "CF", "0", "0", "1e-06", "1"}));
        QCOMPARE(lines[6], (std::vector<std::string>{"'=run2.xlsx", "CF", "0", "0", "1e-06", "1"}));
    }

    // Plot again of what was drawn before reads nothing of the workbook: the lag axis, the fit
    // table, the valid pixels, the filter and every curve sheet are kept with it.
    void plot_again_reads_nothing_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("mode");
        QTest::newRow("Single") << "CF + Fit Functions"
                                << "Single";
        QTest::newRow("Range") << "CF + Fit Functions"
                               << "Range";
        QTest::newRow("All") << "ACF1 + Fit Functions"
                             << "All";
        QTest::newRow("All (Summary)") << "CF"
                                       << "All (Summary)";
        QTest::newRow("fit report") << "CF + Fit + Residuals"
                                    << "Single";
    }
    void plot_again_reads_nothing() {
        QFETCH(QString, view);
        QFETCH(QString, mode);
        auto sheets = standard_sheets();
        // These two sheets are not among the standard ones. They are added for pixel (1, 0), the
        // one the fit report row plots, so that there is something to read from them.
        sheets.push_back(vt::curve_sheet("CF - Standard Deviation", {{1, 0, {9, 0.1, 0.1, 0.1}}}));
        sheets.push_back(vt::curve_sheet("CF - Residuals", {{1, 0, {9, 0.1, -0.1, 0.1}}}));
        fixture f(sheets);
        f.choose(view, mode, "1", "0");
        // Together with x = 1, y = 0 this spans the corners (1, 0) and (0, 1), so the Range row
        // covers the four valid pixels. The other modes are run with the same fields filled.
        f.state.ui.x2_entry->setText("0");
        f.state.ui.y2_entry->setText("1");
        f.state.filter = std::make_shared<const velmora::fcs::pixel_filter>(
            velmora::fcs::pixel_filter{true, {{"N", std::nullopt, 1.0}}});
        f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        const velmora::model::export_model& m = velmora::model::model_of(f.state);
        const std::size_t reads = m.sheet_reads();
        // Makes sure the counter works at all; if it stayed at 0, the comparisons below would pass
        // without proving anything.
        QVERIFY(reads > 0);
        // Both ways of plotting again are covered: with the old lines removed first and with new
        // ones laid over them.
        for (bool overlay : {false, true}) {
            f.state.ui.plot_on_top_var->setChecked(overlay);
            const QStringList again = f.run();
            QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
            QVERIFY(again.join('|').contains("REUSING FIGURE"));
            QCOMPARE(m.sheet_reads(), reads);
        }
        // The counter belongs to one model object. Had the model been replaced on the way, m would
        // no longer be the one in use and its unchanged count would mean nothing.
        QCOMPARE(&velmora::model::model_of(f.state), &m);
    }

    void all_mode_draws_valid_pixels_translucent_and_unlabelled() {
        fixture f;
        f.choose("CF", "All");
        // Five pixels are in the sheet and (2, 1) is invalid, so four are drawn.
        QVERIFY(f.run().contains("Number of lines: 4"));
        for (const curve_entry* e : f.lines()) {
            QVERIFY(e->label.isEmpty());
            // QColor keeps the alpha value as an integer, so 0.6 does not come back exactly.
            // Rounding to tenths avoids comparing floating-point numbers for equality.
            QCOMPARE(qRound(e->color.alphaF() * 10), 6);
        }
        // The legend is there, framed and empty.
        QVERIFY(f.canvas()->legend->visible());
        QCOMPARE(f.legend_items(), 0);
    }

    void summary_mode_draws_band_and_three_labelled_lines() {
        fixture f;
        f.choose("CF + Fit Functions", "All (Summary)");
        // Median, minimum and maximum for each of the two sheets make six; the bands are not
        // counted.
        QVERIFY(f.run().contains("Number of lines: 6"));
        QCOMPARE(f.labels(), (QStringList{"CF Median", "CF Min", "CF Max", "Fit Functions Median",
                                          "Fit Functions Min", "Fit Functions Max"}));
        const auto& entries = curve_layer::find(f.canvas())->entries();
        // The entries of a sheet are the band and then its three lines, so the second band is at
        // index 4. Putting the band first also keeps it beneath its lines.
        QVERIFY(entries[0].band && entries[4].band);
        QCOMPARE(qRound(entries[0].color.alphaF() * 10), 2);
        // Every pixel counts here, the invalid one too: first channel 1, 2, 3, 0.2, 5.
        const auto lines = f.lines();
        // The sorted values are 0.2, 1, 2, 3, 5, so the median is 2. Without the invalid pixel the
        // median would be 1.5 and the maximum 3, so these numbers prove that it is counted.
        QCOMPARE(lines[0]->y.front(), 2.0);
        QCOMPARE(lines[1]->y.front(), 0.2);
        QCOMPARE(lines[2]->y.front(), 5.0);
        QCOMPARE(lines[0]->style, Qt::SolidLine);
        QCOMPARE(lines[1]->style, Qt::DashLine);
        QCOMPARE(lines[2]->style, Qt::DashLine);
        QCOMPARE(f.legend_items(), 6);
    }

    void summary_mode_reads_n_points_itself_data() {
        QTest::addColumn<QString>("n_points");
        QTest::addColumn<double>("first");  // NaN: the Plot ends with an error
        // NaN marks the rows that must fail. It is unequal even to itself, so the test asks
        // std::isnan() and does not compare.
        const double fails = std::numeric_limits<double>::quiet_NaN();
        // The curve 4, 3, 2, 1, 1 with one tail point: base 1.
        QTest::newRow("empty gives 3") << "" << 1.5;
        QTest::newRow("blanks around a number") << " 3 " << 1.5;
        QTest::newRow("zero is raised to 1") << "0" << 1.0;
        QTest::newRow("negative is raised to 1") << "-4" << 1.0;
        // Blanks are not the same as an empty field: empty falls back to 3, blanks alone are an
        // error.
        QTest::newRow("blanks only fail") << "   " << fails;
        QTest::newRow("text fails") << "abc" << fails;
        QTest::newRow("decimal fails") << "3.0" << fails;
    }
    void summary_mode_reads_n_points_itself() {
        QFETCH(QString, n_points);
        QFETCH(double, first);
        auto sheets = standard_sheets();
        sheet_named(sheets, "CF") =
            vt::curve_sheet("CF", {{0, 0, {9, 4, 3, 2, 1, 1}}, {1, 0, {9, 4, 3, 2, 1, 1}}});
        fixture f(sheets);
        f.choose("CF", "All (Summary)");
        f.state.normalize_mode = true;
        f.state.ui.norm_points_entry->setText(n_points);
        // One tail point makes the base the last value of the curve, 1, so that N Points is the
        // only setting that varies between the rows.
        f.state.ui.anorm_points_entry->setText(QStringLiteral("1"));
        const QStringList traces = f.run();
        if (std::isnan(first)) {
            // The message has to name the field, since the user sees no other hint at which entry
            // was wrong. No line is drawn before the failure.
            QVERIFY(f.error.contains("N Points"));
            QVERIFY(f.lines().empty());
            return;
        }
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        const auto lines = f.lines();
        QCOMPARE(lines.size(), std::size_t{3});
        // Two identical curves: a band of no height.
        QCOMPARE(lines[0]->y.front(), first);
        QCOMPARE(lines[1]->y, lines[2]->y);
        // The last value equals the base, so it ends at (1 - 1) / 2 = 0 when N Points is 3, and at
        // 0 for the other accepted entries too.
        QCOMPARE(lines[0]->y.back(), 0.0);
    }

    void failures_keep_what_was_drawn_data() {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("message");  // part of the error
        QTest::addColumn<bool>("figure");      // a figure was made before the failure
        QTest::addColumn<int>("lines");
        // The lag axis is needed before a figure is made, so this failure leaves no window behind.
        // The other rows fail later and do leave one.
        QTest::newRow("no lag sheet") << "Lag Time"
                                      << "CF"
                                      << "Lag Time" << false << 0;
        QTest::newRow("no fit parameters") << "CF - Fit Parameters"
                                           << "CF"
                                           << "CF - Fit Parameters" << true << 0;
        // The measured sheet is drawn before the fit sheet is looked for, so its line is already
        // there and stays.
        QTest::newRow("no fit sheet keeps the measured line") << "CF - Fit Functions"
                                                              << "CF + Fit Functions"
                                                              << "CF - Fit Functions" << true << 1;
        QTest::newRow("text among the values names its cell") << "text value"
                                                              << "CF"
                                                              << "D2" << true << 0;
    }
    void failures_keep_what_was_drawn() {
        QFETCH(QString, breakage);
        QFETCH(QString, view);
        QFETCH(QString, message);
        QFETCH(bool, figure);
        QFETCH(int, lines);
        auto sheets = standard_sheets();
        if (breakage == "text value") {
            // Row index 1 and column index 3 are cell D2 in spreadsheet terms, the one the message
            // must name. The row belongs to pixel (1, 0), the one plotted below.
            sheet_named(sheets, "CF").rows[1][3] = vt::mc::text("abc");
        } else {
            drop_sheet(sheets, breakage.toStdString());
        }
        fixture f(sheets);
        f.choose(view, "Single", "1", "0");
        const QStringList traces = f.run();
        QVERIFY2(f.error.contains(message), qPrintable(f.error));
        // Asks whether a figure was recorded at all, which tells how far the Plot got before it
        // failed.
        QCOMPARE(bool(f.state.current_fig), figure);
        QCOMPARE(int(f.lines().size()), lines);
        // Formatting and the closing traces do not run after a failure.
        QVERIFY(!traces.join('|').contains("Number of lines"));
    }

    // A Plot that fails after clearing the figure keeps what it did, and the window shows that:
    // what is on screen is what a fresh redraw of the figure gives, not the earlier picture.
    void a_failed_plot_shows_what_the_figure_holds_data() {
        QTest::addColumn<QString>("breakage");
        QTest::newRow("no fit parameters") << "CF - Fit Parameters";
        QTest::newRow("no fit sheet after the measured line") << "CF - Fit Functions";
        QTest::newRow("text among the values") << "text value";
    }
    void a_failed_plot_shows_what_the_figure_holds() {
        QFETCH(QString, breakage);
        fixture f;
        // With plot on top off, the second Plot clears the first picture before it fails. Only
        // then can the screen and the content of the figure drift apart.
        f.state.ui.plot_on_top_var->setChecked(false);
        f.choose("CF + Fit Functions", "Single", "0", "0");
        f.run();
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        auto sheets = standard_sheets();
        if (breakage == "text value") {
            sheet_named(sheets, "CF").rows[1][3] = vt::mc::text("abc");
        } else {
            drop_sheet(sheets, breakage.toStdString());
        }
        // Opened into the same main window, so the figure of the first workbook is still there for
        // the failing Plot to reuse.
        f.open(sheets, "run2.xlsx");
        f.choose("CF + Fit Functions", "Single", "1", "0");
        f.run();
        QVERIFY(!f.error.isEmpty());
        QCustomPlot* canvas = f.canvas();
        // Grabbing paints what the last replot left in the buffers and does not replot by itself.
        // Taken before replot() below, the image is therefore what the user sees after the
        // failure.
        const QImage shown = canvas->grab().toImage();
        canvas->replot();
        // Compared pixel by pixel: a picture left from before the failure would differ from the
        // fresh one.
        QVERIFY(shown == canvas->grab().toImage());
    }

    void empty_single_curve_reports_then_fails() {
        auto sheets = standard_sheets();
        // The row has a value for channel 0 only. Once that is dropped, the curve has no points
        // left.
        sheet_named(sheets, "CF").rows.push_back({"(5, 5)", 9.0});
        // Without valid fit parameters the pixel would be passed over as having no valid fit, and
        // the empty curve would not be reached.
        sheet_named(sheets, "CF - Fit Parameters")
            .rows.push_back(vt::fit_param_sheet({{5, 5, {}}}).rows.back());
        fixture f(sheets);
        f.choose("CF", "Single", "5", "5");
        const QStringList traces = f.run();
        // The trace stops before Min/Max, since an empty curve has neither.
        QCOMPARE(traces, (QStringList{"NEW FIGURE", "Found curve: (5, 5)", "Normalize: False"}));
        QVERIFY(f.error.contains("empty"));
    }

    void legend_lists_labelled_lines_where_it_covers_least() {
        // Forty lag channels: a decaying curve leaves the upper right free; a rising one fills
        // it, as far in as the legend's box reaches.
        std::vector<double> lags{0.0};
        // The leading 9 is for channel 0 again, matched by the 0.0 that opens the lag axis.
        std::vector<double> falling{9}, rising{9};
        for (int i = 0; i < 40; ++i) {
            // Ten channels per decade, from 1e-6 at i = 0 to about 7.9e-3 at i = 39, so the points
            // are evenly spaced on the logarithmic axis.
            lags.push_back(1e-6 * std::pow(10.0, i / 10.0));
            falling.push_back(1.0 - i / 40.0);
            rising.push_back(i / 40.0);
        }
        auto sheets = standard_sheets();
        sheet_named(sheets, "Lag Time") = vt::lag_time_sheet(lags);
        sheet_named(sheets, "CF") = vt::curve_sheet(
            "CF", {{1, 0, falling}, {1, 1, rising}, {0, 0, falling}, {0, 1, rising}});
        fixture f(sheets);
        f.choose("CF", "Single", "1", "0");
        f.run();
        auto alignment = [&f] {
            QCPLayoutInset* inset = f.canvas()->axisRect()->insetLayout();
            // The inset layout knows its elements by index only, so the legend has to be looked up
            // first. Read on each call, because a Plot may place the legend anew.
            return inset->insetAlignment(inset->elements(false).indexOf(f.canvas()->legend));
        };
        QCOMPARE(alignment(), Qt::AlignTop | Qt::AlignRight);
        // The falling curve has to go first; with both in the figure the rising one would not
        // decide the place alone.
        f.state.ui.plot_on_top_var->setChecked(false);
        f.choose("CF", "Single", "1", "1");
        f.run();
        QCOMPARE(alignment(), Qt::AlignTop | Qt::AlignLeft);
        QCOMPARE(f.legend_items(), 1);

        // With the legend off and overlay on, the old legend stays as it was.
        f.state.ui.plot_on_top_var->setChecked(true);
        f.state.show_legend_global = false;
        f.choose("CF", "Single", "0", "0");
        f.run();
        QCOMPARE(f.lines().size(), std::size_t{2});
        // Two lines are drawn but the legend still has one item: it was left alone, neither
        // extended nor removed.
        QCOMPARE(f.legend_items(), 1);
        QVERIFY(f.canvas()->legend->visible());
        // On again, it lists every labelled line, earlier overlays included.
        f.state.show_legend_global = true;
        f.run();
        // The third line is drawn by this run, and the one drawn while the legend was off is now
        // listed as well.
        QCOMPARE(f.legend_items(), 3);
        // Off with overlay off: no legend at all.
        f.state.show_legend_global = false;
        f.state.ui.plot_on_top_var->setChecked(false);
        f.run();
        QVERIFY(!f.canvas()->legend->visible());
        QCOMPARE(f.legend_items(), 0);
    }

    // Of the nine places the plot can draw the legend, the one chosen covers the fewest data
    // points: it is scored where it is drawn, inside the plot's margins. Thirty curves of sixty
    // points each scatter points over the whole area.
    void legend_is_scored_where_it_is_drawn() {
        std::vector<double> lags{0.0};
        // Fifteen channels per decade, so the sixty points cover nearly four decades at even
        // distances on the axis.
        for (int i = 0; i < 60; ++i) lags.push_back(1e-6 * std::pow(10.0, i / 15.0));
        std::vector<vt::pixel_curve> curves;
        std::vector<vt::pixel_params> params;
        for (int p = 0; p < 30; ++p) {
            std::vector<double> values{9};
            // The phase shifts each curve sideways and the small offset lifts it, so the thirty
            // curves do not lie on one another and no corner is plainly free.
            for (int i = 0; i < 60; ++i) values.push_back(std::sin(0.15 * i + p) + 0.03 * p);
            curves.push_back({p, 0, values});
            params.push_back({p, 0, {}});
        }
        auto sheets = standard_sheets();
        sheet_named(sheets, "Lag Time") = vt::lag_time_sheet(lags);
        sheet_named(sheets, "CF") = vt::curve_sheet("CF", curves);
        // The standard parameters know only five pixels. All thirty need a valid fit here, or
        // Range would leave them out.
        sheet_named(sheets, "CF - Fit Parameters") = vt::fit_param_sheet(params);
        fixture f(sheets);
        f.choose("CF", "Range", "0", "0");
        f.state.ui.x2_entry->setText("29");
        f.state.ui.y2_entry->setText("0");
        QVERIFY(f.run().contains("Number of lines: 30"));

        QCustomPlot* plot = f.canvas();
        QCPLayoutInset* inset = plot->axisRect()->insetLayout();
        const int index = inset->elements(false).indexOf(plot->legend);
        const Qt::Alignment chosen = inset->insetAlignment(index);
        const QRect area = plot->axisRect()->rect();
        // The test counts the points on its own grid, with coordinates measured from the top left
        // of the axis rectangle. The legend's box below has to be given in the same coordinates.
        velmora::figure::point_grid grid =
            velmora::figure::make_point_grid(area.width(), area.height());
        curve_layer::find(plot)->for_each_pixel([&](double x, double y) {
            velmora::figure::add_point(grid, x - area.left(), y - area.top());
        });
        // Moves the legend to a place and counts the points under the box it really gets there,
        // margins included. The legend stays where the last call put it, so the chosen place is
        // read beforehand.
        const auto covered_at = [&](Qt::Alignment where) {
            inset->setInsetAlignment(index, where);
            // Setting the alignment only stores it; the legend's rectangle changes when the layout
            // is updated. Without this step the old rectangle would be measured nine times.
            plot->plotLayout()->update(QCPLayoutElement::upLayout);
            const QRect r = plot->legend->outerRect();
            return velmora::figure::points_under(
                grid, {double(r.left() - area.left()), double(r.top() - area.top()),
                       double(r.width()), double(r.height())});
        };
        const std::uint64_t drawn = covered_at(chosen);
        for (Qt::Alignment h : {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight}) {
            for (Qt::Alignment v : {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom}) {
                const std::uint64_t there = covered_at(h | v);
                // Equal counts are allowed, since several places may cover equally few points;
                // only a strictly better one fails the test.
                QVERIFY2(there >= drawn,
                         qPrintable(QStringLiteral("%1 points at 0x%2, %3 where drawn")
                                        .arg(there)
                                        .arg(int(h | v), 0, 16)
                                        .arg(drawn)));
            }
        }
    }

    void axes_title_and_clear() {
        fixture f;
        f.choose("CF", "All");
        f.run();
        // The canvas stays the same through the whole test, as the later runs and Clear keep the
        // window. The pointer is therefore still good at the end.
        QCustomPlot* c = f.canvas();
        QCOMPARE(title_of(c), QStringLiteral("CF"));
        QCOMPARE(c->xAxis->label(), QStringLiteral("tau [s]"));
        QCOMPARE(c->yAxis->label(), QStringLiteral("G (tau)"));
        QCOMPARE(c->xAxis->scaleType(), QCPAxis::stLogarithmic);
        QVERIFY(dynamic_cast<velmora::figure::log_ticker*>(c->xAxis->ticker().data()));
        // No x margin: exactly the drawn lag times.
        QCOMPARE(c->xAxis->range().lower, 1e-6);
        QCOMPARE(c->xAxis->range().upper, 1e-2);
        // The y axis is checked only loosely: it must reach past the data, but the exact margin is
        // left open.
        QVERIFY(c->yAxis->range().lower < 0.2 && c->yAxis->range().upper > 3.0);
        QCOMPARE(c->xAxis->tickVector(), (QVector<double>{1e-6, 1e-5, 1e-4, 1e-3, 1e-2}));
        QVector<double> ticks, minors;
        QVector<QString> texts;
        // The ticker is called directly to get the minor ticks and the texts for the current
        // range. Minor ticks are the multiples in between, such as 2e-6 and 9e-3.
        c->xAxis->ticker()->generate(c->xAxis->range(), c->locale(), 'g', 6, ticks, &minors,
                                     &texts);
        QVERIFY(minors.contains(2e-6) && minors.contains(9e-3));
        QCOMPARE(texts.first(), QStringLiteral("1e-6"));

        // A title of blanks only is still a title: it is shown as typed and not replaced by the
        // name of the view.
        f.state.plot_title_global = QStringLiteral("  ");
        f.run();
        QCOMPARE(title_of(f.canvas()), QStringLiteral("  "));

        QVERIFY(f.run(velmora::curves::clear_plot).isEmpty());
        QVERIFY(f.lines().empty());
        QCOMPARE(title_of(c), QString());
        QCOMPARE(c->xAxis->label(), QString());
        // Clear takes the axis back to linear, so the next Plot has to set the logarithmic scale,
        // labels and ticks again and cannot count on those of the last one.
        QCOMPARE(c->xAxis->scaleType(), QCPAxis::stLinear);
        QVERIFY(!c->legend->visible());
        QCOMPARE(f.run().first(), QStringLiteral("REUSING FIGURE"));
        QCOMPARE(c->xAxis->scaleType(), QCPAxis::stLogarithmic);
    }

    void width_reaches_earlier_overlays() {
        fixture f;
        f.choose("CF", "Single", "0", "0");
        f.run();
        // Changed between two plots: the first line was drawn at the old width and must take on
        // the new one when the second is added.
        f.state.line_width_global = 4.0;
        f.run();
        QCOMPARE(f.lines().size(), std::size_t{2});
        for (const curve_entry* e : f.lines()) QCOMPARE(e->width, 4.0);
    }

    void normalisation_commands() {
        auto sheets = standard_sheets();
        // Nine lag times, the first for channel 0, match the eight values of the curve put into
        // the first row below. Only that row, pixel (0, 0), is replaced.
        sheet_named(sheets, "Lag Time") =
            vt::lag_time_sheet({0, 1e-6, 2e-6, 3e-6, 4e-6, 5e-6, 6e-6, 7e-6, 8e-6});
        sheet_named(sheets, "CF").rows.front() =
            vt::curve_sheet("CF", {{0, 0, {9, 10, 8, 6, 4, 2, 1, 1, 1}}}).rows.front();
        fixture f(sheets);
        f.choose("CF", "Single", "0", "0");
        // Two points at the head and two at the tail. The tail is 1, 1, so the base is 1 in both
        // methods; only the top differs between them.
        f.state.ui.norm_points_entry->setText(QStringLiteral("2"));
        f.state.ui.anorm_points_entry->setText(QStringLiteral("2"));

        // The Norm button without normalisation switches the method and draws nothing.
        QVERIFY(f.run(velmora::curves::toggle_norm_method).isEmpty());
        QCOMPARE(f.state.norm_method, QStringLiteral("G(0)"));
        QCOMPARE(f.state.ui.norm_method_btn->text(), QStringLiteral("Norm: G(0)"));

        // Normalize opens a figure when there is none; top 10, base 1.
        QStringList traces = f.run(velmora::curves::toggle_normalize);
        QVERIFY(f.state.normalize_mode);
        QCOMPARE(traces.first(), QStringLiteral("NEW FIGURE"));
        QVERIFY(traces.contains("Normalize: True"));
        QVERIFY(traces.contains("Min/Max: 0 1"));

        // With normalisation on and a figure, the Norm button plots again; top 9, base 1.
        traces = f.run(velmora::curves::toggle_norm_method);
        QCOMPARE(f.state.ui.norm_method_btn->text(), QStringLiteral("Norm: Mean"));
        QVERIFY(traces.contains("Min/Max: 0 1.125"));
        // New lines are added at the end, so back() is the one this run drew.
        QCOMPARE(head(f.lines().back()).front(), 1.125);

        // Overlay on: clicking again adds the unnormalised curve once more.
        traces = f.run(velmora::curves::toggle_normalize);
        QVERIFY(traces.contains("Normalize: False"));
        QVERIFY(traces.contains("Min/Max: 1 10"));
        // The three lines are the G(0) curve, the Mean curve and the raw one. Changing the
        // normalisation does not recompute lines already drawn.
        QCOMPARE(f.lines().size(), std::size_t{3});
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(plot_test)
#include "plot_test.moc"
