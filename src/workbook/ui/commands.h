#pragma once

#include <QStringList>
#include <filesystem>
#include <optional>

#include "shell/ui/app_state.h"
#include "workbook/workbook.h"

namespace velmora::workbook {

// The views every workbook offers, in their order.
QStringList view_names();
// The views that Select File offers for `wb`: those, and the views of further sheets it holds.
QStringList view_names(const workbook& wb);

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
// Select File: loads the listed workbook; throws when it cannot be read (see run_command). A load
// cancelled in its progress dialog, or no workbook listed under the name shown, changes nothing
// and returns false; true when the workbook was loaded.
bool load_selected_file(shell::app_state& state);

}  // namespace velmora::workbook
