// What the load benchmarks share: the generated exports they read, kept between runs, and the
// floor they are measured against. No Qt, so that the reader benchmark stays free of it.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "workbook/zip_archive.h"
#include "xlsx_writer/sample_export.h"

namespace velmora::bench {

// Bump when the generator's output changes, so that cached files are made afresh.
inline constexpr int generator_version = 1;

struct export_size {
    const char* name;
    std::uint32_t side, p, q;
};

// The dual-colour exports the benchmarks load; "large" is the largest real export.
inline constexpr export_size export_sizes[] = {
    {"small", 21, 16, 8},
    {"medium", 64, 16, 8},
    {"large", 128, 32, 8},
};

// The two forms: the sample writer's, and the analysis software's (a dimension of A1, sheet
// views first).
inline const char* const export_forms[] = {"sample", "exporter"};

inline double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline std::filesystem::path default_cache() {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "velmora-bench";
}

// The export of `size` in `form`, written once with seed 1, full precision and deflate level 1
// and kept in `cache`.
inline std::filesystem::path export_for(const export_size& size, const std::string& form,
                                        const std::filesystem::path& cache) {
    namespace fs = std::filesystem;
    xlsx_writer::export_options o;
    o.width = o.height = size.side;
    o.p = size.p;
    o.q = size.q;
    o.dual = true;
    o.seed = 1;
    o.exporter_form = form == "exporter";
    char name[128];
    std::snprintf(name, sizeof name, "export-%ux%u-p%uq%u-dual-s1-v%d%s.xlsx", size.side, size.side,
                  size.p, size.q, generator_version, o.exporter_form ? "-exporter" : "");
    const fs::path file = cache / name;
    if (!fs::exists(file)) {
        fs::create_directories(cache);
        std::fprintf(stderr, "generating %s ...\n", file.c_str());
        const double t0 = seconds_now();
        fs::path part = file;
        part += ".part";
        xlsx_writer::write_sample_export(o, part);
        fs::rename(part, file);
        std::fprintf(stderr, "  %.1f s\n", seconds_now() - t0);
    }
    return file;
}

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sheet parts of a workbook package (xl/worksheets/*.xml).
inline std::vector<const workbook::zip::entry*> sheet_entries(const workbook::zip::archive& zip) {
    std::vector<const workbook::zip::entry*> sheets;
    for (const auto& e : zip.entries()) {
        if (e.name.starts_with("xl/worksheets/") && e.name.ends_with(".xml")) sheets.push_back(&e);
    }
    return sheets;
}

// Seconds to inflate `entries` of `archive` once on this thread with ISA-L, streaming in the
// loader's 256 KiB pieces; returns the bytes inflated through `inflated`.
inline double isal_inflate_seconds(const workbook::zip::archive& archive,
                                   const std::vector<const workbook::zip::entry*>& entries,
                                   std::uint64_t* inflated = nullptr) {
    namespace zip = workbook::zip;
    std::string piece(256u << 10, '\0');
    std::uint64_t total = 0;
    const double t0 = seconds_now();
    for (const auto* e : entries) {
        zip::inflate_budget budget;
        budget.limit = std::numeric_limits<std::uint64_t>::max();
        zip::entry_reader reader(archive, *e, budget);
        while (reader.read(piece.data(), piece.size()) > 0) continue;
        total += reader.produced();
    }
    const double t = seconds_now() - t0;
    if (inflated) *inflated = total;
    return t;
}

// The same for every sheet part of `bytes`.
inline double isal_inflate_seconds(const std::string& bytes, const std::string& name,
                                   std::uint64_t* inflated = nullptr) {
    workbook::zip::archive archive(bytes, name);
    return isal_inflate_seconds(archive, sheet_entries(archive), inflated);
}

}  // namespace velmora::bench
