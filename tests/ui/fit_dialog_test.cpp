// The Fit button, its dialog, the fit sets it makes in the loaded export and where they show: the
// metric lists, a fit report and the comparison of sets.
#include "fitview/ui/fit_dialog.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>
#include <cmath>
#include <vector>

#include "curves/ui/fit_report_panel.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"
#include "fit/fit_model.h"
#include "fitview/fit_sets.h"
#include "fitview/ui/commands.h"
#include "fitview/ui/compare_window.h"
#include "maps/linked_state.h"
#include "maps/ui/filter_dialog.h"
#include "model/ui/loaded_model.h"
#include "shell/ui/controls.h"
#include "support/memory_workbook.h"
#include "support/ui/main_window_fixture.h"

namespace vt = velmora::test;
using velmora::fitview::fit_dialog;

namespace {

constexpr double a_um = 0.24;   // 24 um pixels at 100x, no binning
constexpr double w_um = 0.412;  // 0.8 x 515 nm / NA 1.0

// Settings giving a and w, less those named in `without`.
vt::mem_sheet settings(const std::vector<std::string>& without = {}) {
    vt::mem_sheet s{"Experimental settings", {{"Parameter Name", "Parameter Value"}}};
    const std::vector<std::pair<std::string, std::string>> all = {
        {"Pixel size", "24"}, {"Magnification", "100"},         {"Binning", "1 x 1"},
        {"NA", "1.0"},        {"Emission wavelength 1", "515"}, {"Lateral PSF (xy) 1", "0.8"},
        {"CCF", "0 x 0"}};
    for (const auto& [name, value] : all) {
        if (std::find(without.begin(), without.end(), name) == without.end())
            s.rows.push_back({name, value});
    }
    return s;
}

// A `side` x `side` export whose CF curves are one-component model curves (N = 1 + x, D = 1 + y
// um2/s, G = 0) with a small alternating deviation, their SD, the exporter's fit of the same
// truth (D in m2/s) and its fitted curves.
std::vector<vt::mem_sheet> model_export(int side, const std::vector<std::string>& without = {}) {
    std::vector<double> lags{0.0};
    for (int k = 0; k < 40; ++k) lags.push_back(1e-5 * std::pow(10.0, k * 5.0 / 39.0));
    const std::vector<double> tau(lags.begin() + 1, lags.end());
    velmora::fit::model m;
    m.optics = {a_um, w_um};
    std::vector<vt::pixel_curve> cf, sd, fits;
    std::vector<vt::pixel_params> params;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            velmora::fit::param_values p{};
            p[0] = 1.0 + x;
            p[1] = 1.0 + y;
            std::vector<double> g(tau.size());
            velmora::fit::evaluate(m, p, tau, g);
            vt::pixel_curve c{x, y, {0.0}}, s{x, y, {0.0}}, f{x, y, {0.0}};
            for (std::size_t k = 0; k < g.size(); ++k) {
                c.values.push_back(g[k] + (k % 2 ? 2e-4 : -2e-4));
                s.values.push_back(1e-3);
                f.values.push_back(g[k]);
            }
            cf.push_back(std::move(c));
            sd.push_back(std::move(s));
            fits.push_back(std::move(f));
            params.push_back({x, y, {p[0], p[1] * 1e-12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0}});
        }
    }
    std::vector<vt::mem_sheet> out{settings(without),
                                   vt::lag_time_sheet(lags),
                                   vt::curve_sheet("CF", cf),
                                   vt::curve_sheet("CF - Standard Deviation", sd),
                                   vt::curve_sheet("CF - Fit Functions", fits),
                                   vt::fit_param_sheet(params)};
    std::vector<vt::pixel_curve> residuals = cf;
    for (std::size_t i = 0; i < residuals.size(); ++i)
        for (std::size_t k = 0; k < residuals[i].values.size(); ++k)
            residuals[i].values[k] -= fits[i].values[k];
    out.push_back(vt::curve_sheet("CF - Residuals", residuals));
    return out;
}

struct fixture : vt::main_window_fixture {
    explicit fixture(const std::vector<vt::mem_sheet>& sheets) { QVERIFY(open(sheets)); }

