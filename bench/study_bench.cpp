// A study of 20 workbooks of the largest export (128 x 128 pixels, dual colour), in both forms:
// the table read through the export model (settings and fit-parameter sheets only, several
// workbooks at once) against the one-thread inflate floor of the parts it reads and against
// loading each workbook whole; peak memory; and the time to open Compare, ECDF and Maps over the
// 20 x 16,384 pixels. Each measurement runs in a fresh child process. See bench/README.md.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "batch/study_rows.h"
#include "child_process.h"
#include "export_files.h"
#include "figure/ui/figure_window.h"
#include "model/export_model.h"
#include "parts_read.h"
#include "studyview/study_data.h"
#include "studyview/ui/study_figures.h"
#include "workbook/package_parts.h"
#include "workbook/pixel_filter.h"
#include "workbook/workbook.h"
#include "workbook/zip_archive.h"

namespace {

namespace fs = std::filesystem;
namespace wb = velmora::workbook;
namespace bench = velmora::bench;
using bench::figures;
using bench::parse_line;
using bench::run_child;
using namespace velmora;

constexpr int workbook_count = 20;

long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The folder of the study: 20 names for the one cached export, hard links where the file system
// has them, in two conditions of ten.
fs::path study_folder(const fs::path& file, const fs::path& cache, const std::string& form) {
    const fs::path folder = cache / ("study-" + form);
    for (int k = 0; k < workbook_count; ++k) {
        const fs::path sub = folder / (k % 2 ? "drug" : "control");
        const fs::path link = sub / ("cell" + std::to_string(k) + ".xlsx");
        if (fs::exists(link)) continue;
        fs::create_directories(sub);
        std::error_code ec;
        fs::create_hard_link(file, link, ec);
        if (ec) fs::copy_file(file, link);
    }
    return folder;
}

batch::study_options window_options() {
    batch::study_options o;
    o.keep_models = true;  // as the Study window reads: every fit table and the settings
    return o;
}

// Children. Each prints one line: its mode, the times of its runs, then name/value pairs.

int child_table(const fs::path& folder, int runs, bool window) {
    std::vector<double> times;
    std::size_t rows = 0;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::seconds_now();
        const auto entries =
            batch::study_rows(folder, window ? window_options() : batch::study_options{});
        times.push_back(bench::seconds_now() - t0);
        rows = entries.size();
        for (const auto& e : entries) {
            if (!e.row.error.empty()) throw std::runtime_error(e.row.error);
        }
    }
    std::printf("table");
    for (double t : times) std::printf(" %.6f", t);
    std::printf(" rows %zu peak_kb %ld\n", rows, max_rss_kb());
    return 0;
}

int child_floor(const fs::path& folder, int runs, bool window) {
    const auto sheets =
        model::sheets_for(batch::study_parts(window ? window_options() : batch::study_options{}));
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::vector<double> times(static_cast<std::size_t>(runs), 0.0);
    std::uint64_t bytes = 0;
    // One file in memory at a time: 20 large exports at once would crowd out the page cache.
    for (const fs::path& file : files) {
        const std::string f = bench::file_bytes(file);
        const wb::zip::archive zip(f, file.string());
        const auto parts = bench::parts_read(zip, sheets);
        for (int i = 0; i < runs; ++i) {
            std::uint64_t inflated = 0;
            times[static_cast<std::size_t>(i)] +=
                bench::isal_inflate_seconds(zip, parts, &inflated);
            if (i == 0) bytes += inflated;
        }
    }
    std::printf("floor");
    for (double t : times) std::printf(" %.6f", t);
    std::printf(" bytes %llu\n", static_cast<unsigned long long>(bytes));
    return 0;
}

int child_whole(const fs::path& file, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::seconds_now();
        auto book = wb::load_workbook(file);
        times.push_back(bench::seconds_now() - t0);
    }
    std::printf("whole");
    for (double t : times) std::printf(" %.6f", t);
    std::printf(" peak_kb %ld\n", max_rss_kb());
    return 0;
}

