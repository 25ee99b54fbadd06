// The wait a user feels with the largest export: from pressing Select File until the correlation
// figure is on screen, for the All (Summary) figure and for the All figure of 16,384 pixels, in
// the real main window. Each run loads the file afresh and draws into a new figure. The floor is
// measured in the same run: inflating the same sheet parts on one thread with ISA-L. Goals: the
// summary within 2 times the floor, All within 3 times.
//
// With --memory it instead loads the sample form once in this fresh process and reports what the
// process holds: resident and peak memory and processor time after Select File, and again after
// Plot of All.
//
//   QT_QPA_PLATFORM=offscreen ui_select_file_bench [--runs N] [--cache DIR] [--form F]...
//   QT_QPA_PLATFORM=offscreen ui_select_file_bench --memory [--cache DIR]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui/main_window.h"
#include "bench_support.h"
#include "curves/plot_modes.h"
#include "export_files.h"
#include "fcs/views.h"
#include "figure/ui/figure_window.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "workbook/ui/commands.h"

using namespace velmora;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Processor seconds of this process, all threads: beside the wall time it shows what the wait
// would be on an idle machine (at best half of it, on two cores).
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

struct wait {
    double wall, cpu;
};

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Select File, then Plot of the first view (the measured CF curves) in `mode`, into a new
// figure; seconds until the figure is painted.
wait select_and_plot(shell::app_state& state, curves::plot_mode mode) {
    if (state.current_fig && *state.current_fig) (*state.current_fig)->close();
    state.model.reset();
    settle();
    const bench::silenced_stdout quiet;
    const double t0 = bench::seconds_now();
    const double c0 = cpu_seconds();
    state.ui.select_file_btn->click();
    shell::set_shown_text(state.ui.sheet_box, text(fcs::views().front().name));
    shell::set_shown_text(state.ui.mode_box, text(curves::plot_mode_name(mode)));
    state.ui.plot_btn->click();
    // Plot has painted once; this lets the window system show the result.
    QApplication::processEvents();
    return {bench::seconds_now() - t0, cpu_seconds() - c0};
}

long resident_mb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

void print_memory(const char* after) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%-26s resident %5ld MB  peak %5ld MB  user %6.2f s  sys %6.2f s\n", after,
                resident_mb(), u.ru_maxrss / 1024, u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6,
                u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6);
}

// One Select File of the large export in this process, then one Plot of All.
int memory_run(shell::app_state& state, const std::filesystem::path& cache) {
    const std::filesystem::path file = bench::export_for(bench::export_sizes[2], "sample", cache);
    const QString name = QString::fromStdString(file.filename().string());
    state.found = {{name, file}};
    workbook::update_file_dropdown(state);
    print_memory("before Select File");
    {
        const bench::silenced_stdout quiet;
        state.ui.select_file_btn->click();
        settle();
    }
    print_memory("after Select File");
    {
        const bench::silenced_stdout quiet;
        shell::set_shown_text(state.ui.sheet_box, text(fcs::views().front().name));
        shell::set_shown_text(state.ui.mode_box,
                              text(curves::plot_mode_name(curves::plot_mode::all)));
        state.ui.plot_btn->click();
        settle();
    }
    print_memory("after Plot of All");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int runs = 3;
    std::filesystem::path cache = bench::default_cache();
    std::vector<std::string> forms;
    bool memory = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0) {
            memory = true;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
            cache = argv[++i];
        } else if (std::strcmp(argv[i], "--form") == 0 && i + 1 < argc) {
            forms.push_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: ui_select_file_bench [--runs N] [--cache DIR] "
                         "[--form sample|exporter]... | --memory [--cache DIR]\n");
            return 2;
        }
    }
    if (forms.empty()) forms.assign(std::begin(bench::export_forms), std::end(bench::export_forms));

    shell::app_state state;
    state.ask.warning = state.ask.error =
        state.ask.information = [](QWidget*, const QString& title, const QString& text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        };
    auto window = app::build_main_window(state);
    window->show();
    settle();
    if (memory) return memory_run(state, cache);

    const bench::export_size& large = bench::export_sizes[2];
    std::printf("platform %s; Select File to the figure on screen, %u x %u pixels, median of %d\n",
                qPrintable(QGuiApplication::platformName()), large.side, large.side, runs);
    std::printf("%-9s %8s %16s %6s %6s %8s %6s %6s\n", "form", "floor s", "summary s", "cpu s",
                "ratio", "all s", "cpu s", "ratio");
    for (const std::string& form : forms) {
        const std::filesystem::path file = bench::export_for(large, form, cache);
        const QString name = QString::fromStdString(file.filename().string());
        state.found = {{name, file}};
        workbook::update_file_dropdown(state);

        std::vector<double> floor, summary, summary_cpu, all, all_cpu;
        const std::string bytes = bench::file_bytes(file);
        for (int i = 0; i < runs; ++i) {
            floor.push_back(bench::isal_inflate_seconds(bytes, file.string()));
            const wait s = select_and_plot(state, curves::plot_mode::summary);
            summary.push_back(s.wall);
            summary_cpu.push_back(s.cpu);
            const wait a = select_and_plot(state, curves::plot_mode::all);
            all.push_back(a.wall);
            all_cpu.push_back(a.cpu);
        }
        const double f = *std::min_element(floor.begin(), floor.end());
        std::printf("%-9s %8.3f %16.3f %6.2f %6.2f %8.3f %6.2f %6.2f   (goals 2 and 3)\n",
                    form.c_str(), f, median(summary), median(summary_cpu), median(summary) / f,
                    median(all), median(all_cpu), median(all) / f);
        std::fflush(stdout);
    }
    return 0;
}
