/*
 * Makes the empty control row of a figure window and switches a plot axis between logarithmic and
 * linear ticks.
 */
#include "figure/ui/view_controls.h"

#include <qcustomplot.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "figure/ui/figure_window.h"
#include "figure/ui/log_ticker.h"

namespace velmora::figure {

QWidget* add_control_strip(figure::figure_window* window) {
    auto* strip = new QWidget(window);
    strip->setObjectName(QStringLiteral("view_controls"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    // The figure window stacks its toolbar and plot; the strip goes between the two.
    if (auto* column = qobject_cast<QVBoxLayout*>(window->layout())) {
        // Index 1 follows the first item; with any other kind of layout the strip is still
        // returned, as an unplaced child of the window.
        column->insertWidget(1, strip);
    }
    return strip;
}

void set_value_axis(QCPAxis* axis, bool log) {
    if (log) {
        figure::set_log_value_axis(axis);
        return;
    }
    // The axis may have been logarithmic before, so scale, ticker and number format are all set
    // back.
    axis->setScaleType(QCPAxis::stLinear);
    axis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    axis->setNumberPrecision(4);
    axis->setNumberFormat(QStringLiteral("gb"));
}

}  // namespace velmora::figure