    fit_dialog* dialog() { return velmora::fitview::open_fit_dialog(state); }

    fit_dialog* open_dialog() {
        press(state.ui.fit_btn);
        return dialog();
    }

    QString red_line() const {
        return state.ui.command_status->isVisible() || !state.ui.command_status->text().isEmpty()
                   ? state.ui.command_status->text()
                   : QString();
    }

    const velmora::model::export_model& model() { return velmora::model::model_of(state); }
};

}  // namespace

class fit_dialog_test : public QObject {
    Q_OBJECT

private slots:
    void button_is_named_with_its_key() {
        fixture f(model_export(2));
        QPushButton* b = f.state.ui.fit_btn;
        QVERIFY(b);
        QCOMPARE(b->text(), QString("Fit"));
        QCOMPARE(b->accessibleName(), QString("Fit"));
        QVERIFY(b->toolTip().contains("Alt+I"));
    }

    void dialog_shows_the_export_and_its_optics() {
        fixture f(model_export(2));
        fit_dialog* d = f.open_dialog();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("Fit - run1.xlsx"));
        QCOMPARE(vt::entries(d->group_box()), QStringList{"CF"});
        QCOMPARE(d->optics_entry(0)->text().toDouble(), a_um);
        QVERIFY(std::abs(d->optics_entry(1)->text().toDouble() - w_um) < 1e-12);
        QVERIFY(d->area_label()->text().startsWith("A_eff = "));
        QVERIFY(d->missing_label()->text().isEmpty());
        // One component: N, D and G; a second adds F2 and D2, a triplet FTrip and TTrip.
        QCOMPARE(d->parameter_table()->rowCount(), 3);
        d->components_box()->setValue(2);
        d->triplet_box()->setChecked(true);
        QCOMPARE(d->parameter_table()->rowCount(), 7);
        d->three_d_box()->setChecked(true);
        QVERIFY(d->area_label()->text().contains("wz"));
        d->optics_entry(2)->setText("1.5");
        QVERIFY(d->area_label()->text().startsWith("V_eff = "));
        for (QWidget* w : d->findChildren<QWidget*>()) {
            if (w->objectName().startsWith("qt_")) continue;  // a spin box's own line edit
            if (qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) ||
                qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) ||
                qobject_cast<QTableWidget*>(w) || qobject_cast<QListWidget*>(w))
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
    }

    // A run adds "Fit 1" to the export: its parameters join both metric lists at once, hold the
    // truth the curves were made from, and the export's own fit stays as it was.
    void run_adds_fit_set_to_metric_lists() {
        fixture f(model_export(3));
        const std::vector<double> own_d = *f.model().param("D");
        fit_dialog* d = f.open_dialog();
        const QStringList trace = f.press(d->run_button());
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QVERIFY2(trace.contains("FIT: Fit 1 9 of 9 pixels valid"), qPrintable(trace.join('|')));
        for (QComboBox* box : {f.state.ui.grid_metric_box, f.state.ui.scatter_metric_box}) {
            const QStringList names = vt::entries(box);
            for (const char* n : {"Fit 1: D", "Fit 1: D SE", "Fit 1: reduced Chi2", "Fit 1: AICc"})
                QVERIFY2(names.contains(n), n);
        }
        const std::vector<double>* d_fit = f.model().param("Fit 1: D");
        QVERIFY(d_fit);
        for (std::size_t i = 0; i < own_d.size(); ++i)
            QVERIFY2(std::abs((*d_fit)[i] / own_d[i] - 1.0) < 1e-2, qPrintable(QString::number(i)));
        QCOMPARE(*f.model().param("D"), own_d);
        // Grid draws the new parameter as any other.
        velmora::shell::set_shown_text(f.state.ui.grid_metric_box, "Fit 1: D");
        const QStringList grid = f.press(f.state.ui.grid_btn);
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QVERIFY2(grid.join('|').contains("GRID"), qPrintable(grid.join('|')));
        // The filter dialog and Histogram take it as well.
        f.press(f.state.ui.filter_btn);
        auto* filter = f.window->findChild<velmora::maps::filter_dialog*>();
        QVERIFY(filter && filter->min_entry("Fit 1: AICc"));
        const QStringList histogram = f.press(f.state.ui.histogram_btn);
        QVERIFY2(histogram.join('|').contains("HISTOGRAM: Fit 1: D 9"),
                 qPrintable(histogram.join('|')));
        // A second run is "Fit 2", listed with the first; this one starts from the export's fit.
        d->export_start_box()->setChecked(true);
        f.press(d->run_button());
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QVERIFY(vt::entries(f.state.ui.grid_metric_box).contains("Fit 2: D"));
        QCOMPARE(d->set_list()->count(), 2);
    }

    // Without NA the settings give no w: the dialog names the setting and refuses to run
    // without w; the NA typed, or w itself, lets it run.
    void missing_na_is_named_and_can_be_typed_data() {
        QTest::addColumn<bool>("type_na");
        QTest::newRow("NA typed") << true;
        QTest::newRow("w typed") << false;
    }
    void missing_na_is_named_and_can_be_typed() {
        QFETCH(bool, type_na);
        fixture f(model_export(2, {"NA"}));
        fit_dialog* d = f.open_dialog();
        QVERIFY(d->missing_label()->text().contains("NA"));
        QVERIFY(d->optics_entry(1)->text().isEmpty());
        QCOMPARE(d->optics_entry(0)->text().toDouble(), a_um);
        QLineEdit* na = d->setting_entry(velmora::fcs::quantity::na);
        QVERIFY(na);
        QCOMPARE(na->accessibleName(), QString("NA"));
        // The other settings are there: only NA is offered.
        QVERIFY(!d->setting_entry(velmora::fcs::quantity::lambda1));
        f.press(d->run_button());
        QVERIFY2(f.red_line().contains("w (um)"), qPrintable(f.red_line()));
        QVERIFY(!vt::entries(f.state.ui.grid_metric_box).contains("Fit 1: D"));
        if (type_na) {
            na->setText("1.0");
            QVERIFY(std::abs(d->optics_entry(1)->text().toDouble() - w_um) < 1e-12);
            QVERIFY(d->missing_label()->text().isEmpty());
        } else {
            d->optics_entry(1)->setText("0.412");
        }
        const QStringList trace = f.press(d->run_button());
        QVERIFY2(trace.contains("FIT: Fit 1 4 of 4 pixels valid"), qPrintable(trace.join('|')));
    }

    void bad_fields_and_empty_choices_reach_the_red_line_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("start") << 1 << 2 << "1,5e-12"
                               << "D start";
        QTest::newRow("lower bound") << 0 << 3 << "none"
                                     << "N lower";
        QTest::newRow("no pixel picked") << -1 << 0 << ""
                                         << "no pixel to fit";
    }
    void bad_fields_and_empty_choices_reach_the_red_line() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, named);
        fixture f(model_export(2));
        fit_dialog* d = f.open_dialog();
        if (row >= 0 && column == 1)
            d->parameter_table()->item(row, column)->setCheckState(Qt::Unchecked);
        else if (row >= 0)
            d->parameter_table()->item(row, column)->setText(text);
        else
            d->pixels_box()->setCurrentIndex(3);  // picked pixels, and none is picked
        f.press(d->run_button());
        QVERIFY2(f.red_line().contains(named), qPrintable(f.red_line()));
        QVERIFY(!vt::entries(f.state.ui.grid_metric_box).contains("Fit 1: D"));
    }

    // Cancel stops the run: the export's own tables and values stay, and a set is kept only
    // with the pixels done, marked as cancelled.
    void cancel_keeps_the_export_as_it_was() {
        fixture f(model_export(60));
        const velmora::model::export_model& m = f.model();
        const std::vector<std::string> tables = m.tables();
        const std::vector<double> own_d = *m.param("D");
        fit_dialog* d = f.open_dialog();
        d->components_box()->setValue(3);
        d->triplet_box()->setChecked(true);
        vt::press_cancel_once_shown(d);
        const QStringList trace = f.press(d->run_button());
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QCOMPARE(*m.param("D"), own_d);
        const std::vector<std::string> after = m.tables();
        if (after.size() == tables.size()) {
            QVERIFY(trace.contains("FIT: cancelled, nothing fitted"));
        } else {
            QCOMPARE(after.size(), tables.size() + 1);
            QCOMPARE(after.back(), std::string("Fit 1"));
            QVERIFY(f.state.fits->entries().back().set->cancelled);
            QVERIFY2(trace.join('|').contains("cancelled after"), qPrintable(trace.join('|')));
            QVERIFY(m.table_valid("Fit 1").size() < own_d.size());
        }
    }

    // Renamed, a set's parameters are offered under the new name, and the old name still gives
    // the values a view already shows.
    void rename_keeps_old_names_working() {
        fixture f(model_export(2));
        fit_dialog* d = f.open_dialog();
        f.press(d->run_button());
        velmora::shell::set_shown_text(f.state.ui.grid_metric_box, "Fit 1: D");
        d->set_list()->setCurrentRow(0);
        d->name_entry()->setText("one species");
        f.press(d->rename_button());
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QVERIFY(vt::entries(f.state.ui.grid_metric_box).contains("one species: D"));
        QCOMPARE(velmora::shell::shown_text(f.state.ui.grid_metric_box), QString("Fit 1: D"));
        QVERIFY(*f.model().param("one species: D") == *f.model().param("Fit 1: D"));
        QVERIFY(d->set_list()->item(0)->text().startsWith("one species"));
        f.press(f.state.ui.grid_btn);
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        // A name taken is refused and changes nothing.
        d->name_entry()->setText("CF - Fit Parameters");
        f.press(d->rename_button());
        QVERIFY(!f.red_line().isEmpty());
        QVERIFY(d->set_list()->item(0)->text().startsWith("one species"));
        // The next run takes the next free number.
        f.press(d->run_button());
        QVERIFY(vt::entries(f.state.ui.grid_metric_box).contains("Fit 2: D"));
    }

    // Fit sets belong to the export they were fitted on: another loaded, the dialog opened over
    // the first refuses to run, and neither the lists nor a fit report show the first's sets.
    void sets_stay_with_their_export() {
        fixture f(model_export(2));
        fit_dialog* d = f.open_dialog();
        f.press(d->run_button());
        QVERIFY(f.open(model_export(2), "run2.xlsx"));
        QVERIFY(!vt::entries(f.state.ui.grid_metric_box).contains("Fit 1: D"));
        f.press(d->run_button());
        QVERIFY2(f.red_line().contains("another export was loaded"), qPrintable(f.red_line()));
        velmora::shell::set_shown_text(f.state.ui.sheet_box, "CF + Fit + Residuals");
        velmora::shell::set_shown_text(f.state.ui.mode_box, "Single");
        f.state.ui.x_entry->setText("1");
        f.state.ui.y_entry->setText("0");
        f.press(f.state.ui.plot_btn);
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QCustomPlot* canvas = f.state.current_fig->data()->canvas();
        QVERIFY(!velmora::curves::fit_parameter_box(canvas)->text().contains("Fit 1"));
        // A new dialog over the second export fits it as its own "Fit 1".
        d = f.open_dialog();
        const QStringList trace = f.press(d->run_button());
        QVERIFY2(trace.contains("FIT: Fit 1 4 of 4 pixels valid"), qPrintable(trace.join('|')));
        QCOMPARE(d->set_list()->count(), 1);
    }

    // A fit report of a pixel draws the chosen set's curve and residuals beside the export's
    // fit, and its parameters with their errors below the export's.
    void fit_report_draws_the_chosen_set() {
        fixture f(model_export(2));
        velmora::shell::set_shown_text(f.state.ui.sheet_box, "CF + Fit + Residuals");
        velmora::shell::set_shown_text(f.state.ui.mode_box, "Single");
        f.state.ui.x_entry->setText("1");
        f.state.ui.y_entry->setText("0");
        f.state.ui.plot_on_top_var->setChecked(false);
        f.press(f.state.ui.plot_btn);
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QCustomPlot* canvas = f.state.current_fig->data()->canvas();
        const auto lines_before = velmora::figure::curve_layer::find(canvas)->entries().size();
        const auto residuals_before = velmora::curves::residual_lines(canvas).size();
        const QString box_before = velmora::curves::fit_parameter_box(canvas)->text();
        QVERIFY(!box_before.contains("Fit 1"));

        fit_dialog* d = f.open_dialog();
        f.press(d->run_button());
        f.press(f.state.ui.plot_btn);
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        canvas = f.state.current_fig->data()->canvas();
        const auto& entries = velmora::figure::curve_layer::find(canvas)->entries();
        QCOMPARE(entries.size(), lines_before + 1);
        QVERIFY(entries.back().source.startsWith("Fit 1"));
        // The set's curve lies on the measured one within the deviation the curves were given.
        const auto& measured = entries.front();
        for (std::size_t k = 0; k < measured.y.size(); ++k)
            QVERIFY(std::abs(entries.back().y[k] - measured.y[k]) < 1e-3);
        QCOMPARE(velmora::curves::residual_lines(canvas).size(), residuals_before + 1);
        const QString box = velmora::curves::fit_parameter_box(canvas)->text();
        QVERIFY(box.startsWith(box_before));
        QVERIFY2(box.contains("Fit 1\nN = ") && box.contains("\u00b1"), qPrintable(box));
    }

    // A pixel the chosen set has no valid fit of says why in its fit report, with no curve of
    // the set: here the set fitted only another pixel.
    void fit_report_says_why_a_pixel_has_no_fit() {
        fixture f(model_export(2));
        fit_dialog* d = f.open_dialog();
        f.state.linked = std::make_shared<velmora::maps::linked_state>();
        f.state.linked->picked = {{0, 0}};
        d->pixels_box()->setCurrentIndex(3);
        f.press(d->run_button());
        velmora::shell::set_shown_text(f.state.ui.sheet_box, "CF + Fit + Residuals");
        velmora::shell::set_shown_text(f.state.ui.mode_box, "Single");
        f.state.ui.plot_on_top_var->setChecked(false);
        struct case_ {
            const char* x;
            bool drawn;
            const char* says;
        };
        for (const case_& c : {case_{"0", true, "Fit 1\nN = "},
                               case_{"1", false, "Fit 1\nno valid fit: not among the pixels"}}) {
            f.state.ui.x_entry->setText(c.x);
            f.state.ui.y_entry->setText("0");
            f.press(f.state.ui.plot_btn);
            QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
            QCustomPlot* canvas = f.state.current_fig->data()->canvas();
            const auto& entries = velmora::figure::curve_layer::find(canvas)->entries();
            QCOMPARE(entries.back().source.startsWith("Fit 1"), c.drawn);
            const QString box = velmora::curves::fit_parameter_box(canvas)->text();
            QVERIFY2(box.contains(c.says), qPrintable(box));
        }
    }

    // Two sets of the same pixels compare in a window of their own; its map is a Grid of the
    // preferred set.
    void sets_compare_and_map_the_preferred_model() {
        fixture f(model_export(2));
        fit_dialog* d = f.open_dialog();
        f.press(d->run_button());
        // The same model from the export's own fit as its start. (A second species of curves
        // with one is not determined, and a flow they lack runs off at some pixels: neither
        // compares at every pixel.)
        d->export_start_box()->setChecked(true);
        f.press(d->run_button());
        const QStringList trace = f.press(d->compare_button());
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QVERIFY2(trace.contains("COMPARE FITS: 2 sets 4 pixels"), qPrintable(trace.join('|')));
        auto* window = d->findChild<velmora::fitview::compare_window*>();
        QVERIFY(window);
        QCOMPARE(window->accessibleName(), QString("Compare fits"));
        QCOMPARE(window->set_table()->rowCount(), 2);
        QCOMPARE(window->set_table()->item(1, 0)->text(), QString("Fit 2"));
        QVERIFY(window->export_table()->rowCount() >= 2);
        f.press(window->map_button());
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QCOMPARE(velmora::shell::shown_text(f.state.ui.grid_metric_box),
                 QString("Choice 1: preferred"));
        QVERIFY(f.model().param("Choice 1: weight Fit 2"));
    }

    // Fit average fits the mean curve of the pixels chosen. Two pixels of one D and of N 1 and 2
    // average to a curve of that D and N 4/3; every pixel of the map to one curve of 4.
    void average_of_the_chosen_pixels() {
        fixture f(model_export(2));
        fit_dialog* d = f.open_dialog();
        QVERIFY(!d->average_button()->accessibleName().isEmpty());
        QVERIFY(d->average_button()->toolTip().contains("Alt+A"));
        f.state.linked = std::make_shared<velmora::maps::linked_state>();
        f.state.linked->picked = {{0, 0}, {1, 0}};
        d->pixels_box()->setCurrentIndex(3);
        QStringList trace = f.press(d->average_button());
        QVERIFY2(f.red_line().isEmpty(), qPrintable(f.red_line()));
        QVERIFY2(trace.contains("FIT AVERAGE: 2 curves fitted"), qPrintable(trace.join('|')));
        const QString text = d->average_label()->text();
        QVERIFY2(text.startsWith("Mean of 2 curves: "), qPrintable(text));
        const auto value_of = [&](const QString& name) {
            const auto m = QRegularExpression(" " + name + " = ([-+0-9.e]+) \u00b1").match(text);
            return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
        };
        QVERIFY2(std::abs(value_of("N") / (4.0 / 3.0) - 1.0) < 1e-2, qPrintable(text));
        QVERIFY2(std::abs(value_of("D") / 1e-12 - 1.0) < 1e-2, qPrintable(text));
        QVERIFY(d->average_label()->isVisible());
        // Nothing joins the export: the mean curve is no pixel's.
        QVERIFY(!vt::entries(f.state.ui.grid_metric_box).contains("Fit 1: D"));

        d->pixels_box()->setCurrentIndex(0);
        trace = f.press(d->average_button());
        QVERIFY2(trace.contains("FIT AVERAGE: 4 curves fitted"), qPrintable(trace.join('|')));
        QVERIFY(d->average_label()->text().startsWith("Mean of 4 curves"));
        // No pixel picked: the red line says so and the last result goes.
        f.state.linked->picked.clear();
        d->pixels_box()->setCurrentIndex(3);
        f.press(d->average_button());
        QVERIFY2(f.red_line().contains("no pixel to fit"), qPrintable(f.red_line()));
        QVERIFY(!d->average_label()->isVisible());
    }

    // Only sets fitted with the same weights compare: an unweighted chi2 is on a scale far below
    // a weighted one, and its AICc would win at every pixel. The sets left out are named.
    void sets_of_other_weights_are_left_out() {
        fixture f(model_export(2));
        fit_dialog* d = f.open_dialog();
        f.press(d->run_button());
        d->weighted_box()->setChecked(false);
        f.press(d->run_button());
        d->weighted_box()->setChecked(true);
        f.press(d->run_button());
        struct case_ {
            int chosen;
            QString trace;
            QStringList rows;
            QString notice;
        };
        const case_ cases[] = {
            {0,
             "COMPARE FITS: 2 sets 4 pixels",
             {"Fit 1", "Fit 3"},
             "Fit 2 is left out of the comparison: fitted unweighted, unlike Fit 1"},
            {1,
             "COMPARE FITS: 1 sets 4 pixels",
             {"Fit 2"},
             "Fit 1, Fit 3 are left out of the comparison: fitted weighted, unlike Fit 2"},
        };
        for (const case_& c : cases) {
            d->set_list()->setCurrentRow(c.chosen);
            const QStringList trace = f.press(d->compare_button());
            QVERIFY2(trace.contains(c.trace), qPrintable(trace.join('|')));
            QCOMPARE(f.red_line(), c.notice);
            auto* window = d->findChild<velmora::fitview::compare_window*>();
            QVERIFY(window);
            QStringList rows;
            for (int r = 0; r < window->set_table()->rowCount(); ++r)
                rows << window->set_table()->item(r, 0)->text();
            QCOMPARE(rows, c.rows);
            window->close();
            delete window;
        }
    }
};

QTEST_MAIN(fit_dialog_test)
#include "fit_dialog_test.moc"
