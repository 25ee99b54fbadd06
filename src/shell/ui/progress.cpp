#include "shell/ui/progress.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::shell {

namespace {

std::atomic<int> abandoned_running{0};

// How long Cancel waits for the work to stop before it abandons it.
constexpr int stop_wait_ms = 2000;

// What the worker and the window thread share. The worker may outlive the call that started it,
// so it holds this by shared pointer and reaches the window thread only through it.
struct shared_state {
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    std::atomic<bool> cancelled{false};
    std::exception_ptr failure;
    std::atomic<int> last_step{0};
    // Used on the window thread only.
    QPointer<QProgressDialog> dialog;
    QPointer<QEventLoop> loop;
};

// Ends the wait as soon as the dialog shows, so that the wait can let its Cancel button work.
class show_watch : public QObject {
public:
    explicit show_watch(QEventLoop* loop) : loop_(loop) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) loop_->quit();
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop* loop_;
};

}  // namespace

bool abandoned_work_running() { return abandoned_running.load() > 0; }

bool run_with_progress(QWidget* parent, const QString& label,
                       std::function<void(const report_fn&)> work) {
    constexpr int steps = 1000;
    QProgressDialog dialog(label, QStringLiteral("Cancel"), 0, steps, parent);
    dialog.setObjectName(QStringLiteral("progress_dialog"));
    dialog.setAccessibleName(QStringLiteral("Loading"));
    dialog.setWindowTitle(QStringLiteral("Velmora"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    // Short loads end before the dialog would appear, so it never flashes.
    dialog.setMinimumDuration(400);
    dialog.setValue(0);

    QEventLoop loop;
    auto shared = std::make_shared<shared_state>();
    shared->dialog = &dialog;
    shared->loop = &loop;

    const report_fn report = [shared](double fraction) {
        if (shared->cancelled) return false;
        if (!(fraction >= 0.0)) return true;  // NaN and negatives say nothing
        const int step = static_cast<int>(std::lround(std::min(fraction, 1.0) * steps));
        // Posting only when the shown step moves keeps the window thread's queue short.
        if (shared->last_step.exchange(step) == step) return true;
        QMetaObject::invokeMethod(
            qApp,
            [shared, step] {
                if (shared->dialog) shared->dialog->setValue(step);
            },
            Qt::QueuedConnection);
        return true;
    };

    // Detached: a worker stuck in the file system must never hold up the window or the exit.
    std::thread([shared, report, work = std::move(work)] {
        std::exception_ptr failure;
        try {
            work(report);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->failure = failure;
        if (shared->abandoned) {
            --abandoned_running;
            return;
        }
        QMetaObject::invokeMethod(
            qApp,
            [shared] {
                if (shared->loop) shared->loop->quit();
            },
            Qt::QueuedConnection);
    }).detach();

    show_watch watch(&loop);
    dialog.installEventFilter(&watch);
    QObject::connect(&dialog, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    const auto done = [&shared] {
        std::lock_guard lock(shared->mutex);
        return shared->done;
    };
    while (!done() && !dialog.wasCanceled()) {
        // Until the dialog shows, input waits, so that no second command starts half way
        // through this one; once it shows it is modal, and its Cancel button needs input.
        loop.exec(dialog.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    }

    if (!done()) {
        // Cancelled: the work is told to stop and given a moment to do so, which a load needs
        // only a fraction of, unless a read blocks. Input still waits meanwhile.
        shared->cancelled = true;
        QTimer grace;
        grace.setSingleShot(true);
        QObject::connect(&grace, &QTimer::timeout, &loop, &QEventLoop::quit);
        grace.start(stop_wait_ms);
        while (!done() && grace.isActive()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    std::lock_guard lock(shared->mutex);
    if (!shared->done) {
        shared->abandoned = true;
        ++abandoned_running;
        return false;
    }
    // Once cancelled, what the work made or threw goes unseen.
    if (shared->cancelled) return false;
    if (shared->failure) std::rethrow_exception(shared->failure);
    return true;
}

}  // namespace velmora::shell
