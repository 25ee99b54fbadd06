// The row of controls that the histogram and scatter windows add under the shared figure toolbar.
#pragma once

class QCPAxis;
class QWidget;

namespace velmora::figure {
class figure_window;
}

namespace velmora::maps {

// A strip with an empty horizontal layout, placed between the toolbar and the plot of `window`.
QWidget* add_control_strip(figure::figure_window* window);

// A value axis of a fit parameter, linear or logarithmic. Log ticks fall at powers of ten and the
// steps between, labelled with enough digits to tell 1.1e-12 from 1.2e-12 on a short decade.
void set_value_axis(QCPAxis* axis, bool log);

}  // namespace velmora::maps
