#include <sys/stat.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/ui/main_window.h"
#include "fcs/sheet_readers.h"
#include "fcs/views.h"
#include "model/ui/loaded_model.h"
#include "model/ui/select_file.h"
#include "shell/ui/app_state.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "shell/ui/progress.h"
#include "support/capture_output.h"
#include "support/fixture_writer.h"
#include "support/message_boxes.h"
#include "support/ui/main_window_fixture.h"
#include "workbook/folder_scan.h"
#include "workbook/ui/commands.h"
#include "workbook/workbook.h"

// The views every workbook offers, in their order: those not kept for the workbooks holding
// their sheets.
inline QStringList always_listed_views() {
    QStringList names;
    for (const velmora::fcs::view& v : velmora::fcs::views()) {
        if (!v.only_when_present) names << QString::fromUtf8(v.name);
    }
    return names;
}

using namespace velmora;
namespace fs = std::filesystem;
using velmora::test::entries;

namespace {

void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Threads of this process now.
int thread_count() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// What Select File may change, to show that a failed load changed nothing.
struct snapshot {
    const model::export_model* wb;
    QStringList views;
    QString view_shown;
    QString file_status;
    QStringList metrics;
    QString metric_shown;
    QStringList scatter_metrics;  // the names kept from the last load

    explicit snapshot(const shell::app_state& s)
        : wb(s.model.get()),
          views(entries(s.ui.sheet_box)),
          view_shown(shell::shown_text(s.ui.sheet_box)),
          file_status(s.ui.file_status->text()),
          metrics(entries(s.ui.grid_metric_box)),
          metric_shown(shell::shown_text(s.ui.grid_metric_box)),
          scatter_metrics(entries(s.ui.scatter_metric_box)) {}
    bool operator==(const snapshot&) const = default;
};

}  // namespace

// Holds a worker until the test releases it; says when the worker has gone on.
struct gate {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    void hold() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        finished = true;
    }
};

class load_test : public QObject {
    Q_OBJECT

    fixture::temp_dir tmp;
    fs::path good, other, wrong_kind, damaged, lock, vanished;
    QStringList boxes;
    QString folder_answer;
    shell::app_state state;
    std::unique_ptr<QWidget> window;

    void press(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    void press_cancel_once_shown() { velmora::test::press_cancel_once_shown(this); }

    void choose(const QString& name) { shell::set_shown_text(state.ui.file_box, name); }

    // Selects `name` through the button; returns what it wrote to standard output, less the
    // test framework's own message lines.
    std::string select(const QString& name) {
        choose(name);
        test::capture_fd out(1);
        press(state.ui.select_file_btn);
        std::string kept;
        std::istringstream lines(out.text());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("QWARN", 0) == 0 || line.rfind("QDEBUG", 0) == 0 ||
                line.rfind("QINFO", 0) == 0)
                continue;
            kept += line + '\n';
        }
        return kept;
    }

