// The Study window as a user waits for it: from the click on Study in the real main window until
// the STUDY line is written (the folder read in the background with the progress dialog, the
// window built, its table filled and shown), for 60 workbooks of the large export (128 x 128
// pixels, dual colour), each click the first of a fresh process, against the one-thread inflate
// floor of exactly the parts the study reads; beside it the read alone, timed inside the same
// path. Then the time to open Compare, ECDF and Maps over 20 of them, and to summarise again
// under a new filter. Each measurement runs in a fresh child process. See bench/README.md.
//
//   QT_QPA_PLATFORM=offscreen ui_study_bench [--runs N] [--workbooks N] [--cache DIR] [--form F]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui/main_window.h"
#include "bench_support.h"
#include "child_process.h"
#include "export_files.h"
#include "fcs/pixel_filter.h"
#include "figure/ui/figure_window.h"
#include "shell/ui/app_state.h"
#include "study_folder.h"
#include "studyview/study_data.h"
#include "studyview/ui/commands.h"
#include "studyview/ui/study_figures.h"
#include "studyview/ui/study_window.h"

namespace {

namespace fs = std::filesystem;
namespace bench = velmora::bench;
using namespace velmora;

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Children. Each prints a line on standard error: its mode, the times of its runs, then
// name/value pairs (standard output takes the program's trace lines).

// One click in a fresh process, as a user makes it: the first Study window of the session.
int child_window(const fs::path& folder, int argc, char** argv) {
    QApplication app(argc, argv);
    shell::app_state state;
    state.ask.warning = state.ask.error =
        state.ask.information = [](QWidget*, const QString& title, const QString& text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        };
    state.ask.choose_folder = [&](QWidget*) { return QString::fromStdString(folder.string()); };
    auto window = app::build_main_window(state);
    window->show();
    settle();
    {
        const bench::silenced_stdout quiet;
        state.ui.load_folder_btn->click();
        settle();
    }
    // The read alone, timed inside the path: the rest is the window's own work.
    double read = 0;
    const studyview::study_reader reader = studyview::study_read();
    studyview::study_read() = [&read, reader](const batch::study_files& f,
                                              const batch::study_options& o) {
        const double t0 = bench::seconds_now();
        auto entries = reader(f, o);
        read = bench::seconds_now() - t0;
        return entries;
    };
    double wall = 0, cpu = 0;
    {
        const bench::silenced_stdout quiet;
        const double t0 = bench::seconds_now(), c0 = cpu_seconds();
        // Returns once the window is up and the STUDY line written.
        state.ui.study_btn->click();
        wall = bench::seconds_now() - t0;
        cpu = cpu_seconds() - c0;
    }
    studyview::study_window* w = studyview::last_study_window();
    if (!w) throw std::runtime_error("no Study window");
    std::fprintf(stderr, "window %.6f cpu %.6f read %.6f rows %d\n", wall, cpu, read,
                 w->table()->rowCount());
    return 0;
}

int child_floor(const fs::path& folder, int runs) {
    std::uint64_t bytes = 0;
    const std::vector<double> times =
        bench::study_floor(folder, bench::window_study_options(), runs, &bytes);
    std::fprintf(stderr, "floor");
    for (double t : times) std::fprintf(stderr, " %.6f", t);
    std::fprintf(stderr, " bytes %llu\n", static_cast<unsigned long long>(bytes));
    return 0;
}

int child_figures(const fs::path& folder, int runs, int argc, char** argv) {
    QApplication app(argc, argv);
    auto items =
        studyview::items_of(batch::study_rows(folder, bench::window_study_options()), folder);
    studyview::summarize_items(items, {}, {});
    std::size_t pixels = 0;
    for (const auto& it : items) pixels += it.values.values.size();
    const auto shared = std::make_shared<const std::vector<studyview::study_item>>(items);
    const shell::dialog_seam ask = shell::desktop_dialogs();
    std::map<std::string, std::vector<double>> times;
    const bench::silenced_stdout quiet;
    for (int i = 0; i < runs; ++i) {
        // The numbers alone, as each window computes them before it draws.
        QElapsedTimer core;
        core.start();
        auto copy = std::make_shared<const std::vector<studyview::study_item>>(*shared);
        times["copy"].push_back(core.nsecsElapsed() / 1e9);
        core.restart();
        (void)studyview::prepare_compare(*copy);
        times["compare_core"].push_back(core.nsecsElapsed() / 1e9);
        core.restart();
        (void)studyview::prepare_ecdf(*copy);
        times["ecdf_core"].push_back(core.nsecsElapsed() / 1e9);
        core.restart();
        (void)studyview::prepare_maps(*copy, {});
        times["maps_core"].push_back(core.nsecsElapsed() / 1e9);
        // A new filter in the main window: the Study window summarises every workbook again.
        fcs::pixel_filter filter;
        filter.enabled = true;
        // Another bound each run: a filter the items were summarised for is not summarised again.
        filter.ranges.push_back({"N", i % 2 ? -1.0 : 0.0, std::nullopt});
        core.restart();
        studyview::summarize_items(items, {}, filter);
        times["refilter"].push_back(core.nsecsElapsed() / 1e9);
        for (const char* which : {"compare", "ecdf", "maps"}) {
            QElapsedTimer t;
            t.start();
            // The copy the Study window hands each figure is part of opening it.
            auto copy = std::make_shared<const std::vector<studyview::study_item>>(*shared);
            figure::figure_window* w =
                std::string(which) == "compare" ? studyview::open_compare_window(copy, "D", ask)
                : std::string(which) == "ecdf"  ? studyview::open_ecdf_window(copy, "D", ask)
                                                : studyview::open_maps_window(copy, {}, "D", ask);
            QApplication::processEvents();
            times[which].push_back(t.nsecsElapsed() / 1e9);
            delete w;
        }
    }
    std::fprintf(stderr, "pixels %zu\n", pixels);
    for (const auto& [which, t] : times) {
        std::fprintf(stderr, "%s", which.c_str());
        for (double v : t) std::fprintf(stderr, " %.6f", v);
        std::fprintf(stderr, "\n");
    }
    return 0;
}

// The child's own line among what it wrote on standard error.
bench::figures line_of(const std::string& text, const std::string& mode) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(mode + " ")) return bench::parse_line(line);
    }
    throw std::runtime_error(mode + " printed no figures: " + text);
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (argc >= 5 && std::string(argv[1]) == "--child") {
        const std::string mode = argv[2];
        const fs::path path = argv[3];
        const int runs = std::atoi(argv[4]);
        try {
            if (mode == "window") return child_window(path, argc, argv);
            if (mode == "floor") return child_floor(path, runs);
            if (mode == "figures") return child_figures(path, runs, argc, argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 2;
    }
    int runs = 3, count = 60;
    fs::path cache = bench::default_cache();
    std::vector<std::string> forms(std::begin(bench::export_forms), std::end(bench::export_forms));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--workbooks" && i + 1 < argc) {
            count = std::max(2, std::atoi(argv[++i]));
        } else if (a == "--cache" && i + 1 < argc) {
            cache = argv[++i];
        } else if (a == "--form" && i + 1 < argc) {
            forms = {argv[++i]};
        } else {
            std::fputs(
                "usage: ui_study_bench [--runs N] [--workbooks N] [--cache DIR] "
                "[--form sample|exporter]\n",
                stderr);
            return 2;
        }
    }
    const bench::export_size& large = bench::export_sizes[2];
    std::printf("Study, the click to the STUDY line: %d workbooks of %ux%u pixels, best of %d\n",
                count, large.side, large.side, runs);
    for (const std::string& form : forms) {
        const fs::path folder =
            bench::study_folder(bench::export_for(large, form, cache), cache, form, count);
        bench::figures window;
        std::vector<double> read;
        double cpu = 0;
        for (int i = 0; i < runs; ++i) {
            const bench::figures once =
                line_of(bench::run_child("window", folder, 1, true), "window");
            window.times.push_back(once.times.at(0));
            read.push_back(once.values.at("read"));
            cpu = i == 0 ? once.values.at("cpu") : std::min(cpu, once.values.at("cpu"));
            window.values = once.values;
        }
        const bench::figures floor =
            line_of(bench::run_child("floor", folder, runs, true), "floor");
        if (window.values.at("rows") != count) throw std::runtime_error("rows missing");
        const double f = best(floor.times);
        std::printf(
            "  %-8s best %.3f s, median %.3f s (cpu %.2f s; the read alone best %.3f s, median "
            "%.3f s); floor %.3f s (%.1f MB inflated on one thread); ratio %.2f, median %.2f "
            "(goal 1.3)\n",
            form.c_str(), best(window.times), median(window.times), cpu, best(read), median(read),
            f, floor.values.at("bytes") / 1e6, best(window.times) / f, median(window.times) / f);
        std::fflush(stdout);
    }
    // The figures over 20 workbooks of the exporter form (the pixels are alike in both).
    const fs::path folder =
        bench::study_folder(bench::export_for(large, forms.back(), cache), cache, forms.back(), 20);
    std::istringstream lines(bench::run_child("figures", folder, runs, true));
    std::string line;
    while (std::getline(lines, line)) {
        const bench::figures f = bench::parse_line(line);
        const std::string name = line.substr(0, line.find(' '));
        if (name == "pixels") {
            std::printf("figures over %.0f pixels:\n", f.times.empty() ? 0.0 : f.times[0]);
        } else if (!f.times.empty()) {
            const bool opens = name != "refilter" && name != "copy" && !name.ends_with("_core");
            std::printf("  %s %-12s best %.0f ms, median %.0f ms\n", opens ? "open" : "    ",
                        name.c_str(), 1e3 * best(f.times), 1e3 * median(f.times));
        }
    }
    return 0;
}
