// How long one step of moving the view takes on the largest correlation figure: All mode of a
// 128 x 128 export in the view "CF + Fit Functions", 32,768 lines of 145 points. Timed from the
// event to the figure redrawn: a wheel turn about the cursor, Home, one mouse move of a drag in
// Pan mode, and the exact drawing once the view has settled.
//
// Floor, measured in the same run: a redraw of the same figure with its lines hidden (axes, ticks,
// labels and legend), what any frame of the figure costs. Goal: every step under 100 ms.
//
//   QT_QPA_PLATFORM=offscreen ui_pan_zoom_bench [--runs N]
#include <qcustomplot.h>
#include <time.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "curves/plot_modes.h"
#include "curves/ui/commands.h"
#include "fcs/sheet_readers.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"
#include "model/export_model.h"
#include "shell/ui/app_state.h"
#include "workbook/workbook.h"
#include "xlsx_writer/xlsx_writer.h"

using namespace velmora;

namespace {

constexpr int side = 128;
constexpr int channels = 145;

std::vector<double> lags() {
    std::vector<double> t{0.0};
    for (int i = 1; i <= channels; ++i) t.push_back(1e-6 * std::pow(1.08, i));
    return t;
}

xlsx_writer::sheet_part lag_sheet() {
    xlsx_writer::sheet_xml s;
    s.begin_row();
    s.text("S/N");
    s.text("LagTime");
    s.end_row();
    const auto t = lags();
    for (std::size_t i = 0; i < t.size(); ++i) {
        s.begin_row();
        s.number(static_cast<double>(i));
        s.number(t[i]);
        s.end_row();
    }
    return {"Lag Time", s.take(), {}, {}};
}

// Diffusion-like decays with a pixel-dependent spread; the fit without the noise.
xlsx_writer::sheet_part curve_sheet(const char* name, bool noisy) {
    xlsx_writer::sheet_xml s;
    s.reserve(static_cast<std::size_t>(side) * side * channels * 22);
    const auto t = lags();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            s.begin_row();
            s.text("(" + std::to_string(x) + ", " + std::to_string(y) + ")");
            const double g0 = 0.02 + 0.01 * std::sin(x * 0.3 + y * 0.2);
            const double td = 1e-4 * (1.0 + 0.5 * std::cos(x * 0.05 - y * 0.07));
            for (double tau : t) {
                const double noise = noisy ? 0.0005 * std::sin(tau * 1e6 + x * 7 + y * 13) : 0.0;
                s.number(g0 / (1.0 + tau / td) + noise);
            }
            s.end_row();
        }
    }
    return {name, s.take(), {}, {}};
}

xlsx_writer::sheet_part fit_param_sheet() {
    xlsx_writer::sheet_xml s;
    bench::fit_param_header(s);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            s.begin_row();
            s.text("(" + std::to_string(x) + ", " + std::to_string(y) + ")");
            for (int c = 1; c < 14; ++c) s.number(c);
            s.number(1.0);
            s.end_row();
        }
    }
    return {"CF - Fit Parameters", s.take(), {}, {}};
}

std::shared_ptr<const workbook::workbook> make_workbook() {
    xlsx_writer::package pkg;
    pkg.sheets.push_back(bench::settings_sheet());
    pkg.sheets.push_back(lag_sheet());
    pkg.sheets.push_back(curve_sheet("CF", true));
    pkg.sheets.push_back(curve_sheet("CF - Fit Functions", false));
    pkg.sheets.push_back(fit_param_sheet());
    return workbook::load_workbook_from_memory(xlsx_writer::package_bytes(pkg), "bench.xlsx");
}

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct timing {
    std::vector<double> wall, cpu;
    void time(const std::function<void()>& step) {
        QElapsedTimer t;
        t.start();
        const double c = cpu_ms();
        step();
        // What the step left queued (a queued replot, the paint of the widget) belongs to it.
        QCoreApplication::processEvents();
        cpu.push_back(cpu_ms() - c);
        wall.push_back(bench::ms_since(t));
    }
};

void report(const char* what, const timing& t, double floor_ms, double goal_ms) {
    const bench::summary wall = bench::summarize(t.wall), cpu = bench::summarize(t.cpu);
    std::printf("%-40s wall median %7.1f max %7.1f | cpu median %7.1f ms | ratio %6.1f", what,
                wall.median, wall.max, cpu.median, floor_ms > 0 ? wall.median / floor_ms : 0.0);
    if (goal_ms > 0) std::printf("  (goal %.0f ms)", goal_ms);
    std::printf("\n");
}

