// How long Plot takes from the press until the correlation figure is on screen, for a 128 x 128
// pixel region (16,384 valid pixels, 145 channels) whose workbook is already loaded, and how long
// one redraw takes while panning. Goals: All mode on screen within 1 s; a replot at 4,096 lines
// under 100 ms.
//
// Then it saves the figures of 16,384, 4,096 and one curve as PNG, PDF, SVG and EPS.
//
//   QT_QPA_PLATFORM=offscreen ui_plot_bench [--save DIR]   # DIR: keeps PNG/SVG/PDF/EPS of each
#include <qcustomplot.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "curves/plot_modes.h"
#include "curves/ui/commands.h"
#include "data_export/table.h"
#include "fcs/sheet_readers.h"
#include "fcs/views.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"
#include "model/export_model.h"
#include "model/ui/loaded_model.h"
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

std::string lag_xml() {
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
    return s.take();
}

// Diffusion-like decays with a little pixel-dependent spread.
std::string cf_xml() {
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
                const double noise = 0.0005 * std::sin(tau * 1e6 + x * 7 + y * 13);
                s.number(g0 / (1.0 + tau / td) + noise);
            }
            s.end_row();
        }
    }
    return s.take();
}

std::string fit_param_xml() {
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
    return s.take();
}

std::shared_ptr<const workbook::workbook> make_workbook() {
    xlsx_writer::package pkg;
    pkg.sheets.push_back(bench::settings_sheet());
    pkg.sheets.push_back({"Lag Time", lag_xml(), {}, {}});
    pkg.sheets.push_back({"CF", cf_xml(), {}, {}});
    pkg.sheets.push_back({"CF - Fit Parameters", fit_param_xml(), {}, {}});
    return workbook::load_workbook_from_memory(xlsx_writer::package_bytes(pkg), "bench.xlsx");
}

void show_mode(shell::main_controls& ui, curves::plot_mode mode) {
    ui.mode_box->setCurrentText(QString::fromUtf8(curves::plot_mode_name(mode)));
}

// This thread's processor time: on a machine shared with other work it shows what the wall
// time would be on an idle one.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct timing {
    std::vector<double> wall, cpu;
    std::size_t sheet_reads = 0;  // sheets of the workbook walked while timing
};

void report(const char* what, const timing& t, double goal_ms) {
    const bench::summary wall = bench::summarize(t.wall), cpu = bench::summarize(t.cpu);
    std::printf("%-42s wall min %7.1f median %7.1f max %7.1f | cpu median %7.1f ms", what, wall.min,
                wall.median, wall.max, cpu.median);
    if (goal_ms > 0) std::printf("  (goal %.0f ms)", goal_ms);
    std::printf("  sheet reads %zu\n", t.sheet_reads);
}

long rss_mb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Plot `runs` times into a fresh plot area (overlay off), the first run making the figure. After
// the first Plot of a view every sheet it draws is decoded and kept: Plot again reads nothing of
// the workbook, which the model's count of sheet reads shows.
timing time_plots(shell::app_state& state, int runs) {
    timing ms;
    const std::size_t reads_before = model::model_of(state).sheet_reads();
    for (int i = 0; i < runs; ++i) {
        const bench::silenced_stdout quiet;
        QElapsedTimer t;
        t.start();
        const double c = cpu_ms();
        curves::plot(state);
        ms.cpu.push_back(cpu_ms() - c);
        ms.wall.push_back(bench::ms_since(t));
    }
    ms.sheet_reads = model::model_of(state).sheet_reads() - reads_before;
    return ms;
}

timing time_replots(QCustomPlot* canvas, int runs) {
    timing ms;
    const QCPRange home = canvas->xAxis->range();
    for (int i = 0; i < runs; ++i) {
        // A small pan each time, as a drag would do.
        canvas->xAxis->setRange(home.lower * std::pow(1.02, i), home.upper * std::pow(1.02, i));
        QElapsedTimer t;
        t.start();
        const double c = cpu_ms();
        canvas->replot();
        ms.cpu.push_back(cpu_ms() - c);
        ms.wall.push_back(bench::ms_since(t));
    }
    canvas->xAxis->setRange(home);
    return ms;
}

