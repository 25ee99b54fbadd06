// Long work off the window thread, so that the window keeps painting while a large workbook is
// read, yet the command that asked for it still reads as one step.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace velmora::shell {

// Takes the fraction done, 0..1, and answers whether the work should go on: false once the user
// cancelled. May be called from any thread.
using report_fn = std::function<bool(double)>;

// Runs `work` on a worker thread and waits for it, rethrowing what it threw; returns true when it
// ended. Meanwhile the window thread handles paint and other non-input events, and user input
// waits. When the work takes more than a moment, a modal progress dialog over `parent` shows
// `label`, the fraction that `work` reports, and a Cancel button.
//
// Cancel makes `report` answer false, so that the work stops, and waits a moment for it to end;
// then it returns false, and what the work produced or threw is dropped. Work that has not ended
// by then (a read that the file system holds, perhaps for ever) is abandoned: it runs on unseen.
// `work` therefore must own everything it touches, e.g. through shared pointers, never the
// caller's locals.
bool run_with_progress(QWidget* parent, const QString& label,
                       std::function<void(const report_fn&)> work);

// True while abandoned work still runs; the program then ends without waiting for it.
bool abandoned_work_running();

}  // namespace velmora::shell
