// The row of controls that the histogram and scatter windows add under the shared figure toolbar.
#pragma once

class QWidget;

namespace velmora::curves {
class figure_window;
}

namespace velmora::maps {

// A strip with an empty horizontal layout, placed between the toolbar and the plot of `window`.
QWidget* add_control_strip(curves::figure_window* window);

}  // namespace velmora::maps
