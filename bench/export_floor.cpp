// export_floor: the generated export of one size and form (made once, as reader_bench makes it)
// and its floor, the best time to inflate its sheet parts on one thread with ISA-L, nothing else.
// For benchmarks written in other languages, which time their own reading against it:
//
//   export_floor [--runs N] [--cache DIR] small|medium|large [sample|exporter]
//
// prints "file PATH" and "floor SECONDS" on two lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "export_files.h"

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
    double best = 1e300;
    for (int r = 0; r < runs; ++r) best = std::min(best, bench::isal_inflate_seconds(bytes, size));
    std::printf("file %s\nfloor %.6f\n", file.c_str(), best);
    return 0;
}
