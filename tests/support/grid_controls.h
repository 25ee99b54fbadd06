// The main window as the Grid and 3D Grid commands find it after a load, and the small parameter
// sheet their tests draw.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

#include "app/ui/main_window.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "support/memory_workbook.h"

namespace velmora::test {

// The real main window, not shown, with the parameter list offering N and D and showing D; the
// colour-map list offers every map and shows the first.
inline std::unique_ptr<QWidget> grid_main_window(shell::app_state& state) {
    auto window = app::build_main_window(state);
    shell::set_entries(state.ui.grid_metric_box, {"N", "D"});
    shell::set_shown_text(state.ui.grid_metric_box, "D");
    return window;
}

// Columns x 10, 12, 14 and rows y 4, 6 of the parameter D (column C):
//   y=6:   3    4   NaN(abc)
//   y=4:  NaN   1    2
// Cell (0, 0) is NaN on purpose: a colour range seeded from it would be wrong. Every fit is valid
// (1 in column O), so that a filter leaves out only what its ranges leave out.
inline mem_sheet small_grid_params() {
    mem_sheet s{"CF - Fit Parameters",
                {{"Coordinate", "N", "D"},
                 {"(10, 4)", 1.0, {}},
                 {"(12, 4)", 1.0, 1.0},
                 {"(14, 4)", 1.0, 2.0},
                 {"(10, 6)", 1.0, 3.0},
                 {"(12, 6)", 1.0, 4.0},
                 {"(14, 6)", 1.0, "abc"}}};
    for (std::size_t r = 1; r < s.rows.size(); ++r) {
        s.rows[r].resize(14);
        s.rows[r].push_back(1.0);
    }
    return s;
}

}  // namespace velmora::test
