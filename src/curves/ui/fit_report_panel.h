// The fit-report views in Single mode: the measured line gets error bars from the view's
// standard-deviation sheet, and a residuals panel below the plot area shares its lag axis.
#pragma once

#include <QColor>
#include <cstddef>

#include "curves/ui/draw_modes.h"
#include "figure/ui/curve_layer.h"
#include "workbook/workbook.h"

class QCPAxisRect;
class QCustomPlot;

namespace velmora::curves {

// The figure kit's line layer is the plot area every drawing function adds to.
using figure::curve_layer;

// Gives the line at `index` of `layer`, drawn just now from `measured` for the request's pixel,
// error bars from the pixel's row of `deviations`: the standard deviations scaled as the line was
// normalised and cut to the lag window. Leaves the line alone when the layer has no such line or
// the sheet has no row for the pixel. Throws workbook_error for a value that is not a number.
void add_error_bars(const plot_frame& frame, const sheet_curves& measured,
                    const workbook::sheet& deviations, curve_layer& layer, std::size_t index);

// Draws the request's pixel's residuals from `residuals` into the panel below the plot area,
// adding the panel on first use, with a dashed line at zero. An invalid pixel or one the sheet
// lacks leaves the panel empty. Residuals are drawn as stored, never normalised.
void draw_residuals(const plot_frame& frame, const workbook::sheet& residuals, const QColor& color,
                    QCustomPlot* plot);

// The residuals panel, or null.
QCPAxisRect* residual_panel(QCustomPlot* plot);

// With a panel: the lag axis's labels move from the plot area down to the panel, and the panel's
// value axis fits its lines. Without one nothing changes.
void arrange_residual_panel(QCustomPlot* plot);

// Removes the panel and gives the plot area its lag-axis labels back.
void remove_residual_panel(QCustomPlot* plot);

}  // namespace velmora::curves