std::size_t line_count(shell::app_state& state) {
    const auto* layer = figure::curve_layer::find((*state.current_fig)->canvas());
    return layer ? layer->line_count() : 0;
}

// Saves the figure in every vector format and as PNG, the floor: a PNG is one redraw at screen size
// and its compression, which every export needs at least. Goal for each vector format: under 5 s
// and 50 MB for the 16,384-curve figure.
void time_saves(QCustomPlot* canvas, const char* dir, const char* name, int runs) {
    QTemporaryDir scratch;
    const QString base = QString::fromUtf8(dir ? dir : qPrintable(scratch.path())) + "/" + name;
    double floor_ms = 0;
    for (const char* format : {"png", "pdf", "svg", "eps"}) {
        timing t;
        QString path;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer clock;
            clock.start();
            const double c = cpu_ms();
            path = figure::save_figure(canvas, base, format);
            t.cpu.push_back(cpu_ms() - c);
            t.wall.push_back(bench::ms_since(clock));
        }
        const double wall = bench::summarize(t.wall).median;
        const double cpu = bench::summarize(t.cpu).median;
        if (floor_ms == 0) floor_ms = wall;
        std::printf("  %-4s %-8s wall median %7.1f ms | cpu %7.1f ms | %8.2f MB | ratio %5.1f\n",
                    format, name, wall, cpu, QFileInfo(path).size() / 1e6, wall / floor_ms);
    }
}