// Lets the figure settle: the events of a pause of `ms` milliseconds, as a user gives them.
void pause(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void wheel(QCustomPlot* canvas, QPoint at, int delta) {
    QWheelEvent e(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(canvas, &e);
}

void mouse(QCustomPlot* canvas, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, canvas->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &e);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int runs = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    std::printf("platform %s, %d x %d pixels, %d channels, view CF + Fit Functions, mode All\n",
                qPrintable(QGuiApplication::platformName()), side, side, channels);

    shell::app_state state;
    state.model = std::make_shared<const model::export_model>(make_workbook());
    QWidget main_window;
    auto& ui = state.ui;
    ui.window = &main_window;
    ui.file_box = new QComboBox(&main_window);
    ui.file_box->addItem("bench.xlsx");
    ui.sheet_box = new QComboBox(&main_window);
    ui.sheet_box->addItem("CF + Fit Functions");
    ui.mode_box = new QComboBox(&main_window);
    for (const curves::plot_mode_entry& m : curves::plot_modes())
        ui.mode_box->addItem(QString::fromUtf8(m.name));
    ui.mode_box->setCurrentText(QString::fromUtf8(curves::plot_mode_name(curves::plot_mode::all)));
    ui.plot_on_top_var = new QCheckBox(&main_window);
    for (QLineEdit** e :
         {&ui.x_entry, &ui.y_entry, &ui.x2_entry, &ui.y2_entry, &ui.norm_points_entry,
          &ui.anorm_points_entry, &ui.lag_from_entry, &ui.lag_to_entry}) {
        *e = new QLineEdit(&main_window);
    }
    ui.norm_points_entry->setText("3");
    ui.anorm_points_entry->setText("3");
    ui.lag_limit_var = new QCheckBox(&main_window);
    {
        const bench::silenced_stdout quiet;
        curves::plot(state);
    }
    figure::figure_window* fig = *state.current_fig;
    QCustomPlot* canvas = fig->canvas();
    figure::curve_layer* layer = figure::curve_layer::find(canvas);
    std::printf("%zu lines in a %d x %d figure\n", layer ? layer->line_count() : 0, fig->width(),
                fig->height());
    pause(300);

    timing floor;
    layer->setVisible(false);
    for (int i = 0; i < runs; ++i) floor.time([&] { canvas->replot(); });
    layer->setVisible(true);
    const double floor_ms = bench::summarize(floor.wall).median;
    report("floor: a frame without the lines", floor, 0, 0);

    const QPoint centre = canvas->axisRect()->rect().center();
    timing exact;
    const QCPRange home_x = canvas->xAxis->range();
    for (int i = 0; i < std::max(3, runs / 2); ++i) {
        // A view not drawn before, drawn whole: what the figure costs once the view settles.
        canvas->xAxis->setRange(home_x.lower * std::pow(1.03, i + 1),
                                home_x.upper * std::pow(1.03, i + 1));
        exact.time([&] { canvas->replot(); });
    }
    canvas->xAxis->setRange(home_x);
    canvas->replot();
    report("exact redraw of a new view", exact, floor_ms, 0);

    timing wheel_steps;
    for (int i = 0; i < runs; ++i) {
        wheel_steps.time([&] { wheel(canvas, centre + QPoint(30, -20), i % 4 < 2 ? 120 : -120); });
    }
    report("wheel zoom, one step", wheel_steps, floor_ms, 100);
    pause(600);

    timing home;
    for (int i = 0; i < runs; ++i) {
        wheel(canvas, centre, 120);
        wheel(canvas, centre, 120);
        pause(600);
        home.time([&] { fig->home_action()->trigger(); });
        pause(600);
    }
    report("Home after zooming in", home, floor_ms, 100);

    timing drag;
    fig->pan_action()->trigger();
    for (int r = 0; r < std::max(1, runs / 5); ++r) {
        QPoint at = centre;
        mouse(canvas, QEvent::MouseButtonPress, at, Qt::LeftButton);
        for (int i = 0; i < 10; ++i) {
            at += QPoint(i % 2 ? 6 : -4, 3);
            drag.time([&] { mouse(canvas, QEvent::MouseMove, at, Qt::LeftButton); });
        }
        mouse(canvas, QEvent::MouseButtonRelease, at, Qt::NoButton);
        pause(600);
    }
    fig->pan_action()->trigger();
    report("Pan: one mouse move of a drag", drag, floor_ms, 100);

    timing rectangle;
    fig->zoom_action()->trigger();
    for (int r = 0; r < std::max(3, runs / 3); ++r) {
        const QPoint from = centre - QPoint(60, 40), to = centre + QPoint(60 + r, 40);
        mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, to, Qt::LeftButton);
        rectangle.time([&] { mouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton); });
        pause(600);
        fig->home_action()->trigger();
        pause(600);
    }
    fig->zoom_action()->trigger();
    report("Zoom: release of a rectangle", rectangle, floor_ms, 100);

    // What a Shift-drag over 21 x 21 cells of a heatmap runs: Plot of that rectangle in Range
    // mode, into the open All figure.
    timing pick;
    for (int r = 0; r < 3; ++r) {
        ui.mode_box->setCurrentText(
            QString::fromUtf8(curves::plot_mode_name(curves::plot_mode::all)));
        {
            const bench::silenced_stdout quiet;
            curves::plot(state);
        }
        pause(300);
        ui.mode_box->setCurrentText(
            QString::fromUtf8(curves::plot_mode_name(curves::plot_mode::range)));
        ui.x_entry->setText(QString::number(10 + r));
        ui.y_entry->setText("10");
        ui.x2_entry->setText(QString::number(30 + r));
        ui.y2_entry->setText("30");
        pick.time([&] {
            const bench::silenced_stdout quiet;
            curves::plot(state);
        });
    }
    report("Range 21 x 21 into the All figure", pick, floor_ms, 0);
    // The whole curve table of each sheet of the view, whatever the rectangle: read once per
    // workbook by the first Plot, then kept by the export model, so no longer part of a Range.
    timing tables;
    for (int r = 0; r < 3; ++r) {
        tables.time([&] {
            for (const char* sheet : {"CF", "CF - Fit Functions"}) {
                const auto table = fcs::build_lookup(state.model->book().sheet_by_name(sheet));
                if (table.empty()) std::printf("(empty table)\n");
            }
        });
    }
    report("the two curve tables, read once per workbook", tables, floor_ms, 0);
    return 0;
}
