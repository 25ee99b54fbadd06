// Message boxes that record what they would say instead of showing it, for widget tests that
// drive commands through the program state's dialog seam.
#pragma once

#include <QString>
#include <QtTest>
#include <functional>
#include <vector>

#include "shell/ui/app_state.h"

namespace velmora::test {

struct box {
    QString kind;  // "warning", "error" or "information"
    QString title, text;
};

// Points the state's warning, error and information boxes at `sink`, which gets each box instead
// of a person.
inline void record_boxes(shell::app_state& state, std::function<void(const box&)> sink) {
    auto record = [sink](const char* kind) {
        return [sink, kind](QWidget*, const QString& title, const QString& text) {
            sink({kind, title, text});
        };
    };
    state.ask.warning = record("warning");
    state.ask.error = record("error");
    state.ask.information = record("information");
}

// The same into `log`, which must outlive the state.
inline void record_boxes(shell::app_state& state, std::vector<box>& log) {
    record_boxes(state, [&log](const box& b) { log.push_back(b); });
}

// The two refusals of a command that needs a loaded workbook with its settings sheet, as rows of
// a QtTest table with the columns with_workbook, kind, title and text.
inline void add_guard_rows() {
    QTest::addColumn<bool>("with_workbook");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no workbook") << false << "warning"
                                 << "Missing file"
                                 << "Load an Excel file to continue.";
    QTest::newRow("workbook without the settings sheet") << true << "error"
                                                         << "Error"
                                                         << "Wrong file";
}

}  // namespace velmora::test
