// Loads generated exports of three sizes, each in two forms (the sample writer's and the analysis
// software's), and compares the load with the floor: inflating the same sheet parts, nothing
// else, on one thread, with the faster of the two inflaters at hand. Beside wall time it reports
// the CPU time split into user and system time and the page faults, which on a virtual machine
// cost dearly. See bench/README.md.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "export_files.h"
#include "parts_read.h"
#include "workbook/package_parts.h"
#include "workbook/workbook.h"
#include "workbook/zip_archive.h"
#include "xlsx_writer/sample_export.h"
#include "xlsx_writer/xlsx_writer.h"

namespace {

namespace fs = std::filesystem;
namespace xw = velmora::xlsx_writer;
namespace wb = velmora::workbook;

namespace bench = velmora::bench;
using bench::figures;
using bench::parse_line;
using bench::run_child;

double now() { return bench::seconds_now(); }

long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long current_rss_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct usage_now {
    double user = 0, sys = 0;
    long faults = 0;
};

usage_now usage_of_self() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {seconds(u.ru_utime), seconds(u.ru_stime), u.ru_minflt + u.ru_majflt};
}

// Child: loads the file `runs` times and prints one line per load (wall, user and system
// seconds, page faults; all threads of the load counted) and one of sizes. Run in its own
// process so that the peak resident size is this load's alone.
int child_load(const fs::path& file, int runs, const wb::load_options& options = {}) {
    const long base_kb = current_rss_kb();
    std::uint64_t cells = 0, kept = 0;
    for (int i = 0; i < runs; ++i) {
        const usage_now u0 = usage_of_self();
        const double t0 = now();
        auto book = wb::load_workbook(file, options);
        const double wall = now() - t0;
        const usage_now u1 = usage_of_self();
        std::printf("run %.6f %.6f %.6f %ld\n", wall, u1.user - u0.user, u1.sys - u0.sys,
                    u1.faults - u0.faults);
        cells = 0;
        // Sizes, not capacities: a reserve the loader never touches costs address space only.
        kept = book->memory_bytes();
        for (const auto& s : book->sheets()) cells += s.cell_count();
    }
    std::printf("load cells %llu kept %llu base_kb %ld peak_kb %ld\n",
                static_cast<unsigned long long>(cells), static_cast<unsigned long long>(kept),
                base_kb, max_rss_kb());
    return 0;
}

// The sheets a study of many exports reads of each: the settings and the fit parameters.
const std::vector<std::string> some_sheets = {"Experimental settings", "CF - Fit Parameters"};

wb::load_options some_sheets_only() {
    wb::load_options o;
    o.sheets = some_sheets;
    return o;
}

// Child: the floor of a load of some sheets, inflating the parts it reads on this one thread
// with ISA-L, `runs` times.
int child_floor_some(const fs::path& file, int runs) {
    const std::string bytes = bench::file_bytes(file);
    const wb::zip::archive zip(bytes, file.string());
    const auto parts = velmora::bench::parts_read(zip, some_sheets);
    std::vector<double> times;
    double best_cpu = 0;
    std::uint64_t inflated = 0;
    for (int i = 0; i < runs; ++i) {
        const usage_now u0 = usage_of_self();
        times.push_back(bench::isal_inflate_seconds(zip, parts, &inflated));
        const usage_now u1 = usage_of_self();
        const double cpu = u1.user + u1.sys - u0.user - u0.sys;
        best_cpu = i == 0 ? cpu : std::min(best_cpu, cpu);
    }
    std::printf("floor");
    for (double t : times) std::printf(" %.6f", t);
    std::printf(" bytes %llu cpu %.6f\n", static_cast<unsigned long long>(inflated), best_cpu);
    return 0;
}

int thread_count() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Child: a load told to stop half way. Prints how long it took to end once told, the resident
// size before, when told and after, and the threads left besides this one.
int child_cancel(const fs::path& file) {
    const long base_kb = current_rss_kb();
    double told = 0;
    long told_kb = 0;
    wb::load_options o;
    o.progress = [&](double fraction) {
        if (fraction < 0.5) return true;
        if (told == 0) {
            told = now();
            told_kb = current_rss_kb();
        }
        return false;
    };
    try {
        wb::load_workbook(file, o);
        throw std::runtime_error("the load did not stop");
    } catch (const wb::workbook_error& e) {
        if (e.kind() != wb::error_kind::cancelled) throw;
    }
    const double ended = now() - told;
    std::printf("cancel latency %.6f base_kb %ld told_kb %ld after_kb %ld threads %d\n", ended,
                base_kb, told_kb, current_rss_kb(), thread_count() - 1);
    return 0;
}

