// The fit-report views in Single mode: the measured line gets error bars from the view's
// standard-deviation sheet, and a residuals panel below the plot area shares its lag axis.
#pragma once

#include <QColor>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "curves/normalize.h"
#include "curves/ui/draw_modes.h"
#include "figure/line_table.h"
#include "figure/ui/curve_layer.h"
#include "model/curve_matrix.h"
#include "workbook/workbook.h"

class QCPAxisRect;
class QCPItemText;
class QCustomPlot;

namespace velmora::curves {

// The figure kit's line layer is the plot area every drawing function adds to.
using figure::curve_layer;

// Gives the line at `index` of `layer`, drawn just now from `measured` for the request's pixel,
// error bars from the pixel's row of `deviations`: the standard deviations scaled by `scale` (the
// measured curve's normalisation) and cut to the lag window. Leaves the line alone when the layer
// has no such line or the sheet has no row for the pixel. Throws workbook_error for a value that
// is not a number.
void add_error_bars(const plot_frame& frame, const sheet_curves& measured,
                    const model::curve_matrix& deviations, curve_layer& layer, std::size_t index,
                    const affine_map& scale);

// Draws the request's pixel's residuals from `residuals` into the panel below the plot area,
// adding the panel on first use, with a dashed line at zero. The residuals are the measured curve
// less the fit, so they scale with the measured curve's normalisation (`scale`) as the two lines
// do. An invalid pixel or one the sheet lacks leaves the panel empty.
void draw_residuals(const plot_frame& frame, const model::curve_matrix& residuals,
                    const QColor& color, QCustomPlot* plot, const affine_map& scale);

// The pixel's fit parameters beside the plot area: `lines` under a heading, replacing an earlier
// box. An empty list removes the box.
void show_fit_parameters(QCustomPlot* plot, const QString& heading,
                         const std::vector<std::pair<std::string, std::string>>& lines);

struct report_fit;

// A later fit of the request's pixel beside the export's: its curve in the plot area and its
// residuals in the panel, both through `scale` as the measured curve, in `color`, and its
// parameters below the export's in the box. The panel and the box must be there already.
void draw_report_fit(const plot_frame& frame, const report_fit& fit, const QColor& color,
                     QCustomPlot* plot, const affine_map& scale);

// The box of fit parameters, or null.
QCPItemText* fit_parameter_box(QCustomPlot* plot);

// The residuals panel, or null.
QCPAxisRect* residual_panel(QCustomPlot* plot);
// The residuals panel, added if there is none yet: for a report whose export has no residuals
// of its own, where only a fit run since draws into it.
QCPAxisRect* add_residual_panel(QCustomPlot* plot);

// The residual lines of the panel as Export Data writes them (the line at zero left out).
std::vector<figure::line_data> residual_lines(QCustomPlot* plot);

// With a panel: the lag axis's labels move from the plot area down to the panel, and the panel's
// value axis fits its lines. Without one nothing changes.
void arrange_residual_panel(QCustomPlot* plot);

// Removes the panel and the box of fit parameters, and gives the plot area its lag-axis labels
// and its right margin back.
void remove_residual_panel(QCustomPlot* plot);

}  // namespace velmora::curves