private slots:
    void initTestCase() {
        const fs::path root = tmp.path() / "tree";
        fs::create_directories(root / "sub" / "deeper");
        good = fixture::write_export(root / "good.xlsx");
        auto dual = fixture::small_export_options();
        dual.seed = 2;
        other = fixture::write_export(root / "sub" / "other.xlsm", dual);
        auto without = fixture::small_export_options();
        without.omitted_sheets = {"CF - Fit Parameters"};
        wrong_kind = fixture::write_export(root / "sub" / "deeper" / "nofit.xlsx", without);
        damaged = root / "damaged.xlsx";
        // A zip that breaks off half-way.
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        write_bytes(damaged, bytes.substr(0, bytes.size() / 2));
        // Office leaves these next to an open workbook: a few bytes naming the user.
        lock = root / "~$good.xlsx";
        write_bytes(lock, std::string("\x05someone", 9) + std::string(150, ' '));
        vanished = root / "vanished.xlsx";
        fs::copy_file(good, vanished);
        for (const char* ignored : {"DATA.XLSX", "book.xls", "book.xlsx.bak"})
            fs::copy_file(good, root / ignored);

        test::record_boxes(
            state, [this](const test::box& b) { boxes << b.kind + "|" + b.title + "|" + b.text; });
        state.ask.choose_folder = [this](QWidget*) { return folder_answer; };
        window = app::build_main_window(state);
        window->show();
    }

    void select_file_before_any_folder_is_refused() {
        boxes.clear();
        press(state.ui.select_file_btn);
        QCOMPARE(boxes, QStringList{"error|Error|Invalid file selected"});
        QVERIFY(!state.model);
    }

    void load_folder_lists_workbooks_in_walk_order() {
        folder_answer = q(tmp.path() / "tree");
        press(state.ui.load_folder_btn);
        // Expected from the walk itself, whose order the core tests check against the disk.
        QStringList expected;
        for (const auto& f : workbook::scan_folder(tmp.path() / "tree"))
            expected << QString::fromStdString(f.name);
        QCOMPARE(shell::found_names(state), expected);
        QCOMPARE(entries(state.ui.file_box), expected);
        QCOMPARE(shell::shown_text(state.ui.file_box), expected.first());
        for (const char* name : {"good.xlsx", "other.xlsm", "nofit.xlsx", "damaged.xlsx",
                                 "~$good.xlsx", "vanished.xlsx"})
            QVERIFY2(expected.contains(name), name);
        QCOMPARE(expected.size(), 6);
        // A folder's own files before those below it.
        QVERIFY(expected.indexOf("good.xlsx") < expected.indexOf("other.xlsm"));
        QVERIFY(expected.indexOf("other.xlsm") < expected.indexOf("nofit.xlsx"));
        QVERIFY(*shell::found_path_of(state, "other.xlsm") == other);
        QVERIFY(*shell::found_path_of(state, "nofit.xlsx") == wrong_kind);
    }

    void a_cancelled_folder_choice_keeps_the_list() {
        const QStringList before = shell::found_names(state);
        const auto map_before = state.found;
        choose("other.xlsm");
        folder_answer.clear();
        press(state.ui.load_folder_btn);
        QCOMPARE(shell::found_names(state), before);
        QVERIFY(state.found == map_before);
        QCOMPARE(entries(state.ui.file_box), before);
        QCOMPARE(shell::shown_text(state.ui.file_box), QStringLiteral("other.xlsm"));
    }

    void select_file_loads_and_prepares_the_lists() {
        const std::string out = select("good.xlsx");
        QVERIFY(state.model);
        QCOMPARE(state.model->path(), good);
        QCOMPARE(out, "Checking: " + good.string() + "\n");
        QCOMPARE(entries(state.ui.sheet_box), always_listed_views());
        // The nine views first, in their order; the three fit reports follow them.
        QCOMPARE(always_listed_views().mid(0, 9),
                 (QStringList{"CF", "CF - Fit Functions", "CF + Fit Functions", "ACF1",
                              "ACF1 - Fit Functions", "ACF1 + Fit Functions", "ACF2",
                              "ACF2 - Fit Functions", "ACF2 + Fit Functions"}));
        QCOMPARE(always_listed_views().mid(9),
                 (QStringList{"CF + Fit + Residuals", "ACF1 + Fit + Residuals",
                              "ACF2 + Fit + Residuals"}));
        // The view list's shown text is left alone: empty after start-up.
        QCOMPARE(shell::shown_text(state.ui.sheet_box), QString());
        QCOMPARE(state.ui.file_status->text(), QStringLiteral("File: good.xlsx\n"));
        QVERIFY(!model::columns_of(state).empty());
        QStringList names;
        for (const auto& [name, index] : model::columns_of(state))
            names << QString::fromStdString(name);
        // The header's names first, in column order; the names the export offers besides
        // follow them.
        QCOMPARE(entries(state.ui.grid_metric_box).mid(0, names.size()), names);
        QStringList further;
        for (const auto& f : model::model_of(state).further_names())
            further << QString::fromStdString(f.name);
        QCOMPARE(entries(state.ui.grid_metric_box).mid(names.size()), further);
        QCOMPARE(shell::shown_text(state.ui.grid_metric_box), names.first());
        QCOMPARE(state.ui.grid_metric_box->accessibleName(), names.first());
    }

    void a_second_load_keeps_the_chosen_view() {
        shell::set_shown_text(state.ui.sheet_box, "ACF1 + Fit Functions");
        const auto first = state.model;
        const std::string out = select("other.xlsm");
        QCOMPARE(state.model->path(), other);
        QVERIFY(state.model != first);
        QCOMPARE(shell::shown_text(state.ui.sheet_box), QStringLiteral("ACF1 + Fit Functions"));
        QCOMPARE(state.ui.file_status->text(), QStringLiteral("File: other.xlsm\n"));
        QCOMPARE(out, "Checking: " + other.string() + "\n");
    }

    // A file that cannot be read as a workbook ends Select File at once: the earlier workbook and
    // everything shown for it stay, and nothing is traced.
    void unreadable_files_change_nothing_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("damaged zip") << "damaged.xlsx";
        QTest::newRow("office lock file") << "~$good.xlsx";
        QTest::newRow("removed since the scan") << "vanished.xlsx";
    }
    void unreadable_files_change_nothing() {
        QFETCH(QString, name);
        fs::remove(vanished);
        QVERIFY(state.model);
        const snapshot before(state);
        boxes.clear();
        test::capture_fd err(2);
        const std::string out = select(name);
        const QString report = QString::fromStdString(err.text());
        QCOMPARE(snapshot(state), before);
        QCOMPARE(out, std::string());
        QVERIFY2(report.contains("load_selected_file"), qPrintable(report));
        QVERIFY2(report.contains(name), qPrintable(report));
        QVERIFY(boxes.isEmpty());
        QVERIFY(window->isVisible());
    }

    // Without "CF - Fit Parameters" the load itself stands: the new workbook, its views and its
    // name are shown, while the metric list and the kept columns are the earlier ones.
    void a_workbook_without_fit_parameters_stops_after_the_status() {
        const snapshot before(state);
        test::capture_fd err(2);
        const std::string out = select("nofit.xlsx");
        const QString report = QString::fromStdString(err.text());
        QCOMPARE(state.model->path(), wrong_kind);
        QCOMPARE(entries(state.ui.sheet_box), always_listed_views());
        QCOMPARE(state.ui.file_status->text(), QStringLiteral("File: nofit.xlsx\n"));
        QCOMPARE(entries(state.ui.grid_metric_box), before.metrics);
        QCOMPARE(shell::shown_text(state.ui.grid_metric_box), before.metric_shown);
        QCOMPARE(entries(state.ui.scatter_metric_box), before.scatter_metrics);
        QCOMPARE(out, std::string());
        QVERIFY2(report.contains("CF - Fit Parameters"), qPrintable(report));
    }

    // Two workbooks of one name (a/run.xlsx and b/run.xlsx, or a Latin-1 "café" beside the UTF-8
    // one) stay two entries of the same text; each opens the file it was found as, and its
    // tooltip says where below the folder that file lies.
    void entries_of_one_name_open_their_own_files() {
        const fs::path root = tmp.path() / "dups";
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        fixture::write_export(root / "a" / "run.xlsx");
        auto marked = fixture::small_export_options();
        marked.seed = 7;
        fixture::write_export(root / "b" / "run.xlsx", marked);
        folder_answer = q(root);
        press(state.ui.load_folder_btn);
        QCOMPARE(shell::found_names(state), (QStringList{"run.xlsx", "run.xlsx"}));
        const auto walk = workbook::scan_folder(root);
        QVERIFY(*shell::found_path_of(state, "run.xlsx") == walk.back().path);
        for (int index : {1, 0, 1}) {
            const fs::path& file = walk[static_cast<std::size_t>(index)].path;
            shell::set_shown_index(state.ui.file_box, index);
            QCOMPARE(state.ui.file_box->itemData(index, Qt::ToolTipRole).toString(),
                     q(file.lexically_relative(root)));
            test::capture_fd out(1);
            press(state.ui.select_file_btn);
            QVERIFY2(state.model->path() == file, file.c_str());
        }
        // Picking by text, as before, opens the first entry of that text.
        select("run.xlsx");
        QCOMPARE(state.model->path(), walk.front().path);

        const fs::path alike = tmp.path() / "alike";
        fs::create_directories(alike);
        const fs::path latin1 = fixture::write_export(alike / "caf\xE9.xlsx");
        const fs::path utf8 = fixture::write_export(alike / "caf\xC3\xA9.xlsx", marked);
        folder_answer = q(alike);
        press(state.ui.load_folder_btn);
        QCOMPARE(shell::found_names(state), (QStringList{"café.xlsx", "café.xlsx"}));
        for (int index : {0, 1}) {
            shell::set_shown_index(state.ui.file_box, index);
            test::capture_fd out(1);
            press(state.ui.select_file_btn);
            QVERIFY(state.model->path() == state.found[static_cast<std::size_t>(index)].path);
        }
        QVERIFY(state.found[0].path != state.found[1].path);
        QVERIFY((state.found[0].path == latin1 && state.found[1].path == utf8) ||
                (state.found[0].path == utf8 && state.found[1].path == latin1));
        // QTemporaryDir cannot name the Latin-1 file to remove it.
        fs::remove_all(alike);
    }

    // Names from other desktops that are not UTF-8 are listed readably, stay apart, and open the
    // file they name.
    void names_that_are_not_utf8() {
        const fs::path root = tmp.path() / "latin1";
        fs::create_directories(root);
        const fs::path acute = fixture::write_export(root / "caf\xE9.xlsx");
        auto marked = fixture::small_export_options();
        marked.seed = 5;
        const fs::path grave = fixture::write_export(root / "caf\xE8.xlsx", marked);
        folder_answer = q(root);
        press(state.ui.load_folder_btn);
        QStringList listed = shell::found_names(state);
        listed.sort();
        QCOMPARE(listed, (QStringList{"cafè.xlsx", "café.xlsx"}));
        QCOMPARE(state.found.size(), std::size_t{2});

        const struct {
            const char* shown;
            fs::path file;
        } cases[] = {{"café.xlsx", acute}, {"cafè.xlsx", grave}};
        for (const auto& c : cases) {
            const std::string out = select(QString::fromUtf8(c.shown));
            QVERIFY2(state.model && state.model->path() == c.file, c.shown);
            QCOMPARE(state.ui.file_status->text(), "File: " + QString::fromUtf8(c.shown) + "\n");
            QCOMPARE(out, "Checking: " + c.file.string() + "\n");
        }
        // QTemporaryDir cannot name these files to remove them.
        fs::remove_all(root);
    }

    // A new scan changes the list, not the loaded workbook; a folder without workbooks offers
    // only a notice, which Select File refuses.
    void a_folder_without_workbooks() {
        const fs::path loaded = state.model->path();
        const fs::path empty = tmp.path() / "empty";
        write_bytes(empty / "notes.txt", "x");
        write_bytes(empty / "old" / "book.xls", "x");
        folder_answer = q(empty);
        press(state.ui.load_folder_btn);
        QVERIFY(shell::found_names(state).isEmpty());
        QVERIFY(state.found.empty());
        QCOMPARE(entries(state.ui.file_box), QStringList{"No files found"});
        QCOMPARE(shell::shown_text(state.ui.file_box), QStringLiteral("No files found"));
        QCOMPARE(state.model->path(), loaded);
        boxes.clear();
        const snapshot before(state);
        select("No files found");
        QCOMPARE(boxes, QStringList{"error|Error|Invalid file selected"});
        QCOMPARE(snapshot(state), before);
    }

    // A fit-parameter sheet that names no parameter empties the metric list, which keeps showing
    // what it showed; the load itself completes.
    void a_fit_parameter_sheet_without_names_keeps_the_shown_metric() {
        const fs::path root = tmp.path() / "nameless";
        fs::create_directories(root);
        const fs::path file = fixture::write_fixture(
            root / "nameless.xlsx",
            {fixture::sheet{"Experimental settings", {{"Setting", "Value"}}},
             fixture::sheet{"CF - Fit Parameters", {{"Pixel"}, {"(0, 0)"}}}});
        folder_answer = q(root);
        press(state.ui.load_folder_btn);
        const QString metric_before = shell::shown_text(state.ui.grid_metric_box);
        QVERIFY(!metric_before.isEmpty());

        const std::string out = select("nameless.xlsx");
        QCOMPARE(state.model->path(), file);
        QVERIFY(model::columns_of(state).empty());
        QCOMPARE(state.ui.grid_metric_box->count(), 0);
        QCOMPARE(shell::shown_text(state.ui.grid_metric_box), metric_before);
        QCOMPARE(state.ui.file_status->text(), QStringLiteral("File: nameless.xlsx\n"));
        QCOMPARE(out, "Checking: " + file.string() + "\n");
    }

    // The read runs off the window thread: events keep being handled meanwhile, a slow read shows
    // its progress, and the read's error reaches the command. The work waits for each event it
    // needs, not for a time: the deadline only keeps a broken build from hanging.
    void reading_keeps_the_window_alive() {
        std::atomic<bool> timer_ran{false}, dialog_seen{false};
        const auto wait_for = [](const std::atomic<bool>& flag) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!flag && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        QString label;
        int value = -1;
        QTimer::singleShot(0, [&] { timer_ran = true; });
        // Looks at every turn of the window thread's loop for the dialog showing the fraction.
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QProgressDialog*>(w);
                if (d && d->isVisible() && d->value() == 500 && !dialog_seen) {
                    label = d->labelText();
                    value = d->value();
                    dialog_seen = true;
                }
            }
        });
        watch.start(0);
        const bool ended = shell::run_with_progress(window.get(), "Loading big.xlsx",
                                                    [&](const shell::report_fn& report) {
                                                        wait_for(timer_ran);
                                                        report(0.5);
                                                        wait_for(dialog_seen);
                                                    });
        watch.stop();
        QVERIFY(ended);
        QVERIFY(timer_ran);
        QVERIFY(dialog_seen);
        QCOMPARE(label, QStringLiteral("Loading big.xlsx"));
        QCOMPARE(value, 500);

        QVERIFY_THROWS_EXCEPTION(
            workbook::workbook_error,
            shell::run_with_progress(window.get(), "x", [](const shell::report_fn&) {
                throw workbook::workbook_error("x.xlsx", "broken");
            }));
    }

    // A named pipe called *.xlsx is listed like any file, but Select File refuses it at once,
    // naming it, instead of waiting for a writer that never comes.
    void a_named_pipe_is_refused_without_waiting() {
        const fs::path root = tmp.path() / "pipes";
        fs::create_directories(root);
        QVERIFY(::mkfifo((root / "x.xlsx").c_str(), 0600) == 0);
        folder_answer = q(root);
        press(state.ui.load_folder_btn);
        QCOMPARE(shell::found_names(state), QStringList{"x.xlsx"});
        const snapshot before(state);
        test::capture_fd err(2);
        const std::string out = select("x.xlsx");
        const QString report = QString::fromStdString(err.text());
        QCOMPARE(snapshot(state), before);
        QCOMPARE(out, std::string());
        QVERIFY2(report.contains(q(root / "x.xlsx") + ": not a regular file but a named pipe"),
                 qPrintable(report));
    }

    // Cancel in the progress dialog tells the work to stop; work that does not, being stuck in the
    // file system for good, is abandoned after a moment; nothing waits for it any longer, and
    // when it ends its result is dropped.
    void cancel_abandons_the_work() {
        const auto held = std::make_shared<gate>();
        press_cancel_once_shown();
        const bool ended = shell::run_with_progress(
            window.get(), "Loading stuck.xlsx", [held](const shell::report_fn&) { held->hold(); });
        QVERIFY(!ended);
        QVERIFY(!held->finished);
        QVERIFY(shell::abandoned_work_running());
        held->release = true;
        QTRY_VERIFY_WITH_TIMEOUT(held->finished && !shell::abandoned_work_running(), 60000);
    }

    // Work that asks how to go on stops at Cancel, and has ended when Cancel returns: nothing is
    // left running.
    void cancel_stops_the_work() {
        const auto finished = std::make_shared<std::atomic<bool>>(false);
        press_cancel_once_shown();
        const bool ended = shell::run_with_progress(
            window.get(), "Loading big.xlsx", [finished](const shell::report_fn& report) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                while (report(0.5) && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                *finished = true;
                throw workbook::workbook_error(workbook::error_kind::cancelled, "big.xlsx",
                                               "the load was cancelled");
            });
        QVERIFY(!ended);
        QVERIFY(*finished);
        QVERIFY(!shell::abandoned_work_running());
    }

    // Select File cancelled while the read is held: the earlier workbook and all that shows it
    // stay, nothing is traced or reported, and the window goes on serving commands.
    void cancelled_select_file_keeps_the_earlier_workbook() {
        folder_answer = q(tmp.path() / "tree");
        press(state.ui.load_folder_btn);
        select("good.xlsx");
        QVERIFY(state.model && state.model->path() == good);
        const snapshot before(state);

        const auto held = std::make_shared<gate>();
        state.read_workbook = [held](const fs::path& file, const std::function<bool(double)>&) {
            held->hold();
            return workbook::load_workbook(file);
        };
        press_cancel_once_shown();
        test::capture_fd err(2);
        const std::string out = select("other.xlsm");
        QCOMPARE(snapshot(state), before);
        QCOMPARE(out, std::string());
        QCOMPARE(err.text(), std::string());
        state.read_workbook = nullptr;
        held->release = true;
        QTRY_VERIFY_WITH_TIMEOUT(held->finished, 60000);
        QCoreApplication::processEvents();
        QCOMPARE(snapshot(state), before);

        select("other.xlsm");
        QVERIFY(state.model && state.model->path() == other);
    }

    // Select File cancelled while the reader reads: the read stops, its threads end and nothing
    // of it stays; the earlier workbook and all that shows it stay. Each report of the read is
    // slowed, so that the dialog shows before the read ends.
    void cancelled_select_file_stops_the_read() {
        folder_answer = q(tmp.path() / "tree");
        press(state.ui.load_folder_btn);
        select("good.xlsx");
        const snapshot before(state);
        // Work abandoned by the tests above has ended by now, or ends within the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!shell::abandoned_work_running(), 60000);
        const int threads_before = thread_count();

        auto reports_after_stop = std::make_shared<std::atomic<int>>(0);
        state.read_workbook = [reports_after_stop](const fs::path& file,
                                                   const std::function<bool(double)>& progress) {
            workbook::load_options options;
            auto stopped = std::make_shared<bool>(false);
            options.progress = [&progress, stopped, reports_after_stop](double fraction) {
                if (*stopped) ++*reports_after_stop;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                *stopped = !progress(fraction);
                return !*stopped;
            };
            return workbook::load_workbook(file, options);
        };
        press_cancel_once_shown();
        test::capture_fd err(2);
        const std::string out = select("other.xlsm");
        state.read_workbook = nullptr;
        QCOMPARE(snapshot(state), before);
        QCOMPARE(out, std::string());
        QCOMPARE(err.text(), std::string());
        QVERIFY(!shell::abandoned_work_running());
        QCOMPARE(reports_after_stop->load(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(thread_count() <= threads_before, 10000);
    }
};

QTEST_MAIN(load_test)
#include "load_test.moc"
