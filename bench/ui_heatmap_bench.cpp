// How long the Grid and 3D Grid commands take from the press until their window is on screen, for
// a 128 x 128 pixel region whose workbook is already loaded. Goals: 100 ms for the heatmap, 1 s
// for the surface (on Xvfb). Also the grid of the same sheet stretched to 16,384 columns by one
// cell of formatting, which must cost about as much as the usual one.
//
//   QT_QPA_PLATFORM=offscreen ui_heatmap_bench      # heatmap only: no OpenGL offscreen
//   xvfb-run -a ui_heatmap_bench                      # both

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QWindow>
#include <QtDataVisualization/Q3DSurface>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "figure/ui/figure_window.h"
#include "maps/colormaps.h"
#include "maps/ui/commands.h"
#include "maps/ui/surface.h"
#include "model/export_model.h"
#include "shell/ui/controls.h"
#include "workbook/workbook.h"
#include "xlsx_writer/xlsx_writer.h"

using namespace velmora;

namespace {

constexpr int side = 128;

// An export's "CF - Fit Parameters" sheet: header and one row of 15 cells per pixel, binned by 2
// and offset, as real regions are. `wide` adds one cell of formatting in column XFD below the
// table, which makes the sheet 16,384 columns wide as some edited files are.
std::string fit_param_xml(bool wide) {
    xlsx_writer::sheet_xml s;
    s.reserve(side * side * 200);
    bench::fit_param_header(s);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            s.begin_row();
            s.text("(" + std::to_string(20 + 2 * x) + ", " + std::to_string(8 + 2 * y) + ")");
            for (int c = 1; c < 14; ++c) s.number(std::sin(x * 0.1 + c) * std::cos(y * 0.07) + c);
            s.number((x + y) % 17 == 0 ? 0.0 : 1.0);
            s.end_row();
        }
    }
    if (wide) {
        s.begin_row();
        s.xml += "<c r=\"" + xlsx_writer::cell_ref(s.row, 16383) + "\" s=\"1\"/>";
        s.end_row();
    }
    return s.take();
}

std::shared_ptr<const workbook::workbook> make_workbook(bool wide = false) {
    xlsx_writer::package pkg;
    pkg.sheets.push_back(bench::settings_sheet());
    pkg.sheets.push_back({"CF - Fit Parameters", fit_param_xml(wide), {}, {}});
    return workbook::load_workbook_from_memory(xlsx_writer::package_bytes(pkg), "bench.xlsx");
}

void settle(QWindow* window) {
    QElapsedTimer waited;
    waited.start();
    while (window && !window->isExposed() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void close_all(QWidget* keep) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != keep && w->isVisible()) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QWidget* newest_window(QWidget* keep) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != keep && w->isVisible()) return w;
    }
    return nullptr;
}

void report(const char* what, const bench::summary& s, double goal_ms) {
    std::printf("%-44s min %8.1f ms  median %8.1f ms  max %8.1f ms  (goal %.0f ms)\n", what, s.min,
                s.median, s.max, goal_ms);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::printf("platform %s, %d x %d pixels\n", qPrintable(QGuiApplication::platformName()), side,
                side);

    shell::app_state state;
    state.model = std::make_shared<const model::export_model>(make_workbook());
    QWidget main_window;
    state.ui.window = &main_window;
    state.ui.grid_metric_box = new QComboBox(&main_window);
    state.ui.cmap_box = new QComboBox(&main_window);
    state.ui.grid_status = new QLabel(&main_window);
    for (auto name : maps::colormap_names()) {
        state.ui.cmap_box->addItem(QString::fromUtf8(name.data(), name.size()));
    }
    shell::set_entries(state.ui.grid_metric_box, {"N", "D"});
    shell::set_shown_text(state.ui.grid_metric_box, "D");
    shell::set_shown_text(state.ui.cmap_box, "viridis");

    const int runs = 15;
    std::vector<double> grid_only, heatmap;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const maps::grid g = maps::build_grid(state);
        grid_only.push_back(bench::ms_since(t));
        if (g.rows != side || g.cols != side) {
            std::fprintf(stderr, "unexpected grid %zu x %zu\n", g.rows, g.cols);
            return 1;
        }
    }
    for (int i = 0; i < runs; ++i) {
        const bench::silenced_stdout quiet;  // the GRID: trace line
        QElapsedTimer t;
        t.start();
        maps::open_grid(state);
        QWidget* window = newest_window(&main_window);
        settle(window ? window->windowHandle() : nullptr);
        heatmap.push_back(bench::ms_since(t));
        close_all(&main_window);
    }
    report("build_grid (read sheet, fill grid)", bench::summarize(grid_only), 100);

    // The same with the sheet stretched to column XFD: it must cost about the same.
    {
        shell::app_state wide = state;
        wide.model = std::make_shared<const model::export_model>(make_workbook(true));
        if (wide.model->book().sheet_by_name("CF - Fit Parameters").column_count() != 16384) {
            std::fprintf(stderr, "the wide sheet is not 16,384 columns wide\n");
            return 1;
        }
        std::vector<double> wide_grid;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            const maps::grid g = maps::build_grid(wide);
            wide_grid.push_back(bench::ms_since(t));
            if (g.rows != side || g.cols != side) return 1;
        }
        const bench::summary w = bench::summarize(wide_grid);
        report("build_grid, sheet 16,384 columns wide", w, 100);
        std::printf("  ratio to the usual width: %.2f (goal about 1)\n",
                    w.median / bench::summarize(grid_only).median);
    }
    report("Grid: press to heatmap on screen", bench::summarize(heatmap), 100);

    if (const auto reason = maps::surface_unavailable_reason()) {
        std::printf("3D Grid skipped: %s\n", qPrintable(*reason));
        return 0;
    }
    std::vector<double> surface, surface_frame;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        maps::open_grid_3d(state);
        QWidget* window = newest_window(&main_window);
        settle(window ? window->windowHandle() : nullptr);
        surface.push_back(bench::ms_since(t));
        // One whole frame on top, drawn synchronously: the surface is certainly rendered by then.
        for (QWindow* w : QGuiApplication::allWindows()) {
            if (auto* graph = qobject_cast<Q3DSurface*>(w); graph && graph->isExposed()) {
                graph->renderToImage(0, QSize(640, 480));
                break;
            }
        }
        surface_frame.push_back(bench::ms_since(t));
        close_all(&main_window);
    }
    report("3D Grid: press to window exposed", bench::summarize(surface), 1000);
    report("3D Grid: press to a full frame rendered", bench::summarize(surface_frame), 1000);
    return 0;
}
