// What a drop of files and folders on the main window asks to load.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace velmora::workbook {

// A folder to scan and, for a dropped workbook, its name to select once the folder is scanned.
struct drop_request {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> file;  // the workbook itself, inside `folder`
};

// The first of `paths` that is a folder or a workbook file (by name ending, as the folder scan
// judges it), or none: other files, missing paths and an empty drop ask for nothing.
std::optional<drop_request> drop_request_for(std::span<const std::filesystem::path> paths);

}  // namespace velmora::workbook
