// Long work off the window thread, so that the window keeps painting while a large workbook is
// read, yet the command that asked for it still reads as one step.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace velmora::shell {

// Takes the fraction done, 0..1; may be called from any thread.
using report_fn = std::function<void(double)>;

// Runs `work` on a worker thread and returns when it ends, rethrowing what it threw. Meanwhile
// the window thread handles paint and other non-input events; user input waits until the work is
// done. When the work takes more than a moment, a modal progress dialog over `parent` shows
// `label` and the fraction that `work` reports.
void run_with_progress(QWidget* parent, const QString& label,
                       const std::function<void(const report_fn&)>& work);

}  // namespace velmora::shell
