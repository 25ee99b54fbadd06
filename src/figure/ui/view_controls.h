// The row of controls that the histogram and scatter windows add under the shared figure toolbar.
#pragma once

class QCPAxis;
class QWidget;

namespace velmora::figure {
class figure_window;
}

namespace velmora::figure {

// A strip with an empty horizontal layout, placed between the toolbar and the plot of `window`.
QWidget* add_control_strip(figure::figure_window* window);

// A value axis of a fit parameter, linear or logarithmic. Log ticks are the figure kit's value
// ticks: labels of the one form m x 10^k that never overlap, fine enough to tell 1.1e-12 from
// 1.2e-12 on a sliver of a decade.
void set_value_axis(QCPAxis* axis, bool log);

}  // namespace velmora::figure
