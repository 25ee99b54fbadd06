// How quickly the linked views answer on the 128 x 128 pixel, 145-channel dual-colour export
// (reader_bench's "large" file, made once and cached): a click on a heatmap cell until the curves
// are on screen, the Histogram and Scatter buttons until their window is on screen, and a change
// of the pixel filter until an open heatmap is redrawn. Each is set against a floor measured in
// the same run: the sheet reads the step cannot avoid, since every command reads the workbook
// afresh.
//
//   QT_QPA_PLATFORM=offscreen ui_linked_views_bench [--runs N] [--cache DIR]
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/main_window.h"
#include "bench_support.h"
#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "fcs/views.h"
#include "figure/ui/figure_window.h"
#include "maps/ui/heatmap_link.h"
#include "maps/ui/linked_views.h"
#include "model/ui/loaded_model.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "workbook/workbook.h"
#include "xlsx_writer/sample_export.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The same file as reader_bench's "large" case, so that either program makes it for both.
fs::path large_export(const fs::path& cache) {
    const fs::path file = cache / "export-128x128-p32q8-dual-s1-v1.xlsx";
    if (!fs::exists(file)) {
        xlsx_writer::export_options o;
        o.width = o.height = 128;
        o.p = 32;
        o.q = 8;
        o.dual = true;
        o.seed = 1;
        fs::create_directories(cache);
        std::fprintf(stderr, "generating %s ...\n", file.c_str());
        fs::path part = file;
        part += ".part";
        xlsx_writer::write_sample_export(o, part);
        fs::rename(part, file);
    }
    return file;
}

void settle(QWidget* w) {
    QElapsedTimer waited;
    waited.start();
    QWindow* window = w ? w->windowHandle() : nullptr;
    while (window && !window->isExposed() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
}

figure::figure_window* newest_figure(const char* object_name) {
    figure::figure_window* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* f = qobject_cast<figure::figure_window*>(w);
        if (f && f->isVisible() && f->objectName() == QLatin1String(object_name)) found = f;
    }
    return found;
}

figure::figure_window* newest_map() {
    figure::figure_window* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* f = qobject_cast<figure::figure_window*>(w);
        if (f && f->isVisible() && maps::heatmap_link::of(f)) found = f;
    }
    return found;
}

void close_figures(const char* object_name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(object_name)) w->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// This thread's processor time: on a machine shared with other work it shows what the wall time
// would be on an idle one.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct timing {
    bench::summary wall;
    double cpu_median = 0.0;
};

struct result {
    timing step;
    timing floor;
};

void report(const char* what, const result& r, double goal_ms) {
    std::printf(
        "%-44s wall median %6.1f (min %6.1f) | cpu median %6.1f ms | floor cpu %6.1f ms"
        "  ratio %4.2f  (goal %.0f ms)\n",
        what, r.step.wall.median, r.step.wall.min, r.step.cpu_median, r.floor.cpu_median,
        r.step.cpu_median / r.floor.cpu_median, goal_ms);
}

template <class F>
timing time_runs(int runs, F&& step) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const bench::silenced_stdout quiet;
        QElapsedTimer t;
        t.start();
        const double c = cpu_ms();
        step(i);
        cpu.push_back(cpu_ms() - c);
        wall.push_back(bench::ms_since(t));
    }
    return {bench::summarize(wall), bench::summarize(cpu).median};
}

template <class F>
timing floor_of(int runs, F&& reads) {
    return time_runs(runs, [&](int) { reads(); });
}