int child_figures(const fs::path& folder, int runs, int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto items = studyview::items_of(batch::study_rows(folder, window_options()), folder);
    studyview::summarize_items(items, {}, {});
    std::size_t pixels = 0;
    for (const auto& it : items) pixels += it.values.values.size();
    const auto shared = std::make_shared<const std::vector<studyview::study_item>>(items);
    std::map<std::string, std::vector<double>> times;
    std::fflush(stdout);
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
        workbook::pixel_filter filter;
        filter.enabled = true;
        filter.ranges.push_back({"N", 0.0, std::nullopt});
        core.restart();
        studyview::summarize_items(items, {}, filter);
        times["refilter"].push_back(core.nsecsElapsed() / 1e9);
        for (const char* which : {"compare", "ecdf", "maps"}) {
            QElapsedTimer t;
            t.start();
            // The copy the Study window hands each figure is part of opening it.
            auto copy = std::make_shared<const std::vector<studyview::study_item>>(*shared);
            figure::figure_window* w =
                std::string(which) == "compare" ? studyview::open_compare_window(copy, "D")
                : std::string(which) == "ecdf"  ? studyview::open_ecdf_window(copy, "D")
                                                : studyview::open_maps_window(copy, {}, "D");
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

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--child") {
        const std::string mode = argv[2];
        const fs::path path = argv[3];
        const int runs = std::atoi(argv[4]);
        try {
            if (mode == "table") return child_table(path, runs, true);
            if (mode == "table_cli") return child_table(path, runs, false);
            if (mode == "floor") return child_floor(path, runs, true);
            if (mode == "floor_cli") return child_floor(path, runs, false);
            if (mode == "whole") return child_whole(path, runs);
            if (mode == "figures") return child_figures(path, runs, argc, argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 2;
    }
    int runs = 3, whole_runs = 1;
    fs::path cache = bench::default_cache();
    std::vector<std::string> forms(std::begin(bench::export_forms), std::end(bench::export_forms));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--whole-runs" && i + 1 < argc) {
            whole_runs = std::atoi(argv[++i]);
        } else if (a == "--cache" && i + 1 < argc) {
            cache = argv[++i];
        } else if (a == "--form" && i + 1 < argc) {
            forms = {argv[++i]};
        } else {
            std::fputs(
                "usage: study_bench [--runs N] [--whole-runs N] [--cache DIR] "
                "[--form sample|exporter]\n",
                stderr);
            return 2;
        }
    }
    const bench::export_size& large = bench::export_sizes[2];
    for (const std::string& form : forms) {
        const fs::path file = bench::export_for(large, form, cache);
        const fs::path folder = study_folder(file, cache, form);
        std::printf("%s form: %d workbooks of %ux%u pixels (%s each)\n", form.c_str(),
                    workbook_count, large.side, large.side, file.filename().c_str());
        for (const auto& [table_mode, floor_mode, what] :
             {std::tuple{"table", "floor", "Study window (settings and every fit table)"},
              std::tuple{"table_cli", "floor_cli", "velmora-study (settings and CF fit table)"}}) {
            const figures table = parse_line(run_child(table_mode, folder, runs));
            const figures floor = parse_line(run_child(floor_mode, folder, runs));
            std::printf(
                "  %s: best %.3f s, median %.3f s; floor %.3f s (%.1f MB inflated on one "
                "thread); ratio %.2f; peak %.0f MB\n",
                what, best(table.times), median(table.times), best(floor.times),
                floor.values.at("bytes") / 1e6, best(table.times) / best(floor.times),
                table.values.at("peak_kb") / 1024.0);
        }
        const figures whole = parse_line(run_child("whole", file, whole_runs));
        const double whole_20 = best(whole.times) * workbook_count;
        const figures table = parse_line(run_child("table", folder, 1));
        std::printf(
            "  whole load of one workbook %.3f s (peak %.0f MB); 20 of them %.1f s, %.0f times "
            "the Study window's table\n",
            best(whole.times), whole.values.at("peak_kb") / 1024.0, whole_20,
            whole_20 / best(table.times));
    }
    // The figures, over the exporter form's study (the pixels are alike in both).
    const fs::path folder =
        study_folder(bench::export_for(large, forms.back(), cache), cache, forms.back());
    std::istringstream lines(run_child("figures", folder, runs, true));
    std::string line;
    while (std::getline(lines, line)) {
        const figures f = parse_line(line);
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
