/*
 * Drives the main window from test code and reads back what it writes. The constructor builds the
 * window on the fixture's state and sends its message boxes to a list. open() swaps in a reader
 * that returns sheets from memory, and run() carries out one action while both output streams are
 * captured. Both overwrite stderr_text, so read it before the next call.
 */
#include "support/ui/main_window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include "app/ui/main_window.h"
#include "figure/ui/figure_window.h"
#include "support/capture_output.h"
#include "support/message_boxes.h"
#include "workbook/ui/commands.h"

namespace velmora::test {

namespace {

// Where the workbooks a fixture holds in memory are listed as found; nothing is read there.
const std::filesystem::path memory_folder = "/velmora-test-memory";

}  // namespace

QStringList trace_lines(const std::string& written) {
    // QtTest writes Qt's own warnings to standard output as well.
    static const QRegularExpression test_log(QStringLiteral("^(QWARN|QDEBUG|QINFO) "));
    QStringList lines;
    for (const QString& line : QString::fromStdString(written).split(QLatin1Char('\n'))) {
        // Splitting leaves an empty piece after the final newline, so "a\n" gives two pieces but
        // one trace line.
        if (!line.isEmpty() && !test_log.match(line).hasMatch()) lines << line;
    }
    return lines;
}

QStringList entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// The zero-interval timer fires on each pass of the event loop, so it finds the dialog while the
// command that shows it is still running, provided that command lets events through.
void press_cancel_once_shown(QObject* owner) {
    auto* watch = new QTimer(owner);
    QObject::connect(watch, &QTimer::timeout, owner, [watch] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QProgressDialog*>(w);
            if (!d || !d->isVisible()) continue;
            // Stopped before the click: if the click lets events through, the timer could
            // otherwise fire again and press twice.
            watch->stop();
            watch->deleteLater();
            QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton);
            return;
        }
    });
    watch->start(0);
}

main_window_fixture::main_window_fixture() {
    window = app::build_main_window(state);
    record_boxes(state, [this](const box& b) {
        boxes << QStringLiteral("%1: %2: %3").arg(b.kind, b.title, b.text);
    });
}

main_window_fixture::~main_window_fixture() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<figure::figure_window*>(w)) w->close();
    }
    // Runs deletions that close() may only have scheduled, while state and window still exist;
    // members are destroyed after this body.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool main_window_fixture::open(const std::vector<mem_sheet>& sheets, const std::string& name) {
    const std::filesystem::path file = memory_folder / name;
    state.found = {{QString::fromStdString(name), file}};
    state.found_in = memory_folder;
    state.found_unreadable.clear();
    workbook::update_file_dropdown(state);
    // Captures copies, so a later read works even after the caller's sheets are gone.
    state.read_workbook = [sheets, name](const std::filesystem::path&,
                                         const std::function<bool(double)>&) {
        return make_owned_workbook(sheets, name);
    };
    capture_fd out(1);
    capture_fd err(2);
    const bool opened = state.open_found && state.open_found(file);
    (void)out.text();
    stderr_text = QString::fromStdString(err.text());
    return opened;
}

QStringList main_window_fixture::run(const std::function<void()>& action) {
    capture_fd out(1);
    capture_fd err(2);
    action();
    stderr_text = QString::fromStdString(err.text());
    return trace_lines(out.text());
}

QStringList main_window_fixture::press(QPushButton* button) {
    return run([button] { QTest::mouseClick(button, Qt::LeftButton); });
}

}  // namespace velmora::test
