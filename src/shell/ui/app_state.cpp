/*
 * Lookups over the found workbooks by shown name or by file, all linear scans of state.found that
 * leave the state unchanged.
 */
#include "shell/ui/app_state.h"

namespace velmora::shell {

QStringList found_names(const app_state& state) {
    QStringList names;
    names.reserve(static_cast<qsizetype>(state.found.size()));
    for (const found_entry& f : state.found) names.append(f.name);
    return names;
}

const std::filesystem::path* found_path_of(const app_state& state, const QString& name) {
    for (auto f = state.found.rbegin(); f != state.found.rend(); ++f) {
        // Points into state.found, so it dangles once that vector is refilled.
        if (f->name == name) return &f->path;
    }
    return nullptr;
}

int found_index_of(const app_state& state, const std::filesystem::path& file) {
    // An exact path match anywhere in the list wins before the file system is asked.
    for (std::size_t i = 0; i < state.found.size(); ++i) {
        if (state.found[i].path == file) return static_cast<int>(i);
    }
    // A dropped file may come by another way to it (a linked folder, a relative path).
    for (std::size_t i = 0; i < state.found.size(); ++i) {
        // With an error code, a file that has vanished counts as no match instead of throwing.
        std::error_code ignored;
        if (std::filesystem::equivalent(state.found[i].path, file, ignored)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace velmora::shell
