// Correlates a synthetic 16-bit stack as the Stack command does (polynomial bleach correction of
// order 4, the blocking SD of every lag, P = 16, Q = 8) and sets the time against a floor and a
// peer in the same run: the floor reads the stack's frames twice, as the correlator's two passes
// do, and nothing else; the peer is Debian's multipletau (python3-multipletau) correlating the
// traces of 64 of the pixels, the correlation alone, on one core. Run it on a fixed set of
// cores, e.g.
//   taskset -c 0,1 build/bench/stack_bench --frames 50000
// Options: --width W --height H --frames N (default 128 x 128 x 5000), --keep FILE (write the
// stack there and keep it), --runs N (default 1).
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "stack/correlate.h"
#include "stack/tiff_stack.h"
#include "stack/worker_pool.h"

namespace vs = velmora::stack;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Counts near 1000 with a slow fluctuation per pixel, an exponential bleach and noise; cheap to
// make, so that the run times the correlator and not the generator.
void write_stack(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint64_t frames) {
    TIFF* tif = TIFFOpen(path.c_str(), "w8");
    if (!tif) throw std::runtime_error("cannot write " + path);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> walk(std::size_t{w} * h, 0.0f);
    std::vector<std::uint16_t> frame(walk.size());
    for (std::uint64_t t = 0; t < frames; ++t) {
        const float bleach = 600.0f + 400.0f * std::exp(-2.0f * float(t) / float(frames));
        for (std::size_t i = 0; i < walk.size(); ++i) {
            walk[i] = 0.9f * walk[i] + 3.0f * noise(rng);
            frame[i] = static_cast<std::uint16_t>(100.0f + bleach + walk[i] + 30.0f * noise(rng));
        }
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        if (TIFFWriteEncodedStrip(tif, 0, frame.data(), tmsize_t(frame.size() * 2)) < 0 ||
            !TIFFWriteDirectory(tif))
            throw std::runtime_error("cannot write " + path);
    }
    TIFFClose(tif);
}

// The peak resident size since the last reset, in MB.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Processor time of every thread of the process so far, user and system, in seconds.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t w = 128, h = 128;
    std::uint64_t frames = 5000;
    int runs = 1;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--width")
            w = std::atoi(argv[i + 1]);
        else if (a == "--height")
            h = std::atoi(argv[i + 1]);
        else if (a == "--frames")
            frames = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (a == "--keep")
            keep = argv[i + 1];
    }
    const std::string path = keep.empty()
                                 ? (std::filesystem::temp_directory_path() /
                                    ("velmora-stack-bench-" + std::to_string(::getpid()) + ".tif"))
                                       .string()
                                 : keep;
    if (keep.empty() || !std::filesystem::exists(keep)) {
        const auto t0 = clock_type::now();
        write_stack(path, w, h, frames);
        std::printf("stack %u x %u x %llu, 16-bit, %.0f MB, written in %.1f s\n", w, h,
                    static_cast<unsigned long long>(frames),
                    double(std::filesystem::file_size(path)) / 1e6, seconds_since(t0));
    }
    const double stack_mb = double(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    const unsigned cpus = vs::usable_cpus();
    std::printf("usable CPUs: %u\n", cpus);

    // The floor: both passes' reading, frame by frame into doubles, on one thread.
    double floor_s = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = clock_type::now();
        for (int pass = 0; pass < 2; ++pass) {
            vs::tiff_stack s(path);
            std::vector<double> f(std::size_t{s.info().width} * s.info().height);
            for (std::uint64_t t = 0; t < s.info().frames; ++t) s.read_frame(t, f);
        }
        floor_s = std::min(floor_s, seconds_since(t0));
    }

    vs::correlate_settings s;
    s.frame_time = 0.001;
    s.bleach = vs::bleach_kind::polynomial;
    s.polynomial_order = 4;
    double best = 1e300, best_cpu = 1e300, peak = 0;
    const double before = resident_mb();
    for (int r = 0; r < runs; ++r) {
        reset_peak();
        const auto t0 = clock_type::now();
        const double c0 = cpu_seconds();
        const vs::correlate_result res = vs::correlate(path, s);
        best = std::min(best, seconds_since(t0));
        best_cpu = std::min(best_cpu, cpu_seconds() - c0);
        peak = std::max(peak, peak_mb());
        if (res.pixels.size() != std::size_t{w} * h) return 1;
    }
    const double pixel_frames = double(w) * h * double(frames);
    std::printf("correlate: best %.2f s, %.1f M frame-pixels/s, %.1f M frame-pixels/s per core\n",
                best, pixel_frames / best / 1e6, pixel_frames / best / 1e6 / cpus);
    // On a machine that other work keeps busy the wall time counts waits for a core; the
    // processor time does not.
    std::printf(
        "correlate: processor time %.2f s (least of the runs), %.1f M frame-pixels per "
        "processor-second\n",
        best_cpu, pixel_frames / best_cpu / 1e6);
    std::printf("floor (reading the frames twice, one thread): %.2f s; ratio %.1f\n", floor_s,
                best / floor_s);
    std::printf("peak resident %.0f MB (%.0f MB before), stack %.0f MB: peak / stack = %.2f\n",
                peak, before, stack_mb, peak / stack_mb);

    // The peer: multipletau on 64 pixels' traces (mean subtracted, unnormalised sums, as the
    // reference test compares), timed in Debian's Python on this process's cores.
    const std::size_t sample_pixels = std::min<std::size_t>(64, std::size_t{w} * h);
    const std::string traces = path + ".traces";
    {
        vs::tiff_stack st(path);
        std::vector<double> f(std::size_t{w} * h);
        std::vector<double> t(sample_pixels * frames);
        for (std::uint64_t i = 0; i < frames; ++i) {
            st.read_frame(i, f);
            for (std::size_t k = 0; k < sample_pixels; ++k)
                t[k * frames + i] = f[k * 97 % f.size()];
        }
        std::ofstream(traces, std::ios::binary)
            .write(reinterpret_cast<const char*>(t.data()), std::streamsize(t.size() * 8));
    }
    const std::string script =
        "import sys, time, numpy as np, multipletau\n"
        "t = np.fromfile(sys.argv[1]).reshape(int(sys.argv[2]), -1)\n"
        "best = 1e300\n"
        "for run in range(int(sys.argv[3])):\n"
        "    t0 = time.perf_counter()\n"
        "    for x in t: multipletau.autocorrelate(x - x.mean(), m=16, normalize=False, "
        "ret_sum=True)\n"
        "    best = min(best, time.perf_counter() - t0)\n"
        "print(best / len(t))\n";
    const std::string command = "/usr/bin/python3 -c '" + script + "' " + traces + " " +
                                std::to_string(sample_pixels) + " " + std::to_string(runs);
    double peer_per_pixel = 0;
    if (FILE* py = ::popen(command.c_str(), "r")) {
        if (std::fscanf(py, "%lf", &peer_per_pixel) != 1) peer_per_pixel = 0;
        ::pclose(py);
    }
    std::filesystem::remove(traces);
    if (peer_per_pixel > 0) {
        const double peer_all = peer_per_pixel * double(w) * h;
        std::printf(
            "peer multipletau (correlation only, one core): %.3f ms per pixel, %.1f s for "
            "all pixels; velmora per core %.1f times faster (%.1f times in processor time)\n",
            peer_per_pixel * 1e3, peer_all, peer_all / (best * cpus), peer_all / best_cpu);
    } else {
        std::printf(
            "peer multipletau: not run (needs /usr/bin/python3 with python3-multipletau)\n");
    }
    if (keep.empty()) std::filesystem::remove(path);
    return 0;
}
