// The Stack button in the real main window: a TIFF stack chosen, its settings in the Stack
// dialog, Correlate, and the result the loaded export; a file that is not a stack, a field that
// does not read and Cancel leave the export loaded before as it was.
#include <qcustomplot.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "../core/stack_test_tiff.h"
#include "curves/ui/fit_report_panel.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"
#include "fitview/ui/commands.h"
#include "fitview/ui/fit_dialog.h"
#include "maps/ui/linked_views.h"
#include "model/export_model.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "stackview/ui/commands.h"
#include "stackview/ui/stack_dialog.h"
#include "support/fixture_writer.h"
#include "support/grid_controls.h"
#include "support/memory_workbook.h"
#include "support/ui/main_window_fixture.h"
#include "workbook/workbook.h"

namespace vt = velmora::test;
using namespace velmora;

namespace {

// Poisson counts around a level that fluctuates slowly per pixel, on a camera offset.
void write_noisy_stack(const std::filesystem::path& file, std::uint32_t side,
                       std::uint64_t frames) {
    // A fixed seed makes the stack the same on each run with a given standard library, so a
    // failure can be repeated.
    std::mt19937 rng(7);
    std::vector<double> level(side * side, 50.0);
    // Filled in full before writing, frame by frame and row by row, so the random draws keep one
    // order whatever order the writer asks for pixels in. The 64-bit frame count comes first in
    // the product, which keeps it from overflowing. The largest stack here, 30,000 frames of 32 x
    // 32, holds 30,720,000 doubles, about 246 MB.
    std::vector<double> values(frames * side * side);
    std::normal_distribution<double> step(0.0, 2.0);
    for (std::uint64_t t = 0; t < frames; ++t) {
        for (std::size_t i = 0; i < level.size(); ++i) {
            // A random walk pulled back to 50 by a twentieth of its distance: at 70 the pull is -1
            // per frame. Neighbouring frames thus stay related over some 20 frames, which gives
            // the correlator a signal that pure noise would not. The clamp keeps the level
            // positive, as a Poisson mean must be.
            level[i] = std::clamp(level[i] + step(rng) - 0.05 * (level[i] - 50.0), 5.0, 200.0);
            std::poisson_distribution<int> counts(level[i]);
            // The offset is added after the draw, so it carries no noise: a level of 50 gives
            // values around 150, and none falls below 100.
            values[t * level.size() + i] = 100.0 + counts(rng);
        }
    }
    vt::tiff_stack_options o;
    o.frames = frames;
    o.page.width = o.page.height = side;
    // The index must mirror the fill order above: frame, then y, then x. With side 4, frame 1, x 2
    // and y 3 read entry 16 + 12 + 2 = 30.
    vt::write_tiff_stack(file.string(), o, [&](std::uint64_t t, std::uint32_t x, std::uint32_t y) {
        return values[t * side * side + std::size_t{y} * side + x];
    });
}

// A main window with a workbook already loaded, a folder for the test's files and a file chooser
// that answers at once. Tests go through open_stack and correlate, which press the real buttons,
// and then look at the state and at the lines that press returns.
struct session : vt::main_window_fixture {
    fixture::temp_dir dir;
    QString answer;  // what the file chooser answers

    session() {
        // Reads answer when the chooser is called, not now, so a test can change it between
        // presses. The lambda holds this, so a session must stay where it was built.
        state.ask.choose_open_file = [this](QWidget*, const QString&, const QString&) {
            return answer;
        };
        // Loaded first so that the refusal and cancel tests have an export that must survive.
        open({vt::settings_sheet(), vt::small_grid_params()});
    }

    // The answer is set before the press because the chooser is asked during it. A file that is
    // refused opens no dialog, and the refusal test expects null then.
    stackview::stack_dialog* open_stack(const std::filesystem::path& file) {
        answer = QString::fromStdString(file.string());
        press(state.ui.stack_btn);
        return stackview::last_stack_dialog();
    }
    QStringList correlate(stackview::stack_dialog* d) { return press(d->correlate_button()); }
};

}  // namespace