// The two inflaters Debian offers here: ISA-L, streaming in the loader's piece size as the loader
// does, and libdeflate, inflating each part whole.
enum class inflater { isal, libdeflate };

// Child: the floor, inflating every sheet part on this one thread, `runs` times.
int child_floor(const fs::path& file, int runs, inflater how) {
    const std::string bytes = bench::file_bytes(file);
    std::vector<double> times;
    double best_cpu = 0;
    std::uint64_t inflated = 0;
    for (int i = 0; i < runs; ++i) {
        const usage_now u0 = usage_of_self();
        const double cpu_before = u0.user + u0.sys;
        auto cpu_used = [&] {
            const usage_now u1 = usage_of_self();
            const double cpu = u1.user + u1.sys - cpu_before;
            best_cpu = i == 0 ? cpu : std::min(best_cpu, cpu);
        };
        if (how == inflater::isal) {
            times.push_back(bench::isal_inflate_seconds(bytes, file.string(), &inflated));
            cpu_used();
            continue;
        }
        wb::zip::archive zip(bytes, file.string());
        inflated = 0;
        const double t0 = now();
        for (const auto* e : bench::sheet_entries(zip)) {
            inflated += zip.inflate(*e, std::numeric_limits<std::uint64_t>::max()).size();
        }
        times.push_back(now() - t0);
        cpu_used();
    }
    std::printf("floor");
    for (double t : times) std::printf(" %.6f", t);
    std::printf(" bytes %llu cpu %.6f\n", static_cast<unsigned long long>(inflated), best_cpu);
    return 0;
}

struct load_figures {
    std::vector<double> wall, user, sys, faults;
    std::map<std::string, double> values;
};

load_figures parse_load(const std::string& out) {
    load_figures f;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("run ", 0) == 0) {
            std::istringstream in(line.substr(4));
            double w = 0, u = 0, s = 0, p = 0;
            in >> w >> u >> s >> p;
            f.wall.push_back(w);
            f.user.push_back(u);
            f.sys.push_back(s);
            f.faults.push_back(p);
        } else if (line.rfind("load ", 0) == 0) {
            f.values = parse_line(line).values;
        }
    }
    return f;
}

