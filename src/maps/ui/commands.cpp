#include "maps/ui/commands.h"

#include <QComboBox>
#include <QLabel>
#include <string>

#include "fcs/observation_area.h"
#include "maps/colormaps.h"
#include "maps/grid_cells.h"
#include "maps/ui/heatmap.h"
#include "maps/ui/linked_views.h"
#include "maps/ui/surface.h"
#include "model/ui/loaded_model.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "workbook/ui/guards.h"

namespace velmora::maps {

namespace {

QString metric_text(const shell::app_state& state) {
    return state.ui.grid_metric_box ? shell::shown_text(state.ui.grid_metric_box) : QString();
}

const colormap_table& chosen_colormap(const shell::app_state& state) {
    const QString name = state.ui.cmap_box ? shell::shown_text(state.ui.cmap_box)
                                           : QString::fromUtf8(colormap_names().front());
    const colormap_table* table = find_colormap(name.toStdString());
    // Throwing here ends the command before a window is opened.
    if (table == nullptr) {
        throw std::invalid_argument("no colour map named \"" + name.toStdString() + "\"");
    }
    return *table;
}

// A pick in the colour-map list opens a further 2-D heatmap, but only once a correlation figure
// has been recorded; a closed figure window still counts.
void install_cmap_reaction(shell::app_state& state) {
    // Assigning replaces the earlier reaction, so repeated calls do not pile up; state is held by
    // reference and must outlive the lambda.
    state.cmap_reaction = [&state] {
        if (!state.current_fig.has_value()) return;
        shell::run_command(state, "open_grid", [&state] { open_grid(state); });
    };
}

// The cells of `g` whose pixel's fit failed: the grid maps their values all the same, and the
// maps mark them.
std::vector<bool> failed_cells(shell::app_state& state, const grid& g) {
    const model::export_model& m = model::model_of(state);
    return failed_fit_cells(g, m.labels().pixels, m.valid());
}

// The side of a map cell on the sample, from the settings, when they give it.
std::optional<double> pixel_side(shell::app_state& state) {
    return fcs::areas_of(model::model_of(state).optics()).side;
}

}  // namespace

grid build_grid(shell::app_state& state) {
    if (!state.model) throw std::logic_error("no workbook is loaded");
    return build_grid(model::model_of(state), metric_text(state).toStdString(),
                      model::columns_of(state));
}

void open_grid(shell::app_state& state) {
    if (!model::require_file(state)) return;
    const grid g = build_grid(state);
    shell::trace("GRID: double matrix (" + std::to_string(g.rows) + ", " + std::to_string(g.cols) +
                 ")");
    // While the filter is in use its failing pixels are holes, in the statistics as on the map.
    const auto passing = filter_passing(state);
    const grid shown = passing ? with_holes(g, *passing) : g;
    const grid_stats stats = summarize(shown);
    std::vector<bool> failed = failed_cells(state, g);
    if (state.ui.grid_status) {
        state.ui.grid_status->setText(QString::fromStdString(grid_status_text(stats)));
        // The numbers stay after another Select File: say whose they are, what in the settings
        // they rest on looks wrong, and how many of the cells have no valid fit.
        const std::string metric = metric_text(state).toStdString();
        std::string owner = grid_status_owner(metric, state.model->path());
        const auto* further = model::model_of(state).find_further(metric);
        if (further && !further->implausible.empty()) owner += "\n" + further->implausible;
        linked_of(state).status_owner = owner;
        state.ui.grid_status->setToolTip(
            QString::fromStdString(grid_status_tooltip(owner, count_failed_fits(shown, failed))));
    }
    linked_state& linked = linked_of(state);
    linked.status_grid = g;
    linked.status_source = state.model;
    linked.status_failed = failed;
    const colormap_table& colors = chosen_colormap(state);
    figure::figure_window* window =
        open_heatmap_window(shown, colors, QStringLiteral("2D Heatmap - ") + metric_text(state),
                            metric_text(state), pixel_side(state), std::move(failed), state.ask);
    link_heatmap(state, window, g, passing ? &*passing : nullptr);
    install_cmap_reaction(state);
}

void open_grid_3d(shell::app_state& state) {
    if (!model::require_file(state)) return;
    const grid g = build_grid(state);
    const auto passing = filter_passing(state);
    const colormap_table& colors = chosen_colormap(state);
    surface_window* window = open_surface_window(
        g, passing ? &*passing : nullptr, state.model, colors,
        QStringLiteral("3D Heatmap - ") + metric_text(state), metric_text(state),
        &figure::views_of(state), pixel_side(state), failed_cells(state, g));
    // Its Save and Export Data ask and report as every figure window's do.
    if (window) {
        window->choose_save_file = figure::save_chooser(state.ask);
        window->choose_data_file = figure::data_chooser(state.ask);
        window->report_error = state.ask.error;
    }
    install_cmap_reaction(state);
}

}  // namespace velmora::maps
