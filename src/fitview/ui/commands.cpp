/*
 * Connects the Fit dialog to the loaded export: it opens the dialog, runs fits for it and hands
 * the results to reports, metric lists and the comparison window. A run goes from the dialog's
 * form to a list of pixels and options, then to a worker under the progress dialog, and its result
 * becomes an entry of state.fits. The mean-curve fit takes the same form but runs at once and
 * yields only text. Sets count only while they belong to the loaded export, which is tested
 * wherever state.fits is read, since another export may be loaded while windows stay open.
 */
#include "fitview/ui/commands.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "batch/export_fit.h"
#include "curves/fit_report.h"
#include "fitview/fit_compare.h"
#include "fitview/fit_sets.h"
#include "fitview/ui/compare_window.h"
#include "fitview/ui/fit_dialog.h"
#include "maps/linked_state.h"
#include "maps/ui/commands.h"
#include "maps/ui/linked_views.h"
#include "model/ui/loaded_model.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "shell/ui/progress.h"
#include "workbook/ui/guards.h"

namespace velmora::fitview {

namespace {

// The fit sets of the loaded export, made on first use; those of an export loaded before go.
fit_sets& sets_of(shell::app_state& state) {
    const model::export_model& m = model::model_of(state);
    // Sets whose export is gone match no model, so they are replaced here as well as those of
    // another export still alive.
    if (!state.fits || !state.fits->belong_to(&m))
        state.fits = std::make_shared<fit_sets>(state.model);
    return *state.fits;
}

// The sets of the loaded export, or null while it has none.
const fit_sets* loaded_sets(shell::app_state& state) {
    // Unlike sets_of this makes nothing, so a dialog can ask for the sets before the first run and
    // get null.
    if (!state.fits || !state.model) return nullptr;
    return state.fits->belong_to(state.model.get()) ? state.fits.get() : nullptr;
}

// A fit report draws the chosen set of the loaded export where its group is the report's.
void install_report(shell::app_state& state) {
    // Installed once and then kept. The function reads state.fits, and the set shown, each time it
    // is called, so later runs, renames and newly loaded exports need no second installation.
    if (state.report_fit) return;
    state.report_fit =
        [&state](const model::export_model& m, std::string_view parameter_sheet,
                 const fcs::pixel_coord& pixel) -> std::shared_ptr<const curves::report_fit> {
        const auto g = model::group_of_fit_sheet(parameter_sheet);
        if (!g || !state.fits || !state.fits->belong_to(&m) || !state.fits->shown) return nullptr;
        const fit_entry& entry = state.fits->entries()[*state.fits->shown];
        // A set fitted on one group says nothing about another group's curves, so the report then
        // gets no extra fit.
        if (entry.in != *g) return nullptr;
        // A pixel the set has no valid fit of shows why, without a curve.
        auto drawn = report_of(m, entry, pixel);
        if (!drawn) drawn = reason_of(m, entry, pixel);
        if (!drawn) return nullptr;
        return std::make_shared<const curves::report_fit>(std::move(*drawn));
    };
}

void compare_sets(shell::app_state& state, fit_dialog* dialog) {
    const fit_sets* sets = loaded_sets(state);
    if (!sets || sets->entries().empty()) throw std::runtime_error("no fit set to compare yet");
    // The sets of the group of the set chosen, as fits of the same pixels compare.
    const std::size_t index = sets->shown.value_or(0);
    const fit_entry& chosen = sets->entries()[index];
    std::vector<std::string> left_out;
    const std::vector<std::string> tables = comparable_tables(*sets, index, &left_out);
    const model::export_model& m = model::model_of(state);
    const fit_comparison c = compare_fits(m, tables, chosen.in);
    // The dialog keeps at most one comparison open; an earlier one would show sets and names as
    // they were before.
    for (auto* earlier : dialog->findChildren<compare_window*>()) earlier->close();
    auto* window =
        new compare_window(QString::fromStdString(m.path().filename().string()), c, dialog);
    window->setAttribute(Qt::WA_DeleteOnClose);
    shell::trace("COMPARE FITS: " + std::to_string(tables.size()) + " sets " +
                 std::to_string(c.compared) + " pixels");
    // The button's handler outlives this call, so the comparison and the table's name are held in
    // shared storage that its copies keep alive.
    const auto comparison = std::make_shared<const fit_comparison>(c);
    auto table = std::make_shared<std::string>();
    // The window does not keep its export loaded.
    const std::weak_ptr<const model::export_model> compared = state.model;
    window->on_map = [&state, comparison, table, compared] {
        shell::run_command(state, "compare_map", [&] {
            const auto owner = compared.lock();
            // The map would be drawn from the export now loaded, so the comparison must be of that
            // same one. The lock also keeps it alive while the table is added.
            if (!owner || state.model != owner)
                throw std::runtime_error("another export was loaded since the comparison");
            // Only the first click adds the table. Later clicks find its name here and just choose
            // the metric again, so the model does not gain a copy per click.
            if (table->empty()) {
                *table = add_choice_table(*owner, *comparison);
                maps::metric_names_changed(state);
            }
            shell::set_shown_text(state.ui.grid_metric_box,
                                  QString::fromStdString(*table + ": preferred"));
            maps::open_grid(state);
        });
    };
    window->show();
    if (!left_out.empty()) {
        std::string names;
        for (const std::string& t : left_out) names += (names.empty() ? "" : ", ") + t;
        // The sets left out differ from the chosen one only in weighting, so the notice names the
        // opposite of the chosen set's: for a weighted choice, the others were fitted unweighted.
        shell::show_notice(
            state, QString::fromStdString(names + (left_out.size() == 1 ? " is" : " are") +
                                          " left out of the comparison: fitted " +
                                          (chosen.set->weighted ? "unweighted" : "weighted") +
                                          ", unlike " + chosen.table));
    }
}

void connect_dialog(shell::app_state& state, fit_dialog* dialog) {
    // Called first in the run, average, compare and rename handlers, so that a dialog left open
    // over an earlier export stops there and does not act on the new one.
    const auto current = [&state, dialog] {
        if (!dialog->shows(state.model.get()))
            throw std::runtime_error("another export was loaded since the Fit dialog opened");
    };
    dialog->on_run = [&state, dialog, current] {
        shell::run_command(state, "run_fit", [&] {
            current();
            QString error;
            const std::optional<fit_form> form = dialog->read(&error);
            if (!form) throw std::invalid_argument(error.toStdString());
            run_fit(state, *form);
            dialog->show_sets(loaded_sets(state));
        });
    };
    dialog->on_average = [&state, dialog, current] {
        shell::run_command(state, "fit_average", [&] {
            current();
            QString error;
            const std::optional<fit_form> form = dialog->read(&error);
            if (!form) throw std::invalid_argument(error.toStdString());
            QLabel* shown = dialog->average_label();
            // Cleared before the fit starts: if the fit throws, the label stays hidden and does
            // not show the result of an earlier request.
            shown->clear();
            shown->setVisible(false);
            const std::string text = fit_average(state, *form);
            shown->setText(QString::fromStdString(text));
            shown->setVisible(true);
        });
    };
    dialog->on_compare = [&state, dialog, current] {
        shell::run_command(state, "compare_fits", [&] {
            current();
            compare_sets(state, dialog);
        });
    };
    dialog->on_rename = [&state, dialog, current](std::size_t index, const QString& name) {
        shell::run_command(state, "rename_fit", [&] {
            current();
            sets_of(state).rename(index, name.trimmed().toStdString());
            // The rename has added a table to the model, so the metric lists are told before the
            // dialog lists the sets anew.
            maps::metric_names_changed(state);
            dialog->show_sets(loaded_sets(state));
        });
    };
    dialog->on_choose = [&state](std::size_t index) {
        if (state.model && state.fits && state.fits->belong_to(state.model.get()))
            state.fits->shown = index;
    };
}

}  // namespace

fit_dialog* open_fit_dialog(const shell::app_state& state) {
    if (!state.ui.window) return nullptr;
    // Hidden dialogs are passed over, as one that was closed may still be a child of the window
    // until it is deleted.
    for (auto* d : state.ui.window->findChildren<fit_dialog*>())
        if (d->isVisible()) return d;
    return nullptr;
}

void open_fit(shell::app_state& state) {
    if (!model::require_file(state)) return;
    model::model_of(state);
    for (auto* earlier : state.ui.window->findChildren<fit_dialog*>()) {
        earlier->close();
        earlier->deleteLater();
        // Deletion waits for the event loop; taking the parent away now keeps a search of the
        // window's children from finding the old dialog meanwhile. The loop walks a list already
        // built, so this does not disturb it.
        earlier->setParent(nullptr);
    }
    auto* dialog = new fit_dialog(state.model, state.ui.window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect_dialog(state, dialog);
    dialog->show_sets(loaded_sets(state));
    dialog->show();
    dialog->raise();
}

std::string fit_average(shell::app_state& state, const fit_form& form) {
    const model::export_model& m = model::model_of(state);
    // Kept in a local so that the pointer into it stays good through chosen_pixels. Null there
    // means that no filter is in use.
    const auto passing = model::filter_result_of(state);
    std::vector<fcs::pixel_coord> picked;
    if (state.linked) picked = state.linked->picked;
    batch::export_fit_options options =
        options_of(form, chosen_pixels(m, form, passing ? &passing->passing : nullptr, picked));
    // One curve is fitted here, at once: no run in the background is needed.
    const batch::export_average_fit f = batch::fit_export_average(m, options);
    shell::trace("FIT AVERAGE: " + std::to_string(f.fit.curve.curves) + " curves " +
                 (f.fit.fit.status == fit::fit_status::ok ? "fitted" : "not fitted"));
    return average_text(f);
}

void run_fit(shell::app_state& state, const fit_form& form) {
    const model::export_model& m = model::model_of(state);
    const std::shared_ptr<const model::export_model> owner = state.model;
    const auto passing = model::filter_result_of(state);
    std::vector<fcs::pixel_coord> picked;
    if (state.linked) picked = state.linked->picked;
    std::vector<std::uint32_t> pixels =
        chosen_pixels(m, form, passing ? &passing->passing : nullptr, picked);
    // Counted before the list is moved into the options; the label and the messages below need the
    // number.
    const std::size_t fitted = pixels.size();
    const batch::export_fit_options options = options_of(form, std::move(pixels));
    // Checked here, so that a request no pixel can use is named before any work starts.
    fit::check(options.request);

    // The worker owns what it touches: it may outlive this call if Cancel abandons it.
    struct shared_run {
        std::atomic<bool> cancel{false};
        std::mutex lock;
        std::optional<batch::export_fit> result;
    };
    auto run = std::make_shared<shared_run>();
    // An empty list means no starts from the export. It is shared with the worker because the run
    // control is filled from it on the worker's side.
    auto starts = std::make_shared<const std::vector<double>>(
        form.start_from_export ? export_starts(m, form.in) : std::vector<double>{});
    // The file name is filled in last, so a "%1" within it is not mistaken for a place to fill.
    const QString label = QStringLiteral("Fitting %1 pixels of %2")
                              .arg(fitted)
                              .arg(QString::fromStdString(m.path().filename().string()));
    const bool ended = shell::run_with_progress(
        state.ui.window, label, [run, owner, options, starts](const auto& report) {
            fit::run_control control;
            control.cancel = &run->cancel;
            control.starts = *starts;
            // This callback both reports progress and carries Cancel back: when `report` returns
            // false the flag is set, and the fit sees it through control.cancel. With 50 of 200
            // pixels done it reports 0.25; a total of 0 reports 1 and avoids dividing by zero.
            control.progress = [&](std::size_t done, std::size_t total) {
                if (!report(total ? static_cast<double>(done) / static_cast<double>(total) : 1.0))
                    run->cancel = true;
            };
            batch::export_fit result = batch::fit_export(*owner, options, control);
            const std::lock_guard guard(run->lock);
            run->result = std::move(result);
        });
    std::optional<batch::export_fit> result;
    {
        // The lock is needed even after the progress dialog has returned, since a worker that was
        // abandoned may be storing its result at this moment.
        const std::lock_guard guard(run->lock);
        result = std::move(run->result);
    }
    // No result was stored by the time the wait ended, so there is nothing to keep; whatever the
    // worker stores later goes away with `run`.
    if (!result) {
        shell::trace("FIT: cancelled, nothing fitted");
        return;
    }
    // `done` counts pixels the fit reached, whether it succeeded or not; `valid` counts the good
    // ones. If 100 were asked for, 40 reached and 30 fitted well, the trace says 30 of 100 valid,
    // cancelled after 40.
    std::size_t done = 0, valid = 0;
    for (std::size_t i = 0; i < result->set.pixels; ++i) {
        const fit::fit_status s = result->set.status[i];
        done += s != fit::fit_status::cancelled && s != fit::fit_status::not_chosen ? 1 : 0;
        valid += result->set.valid(i) ? 1 : 0;
    }
    // A cancelled run that reached some pixels goes on and becomes a set; only one that reached
    // none is dropped.
    if (!ended && done == 0) {
        shell::trace("FIT: cancelled, nothing fitted");
        return;
    }
    // Read before the result is moved into the set list.
    const bool sd_missing = result->sd_missing;
    const fit_entry& entry = sets_of(state).add(std::move(*result), form.in, fitted);
    install_report(state);
    maps::metric_names_changed(state);
    shell::trace("FIT: " + entry.table + " " + std::to_string(valid) + " of " +
                 std::to_string(fitted) + " pixels valid" +
                 (entry.set->cancelled ? ", cancelled after " + std::to_string(done) : ""));
    if (sd_missing) {
        shell::show_notice(
            state, QString::fromStdString(
                       entry.table + ": fitted unweighted, the export has no \"" +
                       fcs::sheet_name(form.in, fcs::group_sheet::standard_deviation) + "\""));
    }
}

}  // namespace velmora::fitview
