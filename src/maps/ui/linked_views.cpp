#include "maps/ui/linked_views.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardItemModel>
#include <algorithm>
#include <string>

#include "curves/plot_modes.h"
#include "curves/ui/commands.h"
#include "figure/ui/figure_window.h"
#include "maps/grid_cells.h"
#include "maps/ui/filter_dialog.h"
#include "maps/ui/heatmap_link.h"
#include "model/ui/loaded_model.h"
#include "shell/trace.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "workbook/ui/guards.h"

namespace velmora::maps {

namespace {

fcs::pixel_filter filter_of(const shell::app_state& state) {
    return state.filter ? *state.filter : fcs::pixel_filter{};
}

// A failed Save or Export Data is reported as the correlation figure's is, so that tests can
// answer it.
void report_through_the_seam(shell::app_state& state, figure::figure_window* window) {
    window->report_error = state.ask.error;
}

void set_mode(shell::app_state& state, curves::plot_mode mode) {
    // Without a mode box nothing happens. The callers also set the mode in the request, so the
    // plot does not depend on this control.
    if (state.ui.mode_box) {
        shell::set_shown_text(state.ui.mode_box,
                              QString::fromUtf8(curves::plot_mode_name(mode).data()));
    }
}

void set_entry(QLineEdit* entry, std::int64_t value) {
    if (entry) entry->setText(QString::number(value));
}

// The names the export offers beyond its header, after the header's names: one it cannot compute
// stays in the list, greyed, with what it lacks as its tooltip, so that the user learns the name
// exists and why it is not there for this workbook.
void add_further_names(QComboBox* box, const model::export_model& m) {
    auto* items = qobject_cast<QStandardItemModel*>(box->model());
    for (const auto& f : m.further_names()) {
        box->addItem(QString::fromStdString(f.name));
        const int row = box->count() - 1;
        // Offered, but from a setting that looks wrong: the tooltip names it and its value.
        if (f.available() && !f.implausible.empty())
            box->setItemData(row, QString::fromStdString(f.implausible), Qt::ToolTipRole);
        if (f.available()) continue;
        box->setItemData(row, QString::fromStdString(f.missing), Qt::ToolTipRole);
        if (items) items->item(row)->setEnabled(false);
    }
}

// A metric list's entries: the header's names, then the names the export offers besides; the
// list keeps showing what it showed.
void fill_metric_list(QComboBox* box, const model::export_model& m) {
    const QString shown = shell::shown_text(box);
    QStringList names;
    for (const auto& [name, column] : m.columns()) names << QString::fromStdString(name);
    shell::set_entries(box, names);
    add_further_names(box, m);
    shell::set_shown_text(box, shown);
}

// The curves come up where the map was clicked, not behind it.
void raise_curves(shell::app_state& state) {
    // Two checks: the handle may never have been set, and the window it points to may be gone.
    if (state.current_fig && !state.current_fig->isNull()) state.current_fig->data()->raise();
}

}  // namespace

void join_views(shell::app_state& state, QObject* owner, figure::linked_view* view) {
    figure::views_of(state).add(owner, view);
    if (state.linked && !state.linked->picked.empty()) view->set_picked(state.linked->picked);
}

linked_state& linked_of(shell::app_state& state) {
    // The returned reference holds until state.linked is replaced.
    if (!state.linked) state.linked = std::make_shared<linked_state>();
    return *state.linked;
}

std::optional<fcs::valid_pixels> filter_passing(shell::app_state& state) {
    const auto result = model::filter_result_of(state);
    if (!result) return std::nullopt;
    return result->passing;
}

QString filter_status_of(shell::app_state& state) {
    const auto result = model::filter_result_of(state);
    if (!result) return QStringLiteral("Filter: off");
    return QString::fromStdString(fcs::filter_status_text(*state.filter, *result));
}

namespace {

// The filter over the loaded workbook: the status line, the FILTER trace line, the status grid
// and the linked views. Returns the status text.
QString show_on_workbook(shell::app_state& state, const fcs::pixel_filter& filter) {
    if (!state.model) {
        if (state.ui.filter_status) state.ui.filter_status->setText(QStringLiteral("Filter: off"));
        return QStringLiteral("Filter: off");
    }
    const fcs::col_map columns = model::columns_of(state);
    const model::export_model& m = model::model_of(state);

    // Counted once here; the maps, the other windows and every later command take this result.
    std::shared_ptr<const fcs::filter_result> result;
    if (filter.in_use()) result = m.passing(filter);
    const QString status = result ? QString::fromStdString(fcs::filter_status_text(filter, *result))
                                  : QStringLiteral("Filter: off");
    if (state.ui.filter_status) state.ui.filter_status->setText(status);
    if (result) {
        shell::trace("FILTER: " + std::to_string(result->passing.size()) + " of " +
                     std::to_string(result->total) + " pixels pass");
    }
    const fcs::valid_pixels* passing = result ? &result->passing : nullptr;
    const linked_state& linked = linked_of(state);
    if (state.ui.grid_status && linked.status_grid && linked.status_source.lock() == state.model) {
        const grid shown =
            passing ? with_holes(*linked.status_grid, *passing) : *linked.status_grid;
        state.ui.grid_status->setText(QString::fromStdString(grid_status_text(summarize(shown))));
        state.ui.grid_status->setToolTip(QString::fromStdString(grid_status_tooltip(
            linked.status_owner, count_failed_fits(shown, linked.status_failed))));
    }

    const figure::filter_change change{passing, &m, &columns};
    for (figure::linked_view* view : figure::views_of(state).showing(&m)) view->set_passing(change);
    return status;
}

// `followers_too` is false where only the workbook changed: the followers' numbers do not depend
// on it, and a study summarising every workbook again at each Select File would be wasted.
QString put_filter(shell::app_state& state, const fcs::pixel_filter& requested,
                   bool followers_too) {
    // `requested` may be the filter state.filter holds, which the assignment frees: read the copy.
    const auto kept = std::make_shared<const fcs::pixel_filter>(requested);
    state.filter = kept;
    const fcs::pixel_filter& filter = *kept;
    QString status;
    try {
        status = show_on_workbook(state, filter);
    } catch (...) {
        // A loaded workbook that cannot take the filter fails alone; the followers' other
        // workbooks still take it.
        if (followers_too) figure::views_of(state).tell_followers(filter);
        throw;
    }
    if (followers_too) figure::views_of(state).tell_followers(filter);
    return status;
}

}  // namespace

QString set_filter(shell::app_state& state, const fcs::pixel_filter& filter) {
    return put_filter(state, filter, true);
}

void workbook_loaded(shell::app_state& state) {
    const model::export_model* m = state.model ? &model::model_of(state) : nullptr;
    // Loaded as an export: its fit-parameter header names the parameters. An export made from
    // arrays (a stack not yet fitted) may have no header, and offers its further names alone.
    const bool has_header = m && m->has_pixels();
    if (QComboBox* box = state.ui.scatter_metric_box; box && has_header) {
        QStringList names;
        for (const auto& [name, column] : m->columns()) names << QString::fromStdString(name);
        shell::set_entries(box, names);
        // A second parameter other than the first, so the first scatter is not a diagonal.
        if (!names.isEmpty()) shell::set_shown_text(box, names.size() > 1 ? names[1] : names[0]);
    }
    // The header's names came first at loading; the names the export offers besides follow.
    if (has_header) {
        for (QComboBox* box : {state.ui.grid_metric_box, state.ui.scatter_metric_box}) {
            if (box) add_further_names(box, *m);
        }
    }
    // Without a header the lists still show what they showed before: the first names offered
    // instead, the second list its second, as Select File does with a header's names.
    if (m && has_header && !m->has_group(fcs::group::cf)) {
        int index = 0;
        for (QComboBox* box : {state.ui.grid_metric_box, state.ui.scatter_metric_box}) {
            if (box && box->count() > 0) box->setCurrentIndex(std::min(index, box->count() - 1));
            ++index;
        }
    }
    if (state.filter && state.filter->in_use()) put_filter(state, *state.filter, false);
}

void metric_names_changed(shell::app_state& state) {
    if (!state.model) return;
    const model::export_model& m = model::model_of(state);
    for (QComboBox* box : {state.ui.grid_metric_box, state.ui.scatter_metric_box}) {
        if (box) fill_metric_list(box, m);
    }
}

void outline_pixels(shell::app_state& state, std::vector<fcs::pixel_coord> pixels) {
    linked_state& linked = linked_of(state);
    linked.picked = std::move(pixels);
    // A copy: a view may hand the pick on, which replaces linked.picked.
    const std::vector<fcs::pixel_coord> picked = linked.picked;
    for (figure::linked_view* view : figure::views_of(state).showing(state.model.get()))
        view->set_picked(picked);
}

void pick_pixel(shell::app_state& state, const fcs::pixel_coord& pixel) {
    // The window shows what was picked, as if typed; the request carries the pixel itself.
    set_entry(state.ui.x_entry, pixel.x);
    set_entry(state.ui.y_entry, pixel.y);
    set_mode(state, curves::plot_mode::single);
    outline_pixels(state, {pixel});
    curves::plot_request request = curves::read_plot_request(state);
    request.mode = curves::plot_mode::single;
    request.pixel = pixel;
    curves::plot(state, request);
    raise_curves(state);
}

void pick_range(shell::app_state& state, const fcs::pixel_coord& a, const fcs::pixel_coord& b,
                const grid& g) {
    set_entry(state.ui.x_entry, a.x);
    set_entry(state.ui.y_entry, a.y);
    set_entry(state.ui.x2_entry, b.x);
    set_entry(state.ui.y2_entry, b.y);
    set_mode(state, curves::plot_mode::range);
    const curves::pixel_rect rect = curves::pixel_rect::from_corners(a, b);
    std::vector<fcs::pixel_coord> inside;
    for (std::int64_t y : g.y_labels) {
        for (std::int64_t x : g.x_labels) {
            if (rect.contains({x, y})) inside.push_back({x, y});
        }
    }
    outline_pixels(state, std::move(inside));
    curves::plot_request request = curves::read_plot_request(state);
    request.mode = curves::plot_mode::range;
    request.pixel = a;
    request.rect = rect;
    curves::plot(state, request);
    raise_curves(state);
}

void plot_pixels(shell::app_state& state, const std::vector<fcs::pixel_coord>& pixels) {
    set_mode(state, curves::plot_mode::all);
    curves::plot_request request = curves::read_plot_request(state);
    request.mode = curves::plot_mode::all;
    request.only.emplace(pixels.begin(), pixels.end());
    curves::plot(state, request);
    raise_curves(state);
}

void link_heatmap(shell::app_state& state, figure::figure_window* window, const grid& g,
                  const fcs::valid_pixels* passing) {
    auto* link = new heatmap_link(window, g, state.model);
    // A map of a workbook loaded before names pixels of another region: it picks nothing.
    link->on_pick = [&state, link](const fcs::pixel_coord& p) {
        if (!link->shows(state.model.get())) return;
        shell::run_command(state, "plot", [&] { pick_pixel(state, p); });
    };
    link->on_range = [&state, link](const fcs::pixel_coord& a, const fcs::pixel_coord& b) {
        if (!link->shows(state.model.get())) return;
        const grid built = link->built();
        shell::run_command(state, "plot", [&] { pick_range(state, a, b, built); });
    };
    if (passing) link->set_passing(passing);
    report_through_the_seam(state, window);
    join_views(state, link);
}

void open_filter(shell::app_state& state) {
    if (!model::require_file(state)) return;
    if (state.ui.window) {
        for (auto* earlier : state.ui.window->findChildren<filter_dialog*>()) earlier->close();
    }
    const model::export_model& m = model::model_of(state);
    auto* dialog = new filter_dialog(model::columns_of(state), filter_of(state), state.ui.window,
                                     m.further_names());
    dialog->report_error = state.ask.error;
    dialog->set_status(filter_status_of(state));
    dialog->on_apply = [&state, dialog](const fcs::pixel_filter& filter) {
        shell::run_command(state, "set_filter",
                           [&] { dialog->set_status(set_filter(state, filter)); });
    };
    dialog->show();
}

}  // namespace velmora::maps
