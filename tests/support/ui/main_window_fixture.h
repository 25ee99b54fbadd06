// The real main window for widget tests, opening workbooks through the door the user's Select
// File goes through, and the helpers widget tests share.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/ui/app_state.h"
#include "support/memory_workbook.h"

class QComboBox;
class QObject;
class QPushButton;
class QWidget;

namespace velmora::test {

// The trace lines among what was written to standard output, without QtTest's own log lines.
QStringList trace_lines(const std::string& written);

// Every entry of a drop-down list, in order.
QStringList entries(const QComboBox* box);

// Clicks Cancel in the progress dialog as soon as one shows (once); `owner` owns the watch.
void press_cancel_once_shown(QObject* owner);

// The program state with the real main window, not shown; message boxes only record what they
// would say ("kind: title: text"). Figure windows left open close with it.
struct main_window_fixture {
    shell::app_state state;
    std::unique_ptr<QWidget> window;
    QStringList boxes;
    QString stderr_text;  // what the last run() wrote to standard error

    main_window_fixture();
    ~main_window_fixture();
    main_window_fixture(const main_window_fixture&) = delete;
    main_window_fixture& operator=(const main_window_fixture&) = delete;

    // Opens `sheets`, held in memory, as the workbook `name` through the main window's door
    // (state.open_found, as Select File and a Study row): the file list shows `name` and the
    // read is state.read_workbook's. False when the door did not take it; a workbook that Select
    // File refuses after reading it (no fit parameters) is loaded all the same, its failure on
    // the status line.
    bool open(const std::vector<mem_sheet>& sheets, const std::string& name = "run1.xlsx");

    // Runs `action` as a user's press would and returns the trace lines it wrote.
    QStringList run(const std::function<void()>& action);
    QStringList press(QPushButton* button);
};

}  // namespace velmora::test
