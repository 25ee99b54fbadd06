// What the study benchmarks share: a study folder of hard links to one cached export, and the
// floor of such a study, inflating on one thread exactly the parts its reads inflate. No Qt, so
// that the core study benchmark builds without the viewer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "batch/study_rows.h"
#include "export_files.h"
#include "model/export_model.h"
#include "parts_read.h"
#include "workbook/zip_archive.h"

namespace velmora::bench {

// `count` names for the one cached export, hard links where the file system has them, in two
// condition folders ("control" and "drug") of half each.
inline std::filesystem::path study_folder(const std::filesystem::path& file,
                                          const std::filesystem::path& cache,
                                          const std::string& form, int count) {
    namespace fs = std::filesystem;
    const fs::path folder =
        cache / ("study-" + form + (count == 20 ? std::string() : "-" + std::to_string(count)));
    for (int k = 0; k < count; ++k) {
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

// As the Study window reads: every fit table and the settings, each workbook's model kept.
inline batch::study_options window_study_options() {
    batch::study_options o;
    o.keep_models = true;
    return o;
}

// Seconds of each of `runs` passes inflating, on this thread with ISA-L, the parts that a study
// read with `options` inflates of every workbook below `folder`; the bytes through `bytes`.
inline std::vector<double> study_floor(const std::filesystem::path& folder,
                                       const batch::study_options& options, int runs,
                                       std::uint64_t* bytes) {
    namespace fs = std::filesystem;
    const auto sheets = model::sheets_for(batch::study_parts(options));
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::vector<double> times(static_cast<std::size_t>(runs), 0.0);
    *bytes = 0;
    // One file in memory at a time: many large exports at once would crowd out the page cache.
    for (const fs::path& file : files) {
        const std::string f = file_bytes(file);
        const workbook::zip::archive zip(f, file.string());
        const auto parts = parts_read(zip, sheets);
        for (int i = 0; i < runs; ++i) {
            std::uint64_t inflated = 0;
            times[static_cast<std::size_t>(i)] += isal_inflate_seconds(zip, parts, &inflated);
            if (i == 0) *bytes += inflated;
        }
    }
    return times;
}

}  // namespace velmora::bench
