#pragma once

#include <QStringList>
#include <filesystem>
#include <optional>

#include "shell/ui/app_state.h"
#include "workbook/workbook.h"

namespace velmora::workbook {

// Load Folder: asks for a folder and lists the workbooks found below it.
void load_folder(shell::app_state& state);
// Load Folder once the folder is chosen (or dropped on the main window); the folder as the file
// system's bytes.
void load_folder_from(shell::app_state& state, const std::filesystem::path& folder);
// Refills the file list from state.found ("No files found" when there are none).
void update_file_dropdown(shell::app_state& state);
// The file the file list's shown entry was found as (by its place in the list, so that entries
// of the same name open their own files), or none when the list shows no listed name.
std::optional<std::filesystem::path> listed_file(const shell::app_state& state);

}  // namespace velmora::workbook
