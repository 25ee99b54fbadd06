// A study of 20 workbooks of the largest export (128 x 128 pixels, dual colour), in both forms:
// the table read through the export model (settings and fit-parameter sheets only, several
// workbooks at once) against the one-thread inflate floor of the parts it reads and against
// loading each workbook whole; peak memory. No Qt: the Study window and its figures are measured
// by ui_study_bench. Each measurement runs in a fresh child process. See bench/README.md.
#include <sys/resource.h>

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
#include "fcs/pixel_filter.h"
#include "model/export_model.h"
#include "study_folder.h"
#include "workbook/package_parts.h"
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

// The project's folder helper gives only a count of 20 the plain folder name "study-" plus the
// form; another count adds a suffix such as "-10". Even numbers go to "control" and odd ones to
// "drug", so 20 gives ten workbooks in each.
constexpr int workbook_count = 20;

// On Linux ru_maxrss is the process's high-water mark in kilobytes and never falls, so a child's
// figure covers all its runs, and a second measurement in the same process would inherit the first
// one's peak.
long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

batch::study_options window_options() { return bench::window_study_options(); }

// Children. Each prints one line: its mode, the times of its runs, then name/value pairs.

int child_table(const fs::path& folder, int runs, bool window) {
    std::vector<double> times;
    std::size_t rows = 0;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::seconds_now();
        const auto entries =
            batch::study_rows(folder, window ? window_options() : batch::study_options{});
        // The clock is read while the entries are still alive, so neither freeing them nor the
        // error check below is counted.
        times.push_back(bench::seconds_now() - t0);
        rows = entries.size();
        // A workbook that failed to read would make the run look fast, so one error ends the
        // child: main catches it, prints it and returns 1.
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
    std::uint64_t bytes = 0;
    // Each time is one pass over the whole folder, summed file by file, while the bytes are
    // counted in the first pass only. They therefore describe one pass, however many runs are
    // asked for.
    const std::vector<double> times = bench::study_floor(
        folder, window ? window_options() : batch::study_options{}, runs, &bytes);
    std::printf("floor");
    for (double t : times) std::printf(" %.6f", t);
    std::printf(" bytes %llu\n", static_cast<unsigned long long>(bytes));
    return 0;
}

int child_whole(const fs::path& file, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::seconds_now();
        // The workbook is freed at the end of each turn, outside the timed span and before the
        // next load, so two are not held at once.
        auto book = wb::load_workbook(file);
        times.push_back(bench::seconds_now() - t0);
    }
    std::printf("whole");
    for (double t : times) std::printf(" %.6f", t);
    std::printf(" peak_kb %ld\n", max_rss_kb());
    return 0;
}

// Needs at least one time, since the end iterator of an empty vector must not be dereferenced.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Takes a copy, so sorting leaves the caller's run order alone. Three times give the middle one;
// four give index 2, the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The child role has to be settled before the option loop, which would reject --child with the
    // usage text. The arguments after it are mode, path and runs; an unknown mode returns 2.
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
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 2;
    }
    int runs = 3, whole_runs = 1;
    fs::path cache = bench::default_cache();
    // Both loops of a run cover every listed form by default; --form replaces the whole list with
    // one.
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
        const fs::path folder = bench::study_folder(file, cache, form, workbook_count);
        std::printf("%s form: %d workbooks of %ux%u pixels (%s each)\n", form.c_str(),
                    workbook_count, large.side, large.side, file.filename().c_str());
        // Each table mode is paired with the floor that uses the same study options, so the ratio
        // compares reads of the same parts.
        for (const auto& [table_mode, floor_mode, what] :
             {std::tuple{"table", "floor", "Study window (settings and every fit table)"},
              std::tuple{"table_cli", "floor_cli", "velmora-study (settings and CF fit table)"}}) {
            const figures table = parse_line(run_child(table_mode, folder, runs));
            const figures floor = parse_line(run_child(floor_mode, folder, runs));
            // The ratio sets a parallel read against a one-thread floor, so it can drop below 1:
            // 0.5 s against 1.0 s prints 0.50. Inflated bytes are shown in units of 10^6, peaks in
            // units of 1024 kB.
            std::printf(
                "  %s: best %.3f s, median %.3f s; floor %.3f s (%.1f MB inflated on one "
                "thread); ratio %.2f; peak %.0f MB\n",
                what, best(table.times), median(table.times), best(floor.times),
                floor.values.at("bytes") / 1e6, best(table.times) / best(floor.times),
                table.values.at("peak_kb") / 1024.0);
        }
        const figures whole = parse_line(run_child("whole", file, whole_runs));
        // Extrapolated, not measured: a best load of 2.0 s counts as 40 s for the study.
        const double whole_20 = best(whole.times) * workbook_count;
        // A fresh single run with the window's options, separate from the table timings printed
        // above, so the final factor rests on this one time.
        const figures table = parse_line(run_child("table", folder, 1));
        std::printf(
            "  whole load of one workbook %.3f s (peak %.0f MB); 20 of them %.1f s, %.0f times "
            "the Study window's table\n",
            best(whole.times), whole.values.at("peak_kb") / 1024.0, whole_20,
            whole_20 / best(table.times));
    }
    return 0;
}
