#include "shell/ui/progress.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

namespace velmora::shell {

void run_with_progress(QWidget* parent, const QString& label,
                       const std::function<void(const report_fn&)>& work) {
    constexpr int steps = 1000;
    QProgressDialog dialog(label, QString(), 0, steps, parent);
    dialog.setWindowTitle(QStringLiteral("Velmora"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // Short loads end before the dialog would appear, so it never flashes.
    dialog.setMinimumDuration(400);
    dialog.setValue(0);

    QEventLoop loop;
    std::atomic<int> last_step{0};
    std::exception_ptr failure;

    const report_fn report = [&dialog, &last_step](double fraction) {
        if (!(fraction >= 0.0)) return;  // NaN and negatives say nothing
        const int step = static_cast<int>(std::lround(std::min(fraction, 1.0) * steps));
        // Posting only when the shown step moves keeps the window thread's queue short.
        if (last_step.exchange(step) == step) return;
        QMetaObject::invokeMethod(
            &dialog, [&dialog, step] { dialog.setValue(step); }, Qt::QueuedConnection);
    };

    std::thread worker([&] {
        try {
            work(report);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora::shell