// Export Data of the figure as CSV, against a floor of turning the same numbers into text.
void time_csv(QCustomPlot* canvas, int runs) {
    const figure::curve_layer* layer = figure::curve_layer::find(canvas);
    if (!layer) return;
    QTemporaryDir scratch;
    const std::string path = scratch.filePath("lines.csv").toStdString();
    std::vector<double> table_ms, write_ms, floor_ms;
    std::size_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const data_export::table table = layer->data_table(velmora::curves::lag_heading);
        table_ms.push_back(bench::ms_since(t));
        t.restart();
        data_export::save_csv(path, table);
        write_ms.push_back(bench::ms_since(t));
        bytes = QFileInfo(QString::fromStdString(path)).size();
        t.restart();
        std::size_t chars = 0;
        char buf[32];
        for (const data_export::column& c : table.columns) {
            for (double v : c.values) chars += std::to_chars(buf, buf + sizeof buf, v).ptr - buf;
        }
        floor_ms.push_back(bench::ms_since(t));
        if (chars == 0) std::printf("(no numbers)\n");
    }
    const double table = bench::summarize(table_ms).median;
    const double write = bench::summarize(write_ms).median;
    const double floor = bench::summarize(floor_ms).median;
    std::printf(
        "  csv  table %.1f ms + write %.1f ms | %.1f MB | floor (number to text) %.1f ms | "
        "ratio %.1f\n",
        table, write, bytes / 1e6, floor, (table + write) / floor);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const char* save_dir = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--save") == 0) save_dir = argv[i + 1];
    }
    std::printf("platform %s, %d x %d valid pixels, %d channels\n",
                qPrintable(QGuiApplication::platformName()), side, side, channels);

    shell::app_state state;
    {
        QElapsedTimer t;
        t.start();
        state.model = std::make_shared<const model::export_model>(make_workbook());
        std::printf("workbook made and loaded in %.0f ms\n", bench::ms_since(t));
    }
    // The controls Plot reads, on a bare widget rather than the main window, so that the figures
    // compare with those of earlier runs.
    QWidget main_window;
    auto& ui = state.ui;
    ui.window = &main_window;
    ui.file_box = new QComboBox(&main_window);
    ui.file_box->addItem("bench.xlsx");
    ui.sheet_box = new QComboBox(&main_window);
    // The first view, "CF": the one curve sheet of the bench workbook.
    ui.sheet_box->addItem(QString::fromUtf8(fcs::views().front().name));
    ui.mode_box = new QComboBox(&main_window);
    for (const curves::plot_mode_entry& m : curves::plot_modes())
        ui.mode_box->addItem(QString::fromUtf8(m.name));
    ui.plot_on_top_var = new QCheckBox(&main_window);
    ui.plot_on_top_var->setChecked(false);
    for (QLineEdit** e :
         {&ui.x_entry, &ui.y_entry, &ui.x2_entry, &ui.y2_entry, &ui.norm_points_entry,
          &ui.anorm_points_entry, &ui.lag_from_entry, &ui.lag_to_entry}) {
        *e = new QLineEdit(&main_window);
    }
    ui.norm_points_entry->setText("3");
    ui.anorm_points_entry->setText("3");
    ui.lag_limit_var = new QCheckBox(&main_window);

    {
        QElapsedTimer t;
        t.start();
        const auto table = fcs::build_lookup(state.model->book().sheet_by_name("CF"));
        const double lookup = bench::ms_since(t);
        t.restart();
        std::size_t n = 0;
        for (const auto& [pixel, values] : table) {
            for (const auto& v : values) n += fcs::to_number(v).has_value();
        }
        std::printf("build_lookup(CF) %.0f ms; number conversion of %zu values %.0f ms\n", lookup,
                    n, bench::ms_since(t));
    }

    const long rss_before = rss_mb();
    show_mode(ui, curves::plot_mode::all);
    const timing first = time_plots(state, 1);
    std::printf("All: %zu lines; resident %ld MB before the first Plot, %ld MB after\n",
                line_count(state), rss_before, rss_mb());
    report("All, 16384 lines: first Plot (new figure)", first, 1000);
    report("All, 16384 lines: Plot again (overlay off)", time_plots(state, 5), 1000);
    QCustomPlot* canvas = (*state.current_fig)->canvas();
    report("All, 16384 lines: replot", time_replots(canvas, 10), 0);
    std::printf("Saving the All figure (16384 lines), median of 3, ratio to the PNG:\n");
    time_saves(canvas, save_dir, "all", 3);
    std::printf("Export Data of the All figure, median of 3:\n");
    time_csv(canvas, 3);

    show_mode(ui, curves::plot_mode::all);
    ui.norm_points_entry->setText("3");
    state.normalize_mode = true;
    report("All, 16384 lines, normalised: Plot", time_plots(state, 3), 1000);
    state.normalize_mode = false;

    show_mode(ui, curves::plot_mode::range);
    ui.x_entry->setText("0");
    ui.y_entry->setText("0");
    ui.x2_entry->setText("63");
    ui.y2_entry->setText("63");
    report("Range, 4096 lines: Plot", time_plots(state, 5), 0);
    std::printf("Range: %zu lines\n", line_count(state));
    report("Range, 4096 lines: replot (pan)", time_replots(canvas, 20), 100);
    std::printf("Saving the Range figure (4096 lines):\n");
    time_saves(canvas, save_dir, "range", 3);

    show_mode(ui, curves::plot_mode::summary);
    report("All (Summary) over 16384 curves: Plot", time_plots(state, 5), 1000);
    std::printf("Saving the summary figure (all vector):\n");
    time_saves(canvas, save_dir, "summary", 5);

    show_mode(ui, curves::plot_mode::single);
    ui.x_entry->setText("5");
    ui.y_entry->setText("7");
    report("Single: Plot", time_plots(state, 10), 0);
    std::printf("Saving the Single figure (all vector):\n");
    time_saves(canvas, save_dir, "single", 5);
    return 0;
}
