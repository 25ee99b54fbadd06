// The viewer on a comma-decimal desktop (de_DE.UTF-8 from the start, as the application takes it
// from the environment): the status bar, the figure's axes and the heatmap's colour bar still
// write "." in every number.
#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QtTest>
#include <memory>
#include <string>

#include "app/ui/main_window.h"
#include "curves/ui/commands.h"
#include "figure/ui/figure_window.h"
#include "maps/ui/commands.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "support/capture_output.h"
#include "support/comma_locale.h"
#include "support/memory_workbook.h"

using namespace velmora;
namespace vt = velmora::test;

namespace {

// Every tick label of the axis, after the plot has been drawn.
QStringList tick_labels(QCPAxis* axis) {
    // The axis works out its tick labels while the plot is laid out, so without a replot they
    // could be missing or stale.
    axis->parentPlot()->replot();
    const QVector<QString> labels = axis->tickVectorLabels();
    return QStringList(labels.begin(), labels.end());
}

// Returns an empty string when the labels are fine, otherwise the reason for the failure message.
// {"0.5", "1.0"} passes and {"0,5"} fails.
QString decimal_problem(const QStringList& labels) {
    if (labels.isEmpty()) return QStringLiteral("no tick labels");
    for (const QString& l : labels) {
        if (l.contains(',')) return "tick label " + l + " has a decimal comma";
    }
    // Whole numbers look the same in both locales, so {"1", "2"} would prove nothing and counts as
    // a problem.
    if (!labels.join(' ').contains('.'))
        return "no tick label with a fraction: " + labels.join(' ');
    return {};
}

}  // namespace

// The slots share one state and run in the order they are declared. grid_status_and_colour_bar()
// reads the state.current_fig that figure_axes() checks and leaves behind, so keep figure_axes()
// ahead of it.
class comma_locale_ui_test : public QObject {
    Q_OBJECT

public:
    explicit comma_locale_ui_test(std::string why_not) : why_not_(std::move(why_not)) {}

private:
    std::string why_not_;
    // Declared before window, which is built on it: members are destroyed in reverse order, so the
    // state outlives the window.
    shell::app_state state;
    std::unique_ptr<QWidget> window;

private slots:
    void initTestCase() {
        // A skip in initTestCase() skips the whole test, not just this slot.
        if (!why_not_.empty()) QSKIP(why_not_.c_str());
        // What the desktop would show by default.
        QCOMPARE(QLocale().decimalPoint(), QString(","));
        // QFAIL returns only from this lambda, so the command that raised the box carries on, but
        // the test is marked as failed.
        state.ask.warning = state.ask.error =
            state.ask.information = [](QWidget*, const QString& title, const QString& text) {
                QFAIL(qPrintable("unexpected message: " + title + ": " + text));
            };
        window = app::build_main_window(state);
        // Four lags and four curve values remain once the readers drop channel 0. The fit
        // parameters give N for three pixels of a 2 x 2 map; (1, 1) has no row.
        state.model =
            vt::make_model({vt::settings_sheet(), vt::lag_time_sheet({0.0, 1e-6, 1e-5, 1e-4, 1e-3}),
                            vt::curve_sheet("CF", {{0, 0, {9, 1.25, 1.0, 0.75, 0.5}}}),
                            vt::fit_param_sheet({{0, 0, {0.25}}, {1, 0, {0.5}}, {0, 1, {0.75}}})},
                           "run1.xlsx");
        // The model is put straight into the state rather than opened, so the lists have to be
        // filled by hand.
        shell::set_entries(state.ui.grid_metric_box, {"N"});
        shell::set_shown_text(state.ui.grid_metric_box, "N");
    }

    void cleanupTestCase() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<figure::figure_window*>(w)) w->close();
        }
    }

    void figure_axes() {
        shell::set_entries(state.ui.sheet_box, {"CF"});
        shell::set_shown_text(state.ui.sheet_box, "CF");
        state.ui.x_entry->setText("0");
        state.ui.y_entry->setText("0");
        vt::capture_fd out(1);
        curves::plot(state);
        // The maximum is 1.25 and not 9, because 9 sits in channel 0, which is dropped.
        QVERIFY(out.text().find("Min/Max: 0.5 1.25") != std::string::npos);
        QVERIFY(state.current_fig && state.current_fig->data());
        QCustomPlot* canvas = state.current_fig->data()->canvas();
        const QString problem = decimal_problem(tick_labels(canvas->yAxis));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The numbers under the cursor, as every figure's read-out and tooltips write them.
    void readouts() {
        // By default readout_number() keeps four significant digits, hence 1235; the second
        // argument asks for six.
        QCOMPARE(curves::correlation_readout(1.5e-5, 0.25), QString("tau=1.5e-05  G=0.25"));
        QCOMPARE(figure::readout_number(1234.5678), QString("1235"));
        QCOMPARE(figure::readout_number(0.1234567, 6), QString("0.123457"));
    }

    void grid_status_and_colour_bar() {
        vt::capture_fd out(1);
        maps::open_grid(state);
        // N is 0.25, 0.5 and 0.75: the mean is 0.5, and the SD is sqrt(0.125 / 3) = 0.2041,
        // dividing by the number of pixels and not by one less. The pixel without a row does not
        // count.
        QCOMPARE(state.ui.grid_status->text(),
                 QString("Grid:\nmean=5.000×10^-1  SD=2.041×10^-1\n  min=2.500×10^-1  "
                         "max=7.500×10^-1"));
        figure::figure_window* heatmap = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* f = qobject_cast<figure::figure_window*>(w);
            // The curve figure from figure_axes() may still be open, so it is ruled out by
            // comparing with current_fig.
            if (f && f->isVisible() && f != state.current_fig->data()) heatmap = f;
        }
        QVERIFY(heatmap);
        QCPColorScale* scale = nullptr;
        // The search is recursive because the colour scale may sit in a nested layout;
        // qobject_cast turns empty cells into null.
        for (QCPLayoutElement* e : heatmap->canvas()->plotLayout()->elements(true)) {
            if (auto* s = qobject_cast<QCPColorScale*>(e)) scale = s;
        }
        QVERIFY(scale);
        const QString problem = decimal_problem(tick_labels(scale->axis()));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

int main(int argc, char** argv) {
    // Before the application exists: it takes the locale from the environment, as the viewer does.
    std::string why_not = vt::use_comma_decimal_locale();
    QApplication app(argc, argv);
    // Created after the application, so its widgets are destroyed while the application still
    // exists, as Qt requires.
    comma_locale_ui_test test(std::move(why_not));
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "comma_locale_ui_test.moc"
