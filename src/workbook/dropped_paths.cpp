/*
 * Checks dropped paths in order and returns at the first folder or workbook, so later paths have
 * no effect.
 */
#include "workbook/dropped_paths.h"

#include <system_error>

#include "workbook/folder_scan.h"

namespace velmora::workbook {

std::optional<drop_request> drop_request_for(std::span<const std::filesystem::path> paths) {
    for (const std::filesystem::path& p : paths) {
        std::error_code ec;
        const auto status = std::filesystem::status(p, ec);
        if (ec) continue;
        // Tested before the name, so a folder called "a.xlsx" is scanned rather than selected.
        if (std::filesystem::is_directory(status)) return drop_request{p, std::nullopt};
        if (std::filesystem::exists(status) && p.has_filename() &&
            is_workbook_name(p.filename().string())) {
            return drop_request{p.parent_path(), p};
        }
    }
    return std::nullopt;
}

}  // namespace velmora::workbook
