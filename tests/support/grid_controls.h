// What the Grid and 3D Grid commands read from the main window, on a stand-in window, and the
// small parameter sheet their tests draw.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "maps/colormaps.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "support/memory_workbook.h"

namespace velmora::test {

// The parameter chooser offers N and D and shows D; the colour-map chooser offers every map.
inline void add_grid_controls(shell::app_state& state, QWidget* main_window) {
    state.ui.window = main_window;
    state.ui.grid_metric_box = new QComboBox(main_window);
    state.ui.cmap_box = new QComboBox(main_window);
    state.ui.grid_status = new QLabel(QStringLiteral("Grid: N/A"), main_window);
    for (auto name : maps::colormap_names()) {
        state.ui.cmap_box->addItem(QString::fromUtf8(name.data(), name.size()));
    }
    shell::set_entries(state.ui.grid_metric_box, {"N", "D"});
    shell::set_shown_text(state.ui.grid_metric_box, "D");
}

// Columns x 10, 12, 14 and rows y 4, 6 of the parameter D (column C):
//   y=6:   3    4   NaN(abc)
//   y=4:  NaN   1    2
// Cell (0, 0) is NaN on purpose: a colour range seeded from it would be wrong.
inline mem_sheet small_grid_params() {
    return {"CF - Fit Parameters",
            {{"Coordinate", "N", "D"},
             {"(10, 4)", 1.0, {}},
             {"(12, 4)", 1.0, 1.0},
             {"(14, 4)", 1.0, 2.0},
             {"(10, 6)", 1.0, 3.0},
             {"(12, 6)", 1.0, 4.0},
             {"(14, 6)", 1.0, "abc"}}};
}

}  // namespace velmora::test
