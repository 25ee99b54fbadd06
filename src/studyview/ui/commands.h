#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "batch/study_rows.h"
#include "shell/ui/app_state.h"

namespace velmora::studyview {

class study_window;

// The Study button: reads every workbook of the main window's file list (settings and fit tables
// only, in the background with the progress dialog; Cancel keeps the rows read so far) and opens
// "Study - <folder name>" over them. Needs a loaded folder, as Select File does.
void open_study(shell::app_state& state);

// The window open_study opened last, while it is open.
study_window* last_study_window();

// How the study reads the workbooks Load Folder found: batch::study_rows unless a test puts a read
// here that it slows or holds.
using study_reader = std::function<std::vector<batch::study_entry>(
    const batch::study_files& found, const batch::study_options& options)>;
study_reader& study_read();

}  // namespace velmora::studyview
