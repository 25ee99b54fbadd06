#include "app/load_notice.h"

#include <utility>
#include <vector>

namespace velmora::app {

std::string implausible_notice(std::span<const model::export_model::further_name> names) {
    // Names that share their implausible settings are listed together, in the order offered.
    std::vector<std::pair<std::string, std::string>> groups;  // settings text, names
    for (const auto& f : names) {
        if (!f.available() || f.implausible.empty()) continue;
        auto it = groups.begin();
        while (it != groups.end() && it->first != f.implausible) ++it;
        if (it == groups.end()) {
            groups.emplace_back(f.implausible, f.name);
        } else {
            it->second += ", " + f.name;
        }
    }
    std::string out;
    for (const auto& [settings, listed] : groups) {
        out += out.empty() ? "Select File: " : "; ";
        out += listed + " " + settings;
    }
    return out;
}

}  // namespace velmora::app
