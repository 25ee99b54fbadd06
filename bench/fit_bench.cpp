// Every pixel of a synthetic 128 x 128 map (72 lags, SD per lag) fitted with one component on the
// CPUs the process may use, against the time that loading a 128 x 128 export of the same lags
// takes in the same run; two components with several starts against one; one worker against
// all; how soon Cancel returns; the bytes a fit set keeps. See bench/README.md.
//
// --dump FILE writes the map and the one-worker fits for bench/fit_bench.py, which fits the same
// pixels with scipy.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "export_files.h"
#include "fit/map_fit.h"
#include "shell/worker_threads.h"
#include "workbook/workbook.h"
#include "xlsx_writer/sample_export.h"

namespace {

namespace fs = std::filesystem;
namespace fit = velmora::fit;
using velmora::bench::seconds_now;

constexpr std::size_t side = 128;

// A multiple-tau axis of lag 0 and 72 lags: 16 of one frame (1 ms), then 7 levels of 8 lags of
// doubling width, as a correlator with P 16 and Q 8 gives.
std::vector<double> lag_axis() {
    std::vector<double> tau;
    double step = 1e-3;
    for (int k = 0; k <= 16; ++k) tau.push_back(k * step);
    for (int level = 0; level < 7; ++level) {
        step *= 2.0;
        for (int k = 0; k < 8; ++k) tau.push_back(tau.back() + step);
    }
    return tau;
}

struct synthetic {
    std::vector<double> tau, curves, sd;
    std::vector<double> d_true;
    fit::map_input input() const { return {tau, curves, sd, side * side}; }
};

// Each pixel its own N and D about 5 and 2 um2/s, noise of the SD an exporter's SD sheet shows
// (2 % of the amplitude at the first lag, falling with the lag).
synthetic make_map(const fit::fit_request& r, int components) {
    synthetic m;
    m.tau = lag_axis();
    std::mt19937_64 rng(1);
    std::normal_distribution<double> unit(0.0, 1.0);
    for (std::size_t p = 0; p < side * side; ++p) {
        fit::param_values v{};
        for (std::size_t j = 0; j < fit::param_count; ++j) v[j] = fit::neutral_value(fit::param(j));
        v[fit::index(fit::param::N)] = 5.0 * std::exp(0.2 * unit(rng));
        v[fit::index(fit::param::D)] = 2.0 * std::exp(0.2 * unit(rng));
        v[fit::index(fit::param::G)] = 1e-3 * unit(rng);
        if (components == 2) {
            v[fit::index(fit::param::D)] *= 10.0;
            v[fit::index(fit::param::F2)] = 0.4;
            v[fit::index(fit::param::D2)] = 0.2;
        }
        m.d_true.push_back(v[fit::index(fit::param::D)]);
        const std::vector<double> clean = fit::model_curve(r, v, m.tau);
        for (std::size_t k = 0; k < m.tau.size(); ++k) {
            const double sd = 0.02 * clean[1] * std::pow(k ? m.tau[k] / m.tau[1] : 1.0, -0.3);
            m.sd.push_back(sd);
            m.curves.push_back(clean[k] + sd * unit(rng));
        }
    }
    return m;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6 + double(u.ru_stime.tv_sec) +
           u.ru_stime.tv_usec / 1e6;
}

struct timing {
    double best = 1e300, median = 0.0, cpu = 0.0;
    fit::fit_set set;
};

timing time_fit(const fit::fit_request& r, const synthetic& m, unsigned threads, int runs) {
    timing t;
    std::vector<double> wall;
    for (int k = 0; k < runs; ++k) {
        fit::run_control c;
        c.threads = threads;
        const double c0 = cpu_seconds(), t0 = seconds_now();
        fit::fit_set s = fit::fit_map(r, m.input(), {}, c);
        wall.push_back(seconds_now() - t0);
        t.cpu += cpu_seconds() - c0;
        if (k == 0) t.set = std::move(s);
    }
    std::sort(wall.begin(), wall.end());
    t.best = wall.front();
    t.median = wall[wall.size() / 2];
    t.cpu /= runs;
    return t;
}

void describe(const char* what, const timing& t, std::size_t pixels, unsigned threads) {
    const auto& s = t.set;
    const std::size_t ok =
        std::size_t(std::count(s.status.begin(), s.status.end(), fit::fit_status::ok));
    double iterations = 0.0;
    for (auto i : s.iterations) iterations += i;
    std::printf("%-34s %2u   %7.3f  %7.3f  %6.2f  %8.1f  %8.1f  %6.1f  %7.2f%%\n", what, threads,
                t.best, t.median, t.cpu, t.best / double(pixels) * 1e6,
                t.cpu / double(pixels) * 1e6, iterations / double(pixels),
                100.0 * double(ok) / double(pixels));
}

// A single-colour 128 x 128 export with the same correlator (P 16, Q 8: lag 0 and 72 lags), CF
// with its SD sheet, written once into the cache.
fs::path export_file(const fs::path& cache) {
    velmora::xlsx_writer::export_options o;
    o.width = o.height = side;
    o.p = 16;
    o.q = 8;
    o.seed = 1;
    char name[128];
    std::snprintf(name, sizeof name, "export-%zux%zu-p16q8-single-s1-v%d.xlsx", side, side,
                  velmora::bench::generator_version);
    const fs::path file = cache / name;
    if (!fs::exists(file)) {
        fs::create_directories(cache);
        std::fprintf(stderr, "generating %s ...\n", file.c_str());
        fs::path part = file;
        part += ".part";
        velmora::xlsx_writer::write_sample_export(o, part);
        fs::rename(part, file);
    }
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    fs::path cache = velmora::bench::default_cache();
    std::string dump;
    int profile = 0;  // components of the map a profiler sees; 0 for the whole benchmark
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else if (a == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else if (a == "--profile")
            profile = 1;
        else if (a == "--profile-two")
            profile = 2;
        else {
            std::fprintf(stderr,
                         "usage: fit_bench [--runs N] [--cache DIR] [--dump FILE] [--profile] "
                         "[--profile-two]\n");
            return 2;
        }
    }
    const unsigned cpus = velmora::shell::usable_cpus();
    const std::size_t pixels = side * side;

    fit::fit_request one;
    one.model.optics = {0.24, 0.26};
    fit::fit_request two = one;
    two.model.components = 2;
    const synthetic map1 = make_map(one, 1);
    const synthetic map2 = make_map(two, 2);
    if (profile) {
        // One worker, one model, nothing else: for a profiler.
        for (int k = 0; k < runs; ++k)
            profile == 1 ? time_fit(one, map1, 1, 1) : time_fit(two, map2, 1, 1);
        return 0;
    }

    // The peer: loading a whole export of this size, best of the runs.
    const fs::path file = export_file(cache);
    std::vector<double> loads;
    double load_cpu = 0.0;
    for (int k = 0; k < runs; ++k) {
        const double c0 = cpu_seconds(), t0 = seconds_now();
        auto book = velmora::workbook::load_workbook(file);
        loads.push_back(seconds_now() - t0);
        load_cpu += cpu_seconds() - c0;
    }
    load_cpu /= runs;
    std::sort(loads.begin(), loads.end());
    const double load = loads.front();

    std::printf("%zu x %zu pixels, %zu lags fitted, %u usable CPUs\n", side, side,
                map1.tau.size() - 1, cpus);
    std::printf("load of %s (%.1f MB): best %.3f s, median %.3f s, cpu %.3f s\n\n",
                file.filename().c_str(), double(fs::file_size(file)) / 1e6, load,
                loads[loads.size() / 2], load_cpu);
    std::printf("%-34s %2s   %7s  %7s  %6s  %8s  %8s  %6s  %8s\n", "fit", "th", "best s",
                "median s", "cpu s", "us/pixel", "cpu us/px", "iter", "valid");
    const timing all1 = time_fit(one, map1, cpus, runs);
    describe("one component", all1, pixels, cpus);
    const timing single1 = time_fit(one, map1, 1, std::max(1, runs / 2));
    describe("one component, one worker", single1, pixels, 1);
    const timing all2 = time_fit(two, map2, cpus, std::max(1, runs / 2));
    describe("two components, up to 4 starts", all2, pixels, cpus);

    // The same without leaving out the further starts: whether a pixel left a better minimum
    // to the starts not tried.
    fit::fit_request every = two;
    every.every_start = true;
    const timing all2_every = time_fit(every, map2, cpus, 1);
    describe("two components, every start", all2_every, pixels, cpus);
    std::size_t both = 0, higher = 0;
    double excess = 0.0;
    for (std::size_t p = 0; p < pixels; ++p)
        if (all2.set.valid(p) && all2_every.set.valid(p)) {
            ++both;
            const double dc = all2.set.chi2[p] - all2_every.set.chi2[p];
            if (dc > 1e-9 * all2_every.set.chi2[p]) ++higher;
            excess = std::max(excess, dc);
        }

    double bias = 0.0;
    std::size_t counted = 0;
    for (std::size_t p = 0; p < pixels; ++p)
        if (all1.set.valid(p)) {
            bias += all1.set.value[fit::index(fit::param::D)][p] / map1.d_true[p] - 1.0;
            ++counted;
        }

    // Cancel: the run is told after 200 ms; how long it goes on.
    std::atomic<bool> cancel{false};
    fit::run_control c;
    c.cancel = &cancel;
    double told = 0.0;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        told = seconds_now();
        cancel = true;
    });
    const fit::fit_set cancelled = fit::fit_map(two, map2.input(), {}, c);
    const double after = seconds_now() - told;
    canceller.join();
    const std::size_t kept = std::size_t(
        std::count(cancelled.status.begin(), cancelled.status.end(), fit::fit_status::ok));

    // What a fit set keeps: every column it holds over the values it stores per pixel (N, D, G
    // with their errors, chi2, reduced chi2, AICc, BIC, dof, iterations, status).
    const std::size_t values = 3 + 7;
    const double per_value = double(all1.set.memory_bytes()) / double(pixels * values);

    std::printf(
        "\nratios: one component on %u CPUs / load %.2f (goal 2); two components / one "
        "%.2f (goal 5); one worker / %u %.2f\n",
        cpus, all1.best / load, all2.best / all1.best, cpus, single1.best / all1.best);
    // Processor times: what idle CPUs would show, steadier where other work shares them.
    std::printf("processor time: one component / load %.2f; two components / one %.2f\n",
                all1.cpu / load_cpu, all2.cpu / all1.cpu);
    std::printf(
        "two components, starts left out: %zu of %zu pixels at a higher chi2 than every start "
        "gives (largest excess %.3g); every start takes %.2f times as long\n",
        higher, both, excess, all2_every.best / all2.best);
    std::printf("one component: mean D / truth - 1 = %+.4f over %zu pixels\n",
                bias / double(counted), counted);
    std::printf("cancel: returned %.1f ms after being told, %zu pixels kept\n", after * 1e3, kept);
    std::printf("fit set: %.1f MB, %.2f bytes per value per pixel (goal at most 16)\n",
                double(all1.set.memory_bytes()) / 1e6, per_value);
    std::printf("one worker per pixel: %.1f us\n", single1.best / double(pixels) * 1e6);

    if (!dump.empty()) {
        // Lags, then per pixel its curve, SD, and the one-worker fit's N, D, G.
        std::ofstream out(dump, std::ios::binary);
        const std::uint64_t n_lags = map1.tau.size(), n_pixels = pixels;
        out.write(reinterpret_cast<const char*>(&n_lags), 8);
        out.write(reinterpret_cast<const char*>(&n_pixels), 8);
        const double per_pixel = single1.best / double(pixels);
        out.write(reinterpret_cast<const char*>(&per_pixel), 8);
        out.write(reinterpret_cast<const char*>(map1.tau.data()), std::streamsize(n_lags * 8));
        out.write(reinterpret_cast<const char*>(map1.curves.data()),
                  std::streamsize(n_lags * n_pixels * 8));
        out.write(reinterpret_cast<const char*>(map1.sd.data()),
                  std::streamsize(n_lags * n_pixels * 8));
        for (fit::param q : {fit::param::N, fit::param::D, fit::param::G})
            out.write(reinterpret_cast<const char*>(single1.set.value[fit::index(q)].data()),
                      std::streamsize(n_pixels * 8));
    }
    return 0;
}
