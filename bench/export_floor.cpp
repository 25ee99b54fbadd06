// export_floor: the generated export of one size and form (made once, as reader_bench makes it)
// and its floor, the best time to inflate its sheet parts on one thread with ISA-L, nothing else.
// For benchmarks written in other languages, which time their own reading against it:
//
//   export_floor [--runs N] [--cache DIR] small|medium|large [sample|exporter]
//
// prints "file PATH", "floor SECONDS" (the best wall time) and "floor_cpu SECONDS" (the processor
// time of that run), one to a line.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "export_files.h"

namespace {

// Processor time of this thread: on a busy machine the floor's wall time counts the waits for a
// core too.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    namespace bench = velmora::bench;
    int runs = 5;
    std::filesystem::path cache = bench::default_cache();
    std::string size, form = "sample";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--cache" && i + 1 < argc) {
            cache = argv[++i];
        } else if (size.empty()) {
            size = arg;
        } else {
            form = arg;
        }
    }
    const bench::export_size* chosen = nullptr;
    for (const auto& s : bench::export_sizes) {
        if (size == s.name) chosen = &s;
    }
    if (!chosen || (form != "sample" && form != "exporter")) {
        std::fprintf(stderr,
                     "usage: export_floor [--runs N] [--cache DIR] small|medium|large "
                     "[sample|exporter]\n");
        return 2;
    }
    const std::filesystem::path file = bench::export_for(*chosen, form, cache);
    const std::string bytes = bench::file_bytes(file);
    double best = 1e300, best_cpu = 0.0;
    for (int r = 0; r < runs; ++r) {
        const double cpu0 = thread_seconds();
        const double wall = bench::isal_inflate_seconds(bytes, size);
        if (wall < best) {
            best = wall;
            best_cpu = thread_seconds() - cpu0;
        }
    }
    std::printf("file %s\nfloor %.6f\nfloor_cpu %.6f\n", file.c_str(), best, best_cpu);
    return 0;
}