void click(figure::figure_window* map, double col, double row) {
    QCustomPlot* plot = map->canvas();
    const QPointF at(plot->xAxis->coordToPixel(col), plot->yAxis->coordToPixel(row));
    for (auto [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                 std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
        QMouseEvent e(type, at, plot->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(plot, &e);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int runs = 9;
    const char* tmp = std::getenv("TMPDIR");
    fs::path cache = fs::path(tmp && *tmp ? tmp : "/tmp") / "velmora-bench";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(3, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--cache") == 0) cache = argv[i + 1];
    }
    const fs::path file = large_export(cache);
    std::printf("platform %s, %s\n", qPrintable(QGuiApplication::platformName()), file.c_str());

    shell::app_state state;
    auto window = app::build_main_window(state);
    window->show();
    {
        QElapsedTimer t;
        t.start();
        state.model = std::make_shared<const model::export_model>(
            std::shared_ptr<const workbook::workbook>(workbook::load_workbook(file)));
        std::printf("loaded in %.0f ms\n", bench::ms_since(t));
    }
    const workbook::workbook& wb = state.model->book();
    auto& ui = state.ui;
    QStringList views, names;
    for (const auto& v : fcs::views()) views << QString::fromUtf8(v.name);
    for (const auto& [name, column] : model::columns_of(state))
        names << QString::fromStdString(name);
    shell::set_entries(ui.sheet_box, views);
    shell::set_entries(ui.grid_metric_box, names);
    shell::set_shown_text(ui.grid_metric_box, "D");
    shell::set_entries(ui.file_box, {"large.xlsx"});
    shell::set_shown_text(ui.file_box, "large.xlsx");
    maps::workbook_loaded(state);
    shell::set_shown_text(ui.scatter_metric_box, "N");
    ui.plot_on_top_var->setChecked(false);

    // ---- a click on a heatmap cell to the curves on screen ----
    ui.grid_btn->click();
    figure::figure_window* map = newest_map();
    settle(map);
    // What a Single-mode Plot cannot avoid: the lag axis, the fit status of every pixel, and
    // the pixel's curve in each sheet of the view.
    const fcs::pixel_coord some_pixel{64, 64};
    const timing click_floor = floor_of(runs, [&] {
        (void)fcs::read_lag_axis(wb);
        (void)fcs::build_valid_pixels(wb);
        for (const char* sheet : {"CF", "CF - Fit Functions"}) {
            (void)fcs::lookup_curve(wb.sheet_by_name(sheet), some_pixel);
        }
    });
    shell::set_shown_text(ui.sheet_box, "CF + Fit Functions");
    const timing first_click = time_runs(1, [&](int) { click(map, 40, 50); });
    settle(state.current_fig->data());
    report("click on a cell: first (new figure)", {first_click, click_floor}, 150);
    // Once the first click has decoded the view's sheets, a click reads nothing of the workbook.
    std::size_t reads = model::model_of(state).sheet_reads();
    report("click on a cell: curves of CF + Fit Functions",
           {time_runs(runs, [&](int i) { click(map, 10 + i, 20 + i); }), click_floor}, 150);
    std::printf("  sheet reads in those clicks: %zu\n",
                model::model_of(state).sheet_reads() - reads);
    const timing report_floor = floor_of(runs, [&] {
        (void)fcs::read_lag_axis(wb);
        (void)fcs::build_valid_pixels(wb);
        for (const char* sheet :
             {"CF", "CF - Fit Functions", "CF - Standard Deviation", "CF - Residuals"}) {
            (void)fcs::lookup_curve(wb.sheet_by_name(sheet), some_pixel);
        }
    });
    shell::set_shown_text(ui.sheet_box, "CF + Fit + Residuals");
    report("click on a cell: fit report, first (decodes its sheets)",
           {time_runs(1, [&](int) { click(map, 29, 61); }), report_floor}, 150);
    reads = model::model_of(state).sheet_reads();
    report("click on a cell: fit report with residuals",
           {time_runs(runs, [&](int i) { click(map, 30 + i, 60 - i); }), report_floor}, 150);
    std::printf("  sheet reads in those clicks: %zu\n",
                model::model_of(state).sheet_reads() - reads);

    // ---- Histogram and Scatter, press to window on screen ----
    const timing table_floor = floor_of(runs, [&] {
        (void)fcs::build_fit_param_lookup(wb);
        (void)fcs::build_valid_pixels(wb);
    });
    report("Histogram: press to window on screen",
           {time_runs(runs,
                      [&](int) {
                          ui.histogram_btn->click();
                          settle(newest_figure("histogram_window"));
                          close_figures("histogram_window");
                      }),
            table_floor},
           100);
    report("Scatter: press to window on screen",
           {time_runs(runs,
                      [&](int) {
                          ui.scatter_btn->click();
                          settle(newest_figure("scatter_window"));
                          close_figures("scatter_window");
                      }),
            table_floor},
           100);

    // ---- a new filter to an open heatmap redrawn ----
    const timing filter_floor = floor_of(runs, [&] { (void)fcs::build_fit_param_lookup(wb); });
    fcs::pixel_filter strict{true, {{"reduced Chi2", std::nullopt, 1.2}}};
    fcs::pixel_filter loose{true, {{"reduced Chi2", std::nullopt, 2.0}}};
    report("filter changed: open heatmap redrawn",
           {time_runs(runs,
                      [&](int i) {
                          maps::set_filter(state, i % 2 ? loose : strict);
                          QCoreApplication::processEvents();
                      }),
            filter_floor},
           100);
    std::printf("  %s\n", qPrintable(ui.filter_status->text()));
    ui.histogram_btn->click();
    ui.scatter_btn->click();
    settle(newest_figure("scatter_window"));
    report("filter changed: heatmap, histogram, scatter",
           {time_runs(runs,
                      [&](int i) {
                          maps::set_filter(state, i % 2 ? loose : strict);
                          QCoreApplication::processEvents();
                      }),
            table_floor},
           100);
    return 0;
}
