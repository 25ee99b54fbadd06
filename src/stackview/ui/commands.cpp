#include "stackview/ui/commands.h"

#include <qcustomplot.h>

#include <QPointer>
#include <QVector>
#include <atomic>
#include <memory>

#include "data_export/table.h"
#include "export_writer/workbook_writer.h"
#include "fcs/export_names.h"
#include "figure/ui/figure_window.h"
#include "fitview/fit_sets.h"
#include "model/correlated_stack.h"
#include "model/ui/loaded_model.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "shell/ui/progress.h"
#include "stack/stack_error.h"
#include "stackview/ui/stack_dialog.h"

namespace velmora::stackview {

namespace {

QPointer<stack_dialog> last_dialog;

const QString stack_files =
    QStringLiteral("TIFF stacks (*.tif *.tiff *.TIF *.TIFF);;All files (*)");

// What the background correlation hands back. Cancel may abandon a correlation that does not
// stop in time, so it owns everything it touches.
struct correlation {
    std::string path;
    stack::correlate_settings settings;
    std::atomic<bool> cancel{false};
    std::shared_ptr<const stack::correlate_result> result;
};

// The intensity trace of the chosen pixel, before and after the bleach correction.
void show_trace(const stack::correlate_result& r, std::size_t pixel, const QString& file,
                double frame_time, const shell::dialog_seam& ask) {
    if (r.trace_raw.empty() || pixel >= r.pixels.size()) return;
    // Named by the pixel's label, as Plot and the maps name it.
    const auto [x, y] = r.pixels[pixel];
    std::unique_ptr<figure::figure_window> owned = figure::make_figure_window(
        QStringLiteral("stack_trace"),
        QStringLiteral("Intensity trace (%1, %2) - %3").arg(x).arg(y).arg(file), ask);
    figure::figure_window* window = owned.release();
    window->setAttribute(Qt::WA_DeleteOnClose);
    const data_export::table table = trace_table(r, frame_time);
    QCustomPlot* plot = window->canvas();
    const auto line = [&](std::size_t column, const QColor& color) {
        const std::vector<double>& time = table.columns[0].values;
        const std::vector<double>& values = table.columns[column].values;
        const QVector<double> t(time.begin(), time.end()), v(values.begin(), values.end());
        QCPGraph* g = plot->addGraph();
        g->setData(t, v, true);
        g->setName(QString::fromStdString(table.columns[column].heading));
        g->setPen(QPen(color, 1));
        // Figure windows add nothing to the legend by themselves.
        g->addToLegend();
    };
    line(1, QColor(0x80, 0x80, 0x80));
    line(2, QColor(0, 0, 0xff));
    window->set_data_table([table] { return table; });
    plot->xAxis->setLabel(QString::fromStdString(table.columns[0].heading));
    plot->yAxis->setLabel(QStringLiteral("Intensity"));
    plot->legend->setVisible(true);
    plot->rescaleAxes();
    window->show();
    plot->replot();
    window->remember_home();
}

}  // namespace

stack_dialog* last_stack_dialog() { return last_dialog; }

void save_export(shell::app_state& state) {
    if (!model::require_file(state)) return;
    const model::export_model& m = model::model_of(state);
    const QString name = QString::fromStdString(m.path().filename().string());
    if (!m.from_arrays()) {
        state.ask.information(state.ui.window, QStringLiteral("Save Workbook"),
                              QStringLiteral("%1 is a workbook already.").arg(name));
        return;
    }
    const shell::file_choice chosen = state.ask.choose_save_file(
        state.ui.window, QStringLiteral("Save %1 as a workbook").arg(name),
        QStringLiteral("Excel workbook (*.xlsx)"));
    if (chosen.path.isEmpty()) return;
    std::filesystem::path target = chosen.path.toStdString();
    if (target.extension().empty()) target += ".xlsx";

    export_writer::save_options options;
    std::string written;
    if (state.fits && state.fits->belong_to(&m)) {
        // Each group's last set, unless a report shows another of that group.
        const auto& entries = state.fits->entries();
        for (const fitview::fit_entry& e : entries)
            options.fit_tables[static_cast<std::size_t>(e.in)] = e.table;
        if (state.fits->shown && *state.fits->shown < entries.size()) {
            const fitview::fit_entry& e = entries[*state.fits->shown];
            options.fit_tables[static_cast<std::size_t>(e.in)] = e.table;
        }
    }
    for (std::size_t g = 0; g < options.fit_tables.size(); ++g) {
        if (!options.fit_tables[g]) continue;
        written += " " +
                   fcs::sheet_name(static_cast<fcs::group>(g), fcs::group_sheet::fit_parameters) +
                   " from " + *options.fit_tables[g] + ";";
    }
    // A large export takes seconds to write: the window keeps painting, and Cancel leaves the
    // target as it was. The work owns the model it writes.
    const std::shared_ptr<const model::export_model> kept = state.model;
    const bool finished = shell::run_with_progress(
        state.ui.window,
        QStringLiteral("Saving %1").arg(QString::fromStdString(target.filename().string())),
        [kept, target, options](const shell::report_fn& report) mutable {
            options.progress = report;
            try {
                export_writer::save_workbook(*kept, target, options);
            } catch (const data_export::export_error& e) {
                // Stopped by Cancel: run_with_progress drops what the work did.
                if (e.cause() == "cancelled") return;
                throw;
            }
        });
    if (!finished) return;
    shell::trace("SAVED WORKBOOK: " + target.string() + (written.empty() ? "" : written));
    // Every export holds its fits; a workbook without them opens in a spreadsheet or a script,
    // not through Select File.
    if (!options.fit_tables[static_cast<std::size_t>(fcs::group::cf)]) {
        shell::show_notice(
            state, QStringLiteral("Saved %1 without \"CF - Fit Parameters\": Select File opens "
                                  "it once a fit of CF is saved with it (Fit, then Save xlsx)")
                       .arg(QString::fromStdString(target.filename().string())));
    }
}

void open_stack(shell::app_state& state) {
    if (!state.ask.choose_open_file) return;
    const QString chosen = state.ask.choose_open_file(
        state.ui.window, QStringLiteral("Open an image stack"), stack_files);
    if (chosen.isEmpty()) return;
    stack_form form;
    form.path = chosen.toStdString();
    // A file that is not a stack is refused here, naming it, before any setting is asked.
    stack_preview preview = read_preview(form.path);
    if (last_dialog) last_dialog->close();
    auto* dialog = new stack_dialog(state.ui.window, std::move(preview), form);
    last_dialog = dialog;
    dialog->choose_file = [&state, dialog](const QString& caption) {
        return state.ask.choose_open_file(dialog, caption, stack_files);
    };
    dialog->on_correlate = [&state, dialog] {
        dialog->show_problem({});
        shell::run_command(state, "correlate_stack", [&] {
            try {
                correlate_stack(state, *dialog);
            } catch (const std::exception& e) {
                dialog->show_problem(QString::fromStdString(e.what()));
                throw;
            }
        });
    };
    dialog->show();
}

void correlate_stack(shell::app_state& state, stack_dialog& dialog) {
    const stack_form form = dialog.form();
    auto job = std::make_shared<correlation>();
    job->path = form.path;
    job->settings = read_form(form, dialog.preview().info);
    job->settings.cancel = &job->cancel;
    const QString file =
        QString::fromStdString(std::filesystem::path(form.path).filename().string());
    const bool finished = shell::run_with_progress(
        &dialog, QStringLiteral("Correlating %1").arg(file), [job](const shell::report_fn& report) {
            job->settings.progress = [job, report](double done) {
                if (!report(done)) job->cancel.store(true);
            };
            try {
                job->result = std::make_shared<const stack::correlate_result>(
                    stack::correlate(job->path, job->settings));
            } catch (const stack::stack_error& e) {
                // Stopped by Cancel: run_with_progress drops what the work did.
                if (e.kind() == stack::error_kind::cancelled) return;
                throw;
            }
        });
    if (!finished || !job->result) return;
    const stack::correlate_result& r = *job->result;
    // The export loaded before stays until the new one is whole.
    std::shared_ptr<const model::export_model> loaded = model::correlated_export(r, form.path);
    if (state.show_export) state.show_export(std::move(loaded));
    // A stack is correlated to be looked at: its curves are the view shown, unless one is.
    if (state.ui.sheet_box && shell::shown_text(state.ui.sheet_box).isEmpty()) {
        shell::set_shown_text(state.ui.sheet_box, QString::fromStdString(fcs::sheet_name(
                                                      fcs::group::cf, fcs::group_sheet::measured)));
    }
    shell::trace(correlated_line(r));
    const double frame_time =
        job->settings.frame_time.value_or(dialog.preview().info.frame_time.value_or(1.0));
    if (job->settings.trace_pixel)
        show_trace(r, *job->settings.trace_pixel, file, frame_time, state.ask);
    // The result is the loaded export now: the main window shows it, not the settings.
    dialog.close();
}

}  // namespace velmora::stackview
