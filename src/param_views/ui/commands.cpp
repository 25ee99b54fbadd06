/*
 * Carries out the two buttons: each takes the metric names from the lists, samples the open model
 * under the current filter, opens a window on the samples and links its view to the application
 * state. The guard has to come first, as everything after it needs a loaded file. Joining the
 * linked views comes last, when the view already has its source and callbacks.
 */
#include "param_views/ui/commands.h"

#include <QComboBox>
#include <QSpinBox>
#include <string>

#include "fcs/pixel_filter.h"
#include "figure/ui/figure_window.h"
#include "maps/ui/linked_views.h"
#include "model/ui/loaded_model.h"
#include "param_views/param_samples.h"
#include "param_views/ui/histogram_window.h"
#include "param_views/ui/scatter_window.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "workbook/ui/guards.h"

namespace velmora::param_views {

namespace {

QString shown(const QComboBox* box) { return box ? shell::shown_text(box) : QString(); }

// With no filter set, a default-constructed one is passed on, so the sampling call looks the same
// either way.
fcs::pixel_filter filter_of(const shell::app_state& state) {
    return state.filter ? *state.filter : fcs::pixel_filter{};
}

}  // namespace

void open_histogram(shell::app_state& state) {
    if (!model::require_file(state)) return;
    const QString metric = shown(state.ui.grid_metric_box);
    param_samples samples = read_samples(model::model_of(state), model::columns_of(state),
                                         filter_of(state), metric.toStdString());
    // Counted before the move below, after which the vector can no longer be relied on for the
    // trace.
    const std::size_t n = samples.first.size();
    figure::figure_window* window =
        open_histogram_window(metric, std::move(samples.first), state.ask);
    histogram_view* view = histogram_view::of(window);
    view->set_source(state.model);
    shell::trace("HISTOGRAM: " + metric.toStdString() + " " + std::to_string(n) + " " +
                 std::to_string(view->bins_box()->value()));
    maps::join_views(state, view);
}

void open_scatter(shell::app_state& state) {
    if (!model::require_file(state)) return;
    const QString metric = shown(state.ui.grid_metric_box);
    const QString second = shown(state.ui.scatter_metric_box);
    param_samples samples =
        read_samples(model::model_of(state), model::columns_of(state), filter_of(state),
                     metric.toStdString(), second.toStdString());
    const std::size_t n = samples.pixels.size();
    figure::figure_window* window =
        open_scatter_window(metric, second, std::move(samples), state.ask);
    scatter_view* view = scatter_view::of(window);
    view->set_source(state.model);
    // Both callbacks hold the state by reference, so it must outlive the view that stores them.
    view->on_selection = [&state](const pixel_list& pixels) {
        maps::outline_pixels(state, pixels);
    };
    view->on_plot = [&state](const pixel_list& pixels) {
        // Plotting goes through run_command under the name "plot"; outlining calls the maps
        // directly.
        shell::run_command(state, "plot", [&] { maps::plot_pixels(state, pixels); });
    };
    shell::trace("SCATTER: " + metric.toStdString() + " " + second.toStdString() + " " +
                 std::to_string(n));
    maps::join_views(state, view);
}

}  // namespace velmora::param_views
