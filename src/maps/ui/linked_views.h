// The commands that tie maps, curves and the fit-parameter windows together: the pixel filter, and
// what a click on a map or a choice in a scatter plot does.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "figure/ui/view_registry.h"
#include "maps/grid.h"
#include "maps/linked_state.h"
#include "shell/ui/app_state.h"

namespace velmora::figure {
class figure_window;
}

namespace velmora::maps {

// The linked state of the program, made on first use.
linked_state& linked_of(shell::app_state& state);

// A new view of the loaded workbook joins the registry (figure::views_of) and shows the pixels
// picked so far. `owner` is the QObject that implements `view`, which leaves as it is destroyed.
void join_views(shell::app_state& state, QObject* owner, figure::linked_view* view);
template <class View>
void join_views(shell::app_state& state, View* view) {
    join_views(state, static_cast<QObject*>(view), static_cast<figure::linked_view*>(view));
}

// Puts `filter` in place: filter_status and the FILTER trace line while it is in use, holes in the
// open heatmaps and new values in the open histograms and scatter plots of the loaded workbook;
// then the registry's filter followers, with a workbook loaded or none. Returns the status text.
QString set_filter(shell::app_state& state, const fcs::pixel_filter& filter);

// The Filter button: the filter dialog for the loaded workbook's fit parameters, in place of one
// opened before.
void open_filter(shell::app_state& state);

// After Select File: the new workbook gets its model, the second metric list offers the metric
// list's names, and a filter in use counts the new workbook's pixels.
void workbook_loaded(shell::app_state& state);

// The loaded export's model offers more names (a fit added its table): both metric lists are
// filled again as after Select File, each keeping the name it shows.
void metric_names_changed(shell::app_state& state);

// A click on a map cell: X1 and Y1 take the pixel's labels, the mode list "Single", and Plot runs
// as if pressed; the pixel is outlined on the maps.
void pick_pixel(shell::app_state& state, const fcs::pixel_coord& pixel);

// A Shift-drag over a map: X1, Y1 and X2, Y2 take the corners, the mode list "Range", and Plot
// runs; the pixels of the map `g` inside the rectangle are outlined.
void pick_range(shell::app_state& state, const fcs::pixel_coord& a, const fcs::pixel_coord& b,
                const grid& g);

// Plot Selection of a scatter plot: the mode list "All", and Plot over those pixels only.
void plot_pixels(shell::app_state& state, const std::vector<fcs::pixel_coord>& pixels);

// Outlines the pixels on every open heatmap of the loaded workbook (and on those opened later).
void outline_pixels(shell::app_state& state, std::vector<fcs::pixel_coord> pixels);

// Ties a new heatmap window of the loaded workbook in: clicks, the outline, and holes where
// pixels are not `passing` (null while the filter is off). `g` is the grid as built.
void link_heatmap(shell::app_state& state, figure::figure_window* window, const grid& g,
                  const fcs::valid_pixels* passing);

// The pixels of the loaded workbook that pass the filter in use; none while it is off.
std::optional<fcs::valid_pixels> filter_passing(shell::app_state& state);

// The status line for the filter in place: "Filter: off" or "Filter: K of M pixels pass".
QString filter_status_of(shell::app_state& state);

}  // namespace velmora::maps
