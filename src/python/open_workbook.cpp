#include "python/open_workbook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace velmora::python {

namespace fs = std::filesystem;

open_failure::open_failure(int error, fs::path path)
    : std::runtime_error(std::error_code(error, std::generic_category()).message() + ": " +
                         path.string()),
      error_(error),
      path_(std::move(path)) {}

void check_openable(const fs::path& path, path_kind kind) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // The library reports the system's own error numbers, so they pass on unchanged.
    if (ec) throw open_failure(ec.value(), path);
    if (kind == path_kind::folder) {
        if (!fs::is_directory(st)) throw open_failure(ENOTDIR, path);
        fs::directory_iterator probe(path, ec);
        if (ec) throw open_failure(ec.value(), path);
        return;
    }
    if (fs::is_directory(st)) throw open_failure(EISDIR, path);
    if (!fs::is_regular_file(st)) return;
    // Whether this process may read it: only opening tells (permissions, ACLs, read-only mounts
    // for root as for anyone).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw open_failure(errno, path);
    ::close(fd);
}

const workbook::sheet* loaded_workbook::find(std::string_view name) const {
    const auto it = std::find_if(sheets.begin(), sheets.end(),
                                 [&](const workbook::sheet* s) { return s->name() == name; });
    return it == sheets.end() ? nullptr : *it;
}

loaded_workbook open_workbook(const fs::path& path,
                              const std::optional<std::vector<std::string>>& sheets,
                              const std::function<bool()>& keep_going) {
    check_openable(path, path_kind::file);
    loaded_workbook out;
    // Only the sheets asked for are inflated and parsed; the others are listed but not read.
    model::parts parts;
    if (sheets) {
        parts = model::parts_reading(*sheets);
    } else {
        parts.whole = true;
    }
    std::function<bool(double)> progress;
    if (keep_going) progress = [&keep_going](double) { return keep_going(); };
    // Making the model derives nothing: a script that only reads cells pays for no part.
    out.model = model::load_export(path, parts, progress);
    out.book = out.model->source();
    for (const workbook::sheet& s : out.book->sheets()) {
        if (!sheets || std::find(sheets->begin(), sheets->end(), s.name()) != sheets->end())
            out.sheets.push_back(&s);
    }
    if (sheets) {
        for (const std::string& name : *sheets) out.book->sheet_by_name(name);  // throws if none
    }
    return out;
}

}  // namespace velmora::python