class stack_window_test : public QObject {
    Q_OBJECT
private slots:
    void correlated_stack_becomes_the_loaded_export() {
        session s;
        const auto file = s.dir.file("cells.tif");
        // 4 x 4 camera pixels, which binning by 2 turns into the 2 x 2 that the checks below count
        // on: four curves, and a grid of (2, 2).
        write_noisy_stack(file, 4, 3000);
        QCOMPARE(s.state.ui.stack_btn->accessibleName(), QString("Stack"));
        QVERIFY(s.state.ui.stack_btn->toolTip().contains("Alt+K"));
        QCOMPARE(s.state.ui.save_export_btn->accessibleName(), QString("Save as workbook"));

        stackview::stack_dialog* d = s.open_stack(file);
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("Stack - cells.tif"));
        // Every button of the dialog is named for screen readers and reached by an Alt key.
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            QVERIFY2(!b->accessibleName().isEmpty(), qPrintable(b->text()));
            const QString keys = b->shortcut().toString(QKeySequence::NativeText);
            QVERIFY2(keys.startsWith("Alt+") && b->toolTip().contains(keys),
                     qPrintable(b->text() + ": " + keys + " / " + b->toolTip()));
        }
        // The stack records no frame time: the user types it.
        d->field("Frame time (s)")->setText("0.001");
        d->field("Binning")->setText("2");
        // Trace x and y count binned pixels, so 0 and 1 are the possible values here.
        d->field("Trace x")->setText("1");
        d->field("Trace y")->setText("0");
        const QStringList trace = s.correlate(d);
        QVERIFY2(trace.contains("CORRELATED: 2x2 pixels 3000 frames"),
                 qPrintable(trace.join(" | ")));
        // The trace figure exports its numbers as every figure does: a row per frame.
        figure::figure_window* traced = nullptr;
        // The trace opens as a window of its own, so it is looked up by object name among the
        // application's top-level windows. The cast gives null if a window of that name is of
        // another type.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "stack_trace") traced = qobject_cast<figure::figure_window*>(w);
        }
        QVERIFY(traced);
        // Named by its pixel's label: the second of the 2 x 2 binned pixels starts at camera
        // pixel 2.
        QCOMPARE(traced->windowTitle(), QString("Intensity trace (2, 0) - cells.tif"));
        const auto trace_csv = s.dir.file("trace.csv");
        // Answers the figure's own file chooser, which is separate from the one in the state. It
        // has to be set before the export action is triggered.
        traced->choose_data_file = [&](QWidget*, const QString&) {
            return figure::save_choice{QString::fromStdString(trace_csv.string()), QString()};
        };
        QVERIFY(traced->export_action()->isEnabled());
        traced->export_action()->trigger();
        std::ifstream rows(trace_csv);
        std::string heading, first, second;
        std::getline(rows, heading);
        std::getline(rows, first);
        std::getline(rows, second);
        // getline takes off only the line feed, so the file's CRLF line end leaves a carriage
        // return on the heading.
        QCOMPARE(QString::fromStdString(heading),
                 QString("t (s),before correction,after correction\r"));
        QVERIFY2(first.starts_with("0,") && second.starts_with("0.001,"), second.c_str());
        // Starts at 2 for the two data rows already read. The heading is not counted, so the total
        // is one row for each of the 3000 frames.
        std::size_t more = 2;
        for (std::string line; std::getline(rows, line);) ++more;
        QCOMPARE(more, std::size_t(3000));
        QVERIFY2(s.boxes.isEmpty(), qPrintable(s.boxes.join(" | ")));
        QVERIFY(s.state.ui.command_status->isHidden());

        // The model names the stack itself as its source, although nothing has been saved as a
        // workbook yet.
        QCOMPARE(s.state.model->path(), file);
        QCOMPARE(shell::shown_text(s.state.ui.sheet_box), QString("CF"));
        QCOMPARE(s.state.ui.file_status->text(), QString("File: cells.tif\n"));
        const QStringList metrics = vt::entries(s.state.ui.grid_metric_box);
        QVERIFY2(metrics.contains("Intensity: Mean") && metrics.contains("Number"),
                 qPrintable(metrics.join(" | ")));
        QCOMPARE(s.state.model->settings().empty(), false);

        // The views, Plot and Grid work on it as on a workbook.
        shell::set_shown_text(s.state.ui.mode_box, "All");
        // One line for each of the four binned pixels.
        const QStringList plotted = s.press(s.state.ui.plot_btn);
        QVERIFY2(plotted.contains("Number of lines: 4"), qPrintable(plotted.join(" | ")));
        shell::set_shown_text(s.state.ui.grid_metric_box, "Intensity: Mean");
        const QStringList grid = s.press(s.state.ui.grid_btn);
        QVERIFY2(grid.contains("GRID: double matrix (2, 2)"),
                 qPrintable(grid.join(" | ") + " / " + s.state.ui.command_status->text() + " / " +
                            s.boxes.join(" | ")));
        QVERIFY(s.state.ui.command_status->isHidden());
        // The filter takes its names too.
        const QStringList filtered = s.run([&] {
            // A lower limit of 1e9 lies far above the intensities written, so no pixel can pass.
            // The count "0 of 4" shows that the metric's name was found and applied to all four.
            maps::set_filter(s.state,
                             fcs::pixel_filter{true, {{"Intensity: Mean", 1e9, std::nullopt}}});
        });
        QVERIFY2(filtered.contains("FILTER: 0 of 4 pixels pass"), qPrintable(filtered.join(" | ")));

        // Save xlsx writes it in the exports' layout, every number as it was.
        const auto saved = s.dir.file("cells correlated");
        s.state.ask.choose_save_file = [&](QWidget*, const QString&, const QString&) {
            return shell::file_choice{QString::fromStdString(saved.string()), {}};
        };
        const QStringList wrote = s.press(s.state.ui.save_export_btn);
        QVERIFY2(
            wrote.contains(QString::fromStdString("SAVED WORKBOOK: " + saved.string() + ".xlsx")),
            qPrintable(wrote.join(" | ") + " / " + s.state.ui.command_status->text()));
        // The save succeeds, but nothing has been fitted, so the status line says which sheet is
        // left out. In fitted_stack_saves_its_fit the same line stays hidden.
        QVERIFY2(s.state.ui.command_status->text().contains("without \"CF - Fit Parameters\""),
                 qPrintable(s.state.ui.command_status->text()));
        // Read back from the disk, so the comparison covers both the writing and the reading.
        const model::export_model back(workbook::load_workbook(saved.string() + ".xlsx"));
        const model::curve_matrix& was = s.state.model->curves("CF");
        const model::curve_matrix& is = back.curves("CF");
        QCOMPARE(is.size(), was.size());
        for (std::size_t p = 0; p < was.size(); ++p) {
            const auto a = was.curve(p), b = is.curve(p);
            // Compares the bits rather than using ==, under which a NaN would differ from itself
            // and -0.0 would equal 0.0. The form of equal with both end iterators also fails on
            // curves of unequal length.
            QVERIFY(std::equal(a.begin(), a.end(), b.begin(), b.end(), [](double x, double y) {
                return std::memcmp(&x, &y, sizeof x) == 0;
            }));
        }
    }

    // Fitted, a correlated stack saves its fit as the exports hold theirs, and the workbook
    // opens as an export.
    void fitted_stack_saves_its_fit() {
        session s;
        const auto file = s.dir.file("cells.tif");
        write_noisy_stack(file, 4, 3000);
        stackview::stack_dialog* d = s.open_stack(file);
        QVERIFY(d);
        d->field("Frame time (s)")->setText("0.001");
        // The optics the fit needs for a and w.
        d->field("NA")->setText("1.49");
        // 24 um on the camera at magnification 100 is 0.24 um in the sample.
        d->field("Pixel size (um)")->setText("24");
        d->field("Magnification")->setText("100");
        d->field("Wavelength 1 (nm)")->setText("515");
        d->field("PSF factor 1")->setText("0.8");
        // The fit works on the loaded export, so the stack must be correlated before the Fit
        // button is pressed.
        s.correlate(d);
        s.press(s.state.ui.fit_btn);
        fitview::fit_dialog* fit = fitview::open_fit_dialog(s.state);
        QVERIFY(fit);
        const QStringList fitted = s.press(fit->run_button());
        // The failure text gathers the places where a refused fit could show its reason: the
        // printed lines, the status, the boxes, the dialog's note on missing entries, and the
        // values a and w.
        QVERIFY2(fitted.join(" ").contains("FIT: Fit 1"),
                 qPrintable(fitted.join(" | ") + " / " + s.state.ui.command_status->text() + " / " +
                            s.boxes.join(" | ") + " / " + fit->missing_label()->text() + " / " +
                            QString::number(fit->run_button()->isEnabled()) + " a=" +
                            fit->optics_entry(0)->text() + " w=" + fit->optics_entry(1)->text()));
        // The results do not depend on the dialog: "Fit 1" is drawn, saved and read from the model
        // after it is closed.
        fit->close();

        // The views a computed export can draw: no fit functions of its own, but the fit report,
        // which draws the fit set beside the curve with its residuals and parameters.
        const QStringList views = vt::entries(s.state.ui.sheet_box);
        QVERIFY2(!views.contains("CF - Fit Functions") && !views.contains("CF + Fit"),
                 qPrintable(views.join(" | ")));
        QVERIFY2(views.contains("CF + Fit + Residuals"), qPrintable(views.join(" | ")));
        shell::set_shown_text(s.state.ui.sheet_box, "CF + Fit + Residuals");
        shell::set_shown_text(s.state.ui.mode_box, "Single");
        // Takes a pixel from the model's own labels, as the entries expect label coordinates,
        // which need not be plain indices once pixels are binned.
        const fcs::pixel_coord first = s.state.model->labels().pixels.front();
        s.state.ui.x_entry->setText(QString::number(first.x));
        s.state.ui.y_entry->setText(QString::number(first.y));
        const QStringList plotted = s.press(s.state.ui.plot_btn);
        QVERIFY2(s.state.ui.command_status->isHidden(),
                 qPrintable(s.state.ui.command_status->text() + " / " + plotted.join(" | ")));
        QCustomPlot* canvas = s.state.current_fig->data()->canvas();
        const auto& drawn = figure::curve_layer::find(canvas)->entries();
        // A source beginning with "Fit 1" tells the curve of the fit set from the measured one.
        QVERIFY(std::any_of(drawn.begin(), drawn.end(),
                            [](const auto& e) { return e.source.startsWith("Fit 1"); }));
        QVERIFY(!curves::residual_lines(canvas).empty());
        QVERIFY(curves::fit_parameter_box(canvas)->text().startsWith("Fit 1\nN = "));

        // This name has its extension already, and the message must show it unchanged, with no
        // second ".xlsx".
        const auto saved = s.dir.file("fitted.xlsx");
        s.state.ask.choose_save_file = [&](QWidget*, const QString&, const QString&) {
            return shell::file_choice{QString::fromStdString(saved.string()), {}};
        };
        const QStringList wrote = s.press(s.state.ui.save_export_btn);
        QVERIFY2(wrote.contains(QString::fromStdString("SAVED WORKBOOK: " + saved.string() +
                                                       " CF - Fit Parameters from Fit 1;")),
                 qPrintable(wrote.join(" | ")));
        // With a fit to write, no sheet is left out and the status has nothing to report.
        QVERIFY(s.state.ui.command_status->isHidden());
        model::parts whole;
        whole.whole = true;
        const auto back = model::load_export(saved, whole);
        QVERIFY(back->has_group(fcs::group::cf));
        // The loaded model keeps the parameter under the name of its fit set, "Fit 1: D", while
        // the saved workbook holds it as plain "D", the way an export does.
        const auto* d_back = back->param("D");
        const auto* d_fit = s.state.model->param("Fit 1: D");
        QVERIFY(d_back && d_fit);
        // Compares whole vectors with ==, so the pixel count and each value must come back
        // exactly.
        QCOMPARE(*d_back, *d_fit);
    }

    // A workbook read from a file is saved as that file already.
    void save_of_a_workbook_says_so() {
        session s;
        bool asked = false;
        // The chooser only notes that it was called. The refusal has to come before it, so the
        // user is not asked for a name in vain.
        s.state.ask.choose_save_file = [&](QWidget*, const QString&, const QString&) {
            asked = true;
            return shell::file_choice{};
        };
        s.press(s.state.ui.save_export_btn);
        QVERIFY(!asked);
        QCOMPARE(s.boxes,
                 QStringList{"information: Save Workbook: run1.xlsx is a workbook already."});
    }

    // Each refusal names what is wrong and leaves the workbook loaded before as it was.
    void refusals_keep_the_export_loaded() {
        session s;
        // Comparing shared pointers tests for the same object, not for equal contents. Holding
        // this share also keeps the old model alive, so a new one cannot turn up at its address
        // and pass by chance.
        const std::shared_ptr<const model::export_model> before = s.state.model;

        // Not a TIFF: refused before the dialog, naming the file.
        const auto text = s.dir.file("notes.tif");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the stack is opened.
        std::ofstream(text) << "not an image";
        QVERIFY(!s.open_stack(text));
        QVERIFY(!s.state.ui.command_status->isHidden());
        QVERIFY2(s.state.ui.command_status->text().contains("notes.tif"),
                 qPrintable(s.state.ui.command_status->text()));
        QCOMPARE(s.state.model, before);

        const auto file = s.dir.file("small.tif");
        write_noisy_stack(file, 2, 2500);
        // One wrong entry: the field, what is typed into it, and a word that the dialog's message
        // must contain.
        struct bad {
            const char* field;
            const char* text;
            const char* named;
        };
        // A word in place of a number, a blank, a region of 9 on a stack 2 pixels wide, and a
        // decimal comma, which must be refused rather than read as 0 or 1.
        for (const bad& b :
             {bad{"Binning", "two", "Binning"}, bad{"Frame time (s)", "", "Frame time (s)"},
              bad{"Region width", "9", "region"},
              bad{"Frame time (s)", "0,001", "Frame time (s)"}}) {
            // Each case starts from a newly opened dialog, so no wrong entry carries over to the
            // next.
            stackview::stack_dialog* d = s.open_stack(file);
            QVERIFY(d);
            // A valid frame time goes in first, since the stack has none of its own. Where the
            // case is about that field, the next line overwrites it. Either way just one field is
            // wrong.
            d->field("Frame time (s)")->setText("0.001");
            d->field(b.field)->setText(b.text);
            s.correlate(d);
            QVERIFY2(d->problem().contains(b.named), qPrintable(d->problem()));
            // The refusal shows in the main window's status as well as in the dialog.
            QVERIFY2(!s.state.ui.command_status->isHidden(), b.field);
            QCOMPARE(s.state.model, before);
        }
        // Too few frames for the correlator.
        const auto short_file = s.dir.file("short.tif");
        write_noisy_stack(short_file, 2, 40);
        stackview::stack_dialog* d = s.open_stack(short_file);
        d->field("Frame time (s)")->setText("0.001");
        s.correlate(d);
        // The message gives the number of frames found, so the user can see why the stack is too
        // short.
        QVERIFY2(d->problem().contains("40 frames"), qPrintable(d->problem()));
        QCOMPARE(s.state.model, before);
    }

    // A dark stack is chosen as the stack is, and its per-pixel mean is what is taken off.
    void dark_stack_is_chosen_from_the_dialog() {
        session s;
        const auto file = s.dir.file("cells.tif");
        const auto dark = s.dir.file("dark.tif");
        write_noisy_stack(file, 2, 2500);
        vt::tiff_stack_options o;
        o.frames = 20;
        o.page.width = o.page.height = 2;
        // The 20 frames are alike, so their mean is exact: 90, 91, 92 and 93 for the four pixels.
        // The steps in x and y differ, so swapped axes would show.
        vt::write_tiff_stack(dark.string(), o, [](std::uint64_t, std::uint32_t x, std::uint32_t y) {
            return 90.0 + x + 2.0 * y;
        });
        stackview::stack_dialog* d = s.open_stack(file);
        QVERIFY(d);
        d->field("Frame time (s)")->setText("0.001");
        s.correlate(d);
        // A copy, because the second correlation replaces the model that owns these numbers.
        const std::vector<double> plain = *s.state.model->param("Intensity: Mean");

        d = s.open_stack(file);
        QVERIFY(d);
        d->field("Frame time (s)")->setText("0.001");
        QPushButton* choose = d->findChild<QPushButton*>("choose_dark_btn");
        QVERIFY(choose);
        QCOMPARE(choose->accessibleName(), QString("Choose dark stack"));
        QVERIFY(!choose->isEnabled());  // a constant background needs no file
        d->list("Background")->setCurrentIndex(2);
        QVERIFY(choose->isEnabled());
        s.answer = QString::fromStdString(dark.string());
        s.press(choose);
        QCOMPARE(d->field("Dark stack")->text(), s.answer);
        const QStringList trace = s.correlate(d);
        QVERIFY2(trace.join(" ").contains("CORRELATED: 2x2 pixels 2500 frames"),
                 qPrintable(trace.join(" | ") + " / " + d->problem()));
        const auto& settings = s.state.model->settings();
        // The settings are name and value pairs in a sequence, so the row is found by its name.
        // The path of the dark stack must be recorded there.
        const auto dark_row = std::find_if(settings.begin(), settings.end(),
                                           [](const auto& p) { return p.first == "Dark stack"; });
        QVERIFY(dark_row != settings.end());
        QCOMPARE(QString::fromStdString(dark_row->second), s.answer);
        // Pixels row by row: (0, 0), (1, 0), (0, 1), (1, 1).
        const std::vector<double>& taken = *s.state.model->param("Intensity: Mean");
        // For p = 3, x is 3 % 2 = 1 and y is 3 / 2 = 1, so 90 + 1 + 2 = 93 is taken off. The full
        // dark mean appears as the difference because the first run took off no background.
        // QCOMPARE allows doubles a tiny relative error, which covers the rounding of the means.
        for (std::size_t p = 0; p < 4; ++p)
            QCOMPARE(plain[p] - taken[p], 90.0 + double(p % 2) + 2.0 * double(p / 2));
    }

    // Saving a large export runs under the progress dialog; Cancel leaves the target as it was.
    void cancelled_save_leaves_the_target() {
        session s;
        const auto file = s.dir.file("wide.tif");
        // 64 x 64 gives 4096 curves, enough work for the progress dialog to appear during the
        // save. If the save finished sooner, there would be nothing to cancel.
        write_noisy_stack(file, 64, 2200);
        stackview::stack_dialog* d = s.open_stack(file);
        QVERIFY(d);
        d->field("Frame time (s)")->setText("0.001");
        d->list("Bleach correction")->setCurrentIndex(0);
        // contains on a list needs a whole line to match, unlike the searches in joined text
        // elsewhere.
        QVERIFY(s.correlate(d).contains("CORRELATED: 64x64 pixels 2200 frames"));
        const auto target = s.dir.file("wide.xlsx");
        // Known contents in the target show later whether a cancelled save touched it.
        std::ofstream(target) << "before";
        s.state.ask.choose_save_file = [&](QWidget*, const QString&, const QString&) {
            return shell::file_choice{QString::fromStdString(target.string()), {}};
        };
        // Set up before the press, which returns only when the save is over.
        vt::press_cancel_once_shown(s.state.ui.window);
        const QStringList wrote = s.press(s.state.ui.save_export_btn);
        QVERIFY2(!wrote.join(" ").contains("SAVED WORKBOOK"), qPrintable(wrote.join(" | ")));
        // Cancel is the user's own choice and is not reported as a failure.
        QVERIFY(s.state.ui.command_status->isHidden());
        std::ifstream in(target);
        std::string kept;
        // A target that was removed or emptied would leave kept empty, so this catches those cases
        // as well as an overwritten file.
        std::getline(in, kept);
        QCOMPARE(QString::fromStdString(kept), QString("before"));
    }

    void cancel_changes_nothing() {
        session s;
        const std::shared_ptr<const model::export_model> before = s.state.model;
        const auto file = s.dir.file("long.tif");
        // Long enough that the progress dialog shows: a stack of 32 x 32 x 30,000 frames with
        // a sliding-window correction, which takes every frame's neighbours.
        write_noisy_stack(file, 32, 30000);
        stackview::stack_dialog* d = s.open_stack(file);
        QVERIFY(d);
        d->field("Frame time (s)")->setText("0.001");
        d->list("Bleach correction")->setCurrentIndex(4);
        // The list is set by position, so the text is checked too: a reordered list fails here
        // instead of quietly testing a faster correction.
        QCOMPARE(d->list("Bleach correction")->currentText(), QString("sliding window"));
        // Waits on the stack dialog, where the save test above waits on the main window. It too
        // must be set up before the press.
        vt::press_cancel_once_shown(d);
        const QStringList trace = s.correlate(d);
        QVERIFY2(!trace.join(" ").contains("CORRELATED"), qPrintable(trace.join(" | ")));
        // Still the same object, so the cancelled run put no partial result in its place.
        QCOMPARE(s.state.model, before);
        QVERIFY(s.state.ui.command_status->isHidden());
    }
};

QTEST_MAIN(stack_window_test)
#include "stack_window_test.moc"