void usage() {
    std::fputs(
        "usage: reader_bench [--runs N] [--cache DIR] [--only small|medium|large]...\n"
        "                    [--form sample|exporter]...\n"
        "Generates (once, cached in DIR, default $TMPDIR/velmora-bench) dual-colour exports of\n"
        "21x21 pixels x 73 channels, 64x64 x 73 and 128x128 x 145, each in the sample writer's\n"
        "form and in the analysis software's, loads each N times (default 5) in a fresh process\n"
        "and prints load time, CPU time (user, system), page faults, cells per second, peak\n"
        "memory and the ratio to inflating the same sheet parts alone on one thread (the faster\n"
        "of ISA-L streaming and libdeflate whole-part inflation; both are printed). Then the\n"
        "same for a load of only \"Experimental settings\" and \"CF - Fit Parameters\", against\n"
        "inflating the parts that load reads on one thread, and a load told to stop half way:\n"
        "how soon it ends and the memory it leaves.\n",
        stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--child") {
        try {
            const std::string mode = argv[2];
            const int runs = std::atoi(argv[4]);
            if (mode == "load") return child_load(argv[3], runs);
            if (mode == "load_some") return child_load(argv[3], runs, some_sheets_only());
            if (mode == "floor_some") return child_floor_some(argv[3], runs);
            if (mode == "cancel") return child_cancel(argv[3]);
            return child_floor(argv[3], runs,
                               mode == "floor_isal" ? inflater::isal : inflater::libdeflate);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "reader_bench: %s\n", e.what());
            return 1;
        }
    }
    int runs = 5;
    fs::path cache = bench::default_cache();
    std::vector<std::string> only, only_forms;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--cache" && i + 1 < argc) {
            cache = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (arg == "--form" && i + 1 < argc) {
            only_forms.push_back(argv[++i]);
        } else {
            usage();
            return arg == "--help" ? 0 : 2;
        }
    }

    std::printf("%-7s %-9s %9s %7s %8s %8s %7s %7s %5s %8s %9s %8s %7s %7s\n", "size", "form",
                "cells", "xml MB", "best s", "median s", "user s", "sys s", "sys%", "faults",
                "Mcells/s", "peak MB", "B/cell", "ratio");
    try {
        for (const auto& c : bench::export_sizes) {
            if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) {
                continue;
            }
            for (const std::string form : bench::export_forms) {
                if (!only_forms.empty() &&
                    std::find(only_forms.begin(), only_forms.end(), form) == only_forms.end()) {
                    continue;
                }
                const fs::path file = bench::export_for(c, form, cache);
                const load_figures load = parse_load(run_child("load", file, runs));
                const figures isal = parse_line(run_child("floor_isal", file, runs));
                const figures libdeflate = parse_line(run_child("floor_libdeflate", file, runs));
                const double best = *std::min_element(load.wall.begin(), load.wall.end());
                const double isal_best = *std::min_element(isal.times.begin(), isal.times.end());
                const double libdeflate_best =
                    *std::min_element(libdeflate.times.begin(), libdeflate.times.end());
                // The floor is the faster inflater of the two on this machine.
                const double floor_best = std::min(isal_best, libdeflate_best);
                const figures& floor = isal_best <= libdeflate_best ? isal : libdeflate;
                const double cells = load.values.at("cells");
                const double peak = load.values.at("peak_kb") * 1024.0;
                const double grown =
                    (load.values.at("peak_kb") - load.values.at("base_kb")) * 1024.0;
                const double user = median(load.user), sys = median(load.sys);
                std::printf(
                    "%-7s %-9s %9.0f %7.1f %8.3f %8.3f %7.3f %7.3f %5.1f %8.0f %9.2f %8.1f %7.1f "
                    "%7.2f\n",
                    c.name, form.c_str(), cells, floor.values.at("bytes") / 1e6, best,
                    median(load.wall), user, sys, 100.0 * sys / (user + sys), median(load.faults),
                    cells / best / 1e6, peak / 1e6, grown / cells, best / floor_best);
                std::printf(
                    "        floor %.3f s (ISA-L streaming %.3f s, libdeflate whole parts %.3f s); "
                    "median ratio %.2f; file %.1f MB; kept after load %.1f bytes per cell\n",
                    floor_best, isal_best, libdeflate_best, median(load.wall) / floor_best,
                    double(fs::file_size(file)) / 1e6, load.values.at("kept") / cells);
                // On a machine busy with other work the wall times say little; processor time
                // does. Half the load's processor time against the floor's is the ratio that
                // two otherwise idle cores would give, if the load keeps both busy.
                const double floor_cpu = floor.values.at("cpu");
                std::printf(
                    "        processor time: load %.3f s, floor %.3f s; ratio on two idle cores "
                    "%.2f\n",
                    user + sys, floor_cpu, (user + sys) / 2 / floor_cpu);

                // What a study of many exports reads of each: two sheets.
                const load_figures some = parse_load(run_child("load_some", file, runs));
                const figures some_floor = parse_line(run_child("floor_some", file, runs));
                const double some_best = *std::min_element(some.wall.begin(), some.wall.end());
                const double some_floor_best =
                    *std::min_element(some_floor.times.begin(), some_floor.times.end());
                const double some_cpu = median(some.user) + median(some.sys);
                std::printf(
                    "        settings and fit parameters only: best %.3f s, median %.3f s (%.1f%% "
                    "of the whole load); floor of the parts read %.3f s (%.1f MB inflated), ratio "
                    "%.2f; processor time %.3f s (sys %.3f s) against %.3f s; peak %.1f MB\n",
                    some_best, median(some.wall), 100.0 * some_best / best, some_floor_best,
                    some_floor.values.at("bytes") / 1e6, some_best / some_floor_best, some_cpu,
                    median(some.sys), some_floor.values.at("cpu"),
                    some.values.at("peak_kb") * 1024.0 / 1e6);

                // Cancel half way: how soon the load ends, and what it leaves.
                const figures cancel = parse_line(run_child("cancel", file, 1));
                std::printf(
                    "        stopped half way: ended %.0f ms after being told; resident %.1f MB "
                    "before, %.1f MB when told, %.1f MB after; %.0f threads left\n",
                    cancel.values.at("latency") * 1e3, cancel.values.at("base_kb") / 1024.0,
                    cancel.values.at("told_kb") / 1024.0, cancel.values.at("after_kb") / 1024.0,
                    cancel.values.at("threads"));
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reader_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
