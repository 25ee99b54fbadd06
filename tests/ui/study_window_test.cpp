// The Study window from the main window's Study button: its guard, the table over a folder with
// damaged workbooks, Cancel, double-click, the filter as it changes and the figures it opens.
#include "studyview/ui/study_window.h"

#include <qcustomplot.h>

#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/ui/main_window.h"
#include "batch/fit_text.h"
#include "batch/study_rows.h"
#include "fcs/pixel_filter.h"
#include "figure/ui/figure_window.h"
#include "maps/ui/linked_views.h"
#include "model/export_model.h"
#include "shell/ui/app_state.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "studyview/ui/commands.h"
#include "support/capture_output.h"
#include "support/fixture_writer.h"
#include "support/message_boxes.h"
#include "support/ui/main_window_fixture.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// fromStdString decodes its input as UTF-8. The workbook names compared in these tests are plain
// ASCII, so they come through unchanged.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The row must exist: item() returns null for a row of -1, so where a workbook could be absent,
// check the result of row_of before passing it on.
QString cell(const QTableWidget* t, int row, studyview::column c) {
    return t->item(row, static_cast<int>(c))->text();
}

// The cursor moving over a shown figure, delivered to its canvas whatever window lies above.
void move_over(QWidget* w, const QPoint& at) {
    // The event carries the position twice, local to the widget and global, with no button held,
    // so it reads as hovering and not as a drag.
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers before it returns, so a caller can read the label that follows the cursor
    // on its next line without running the event loop.
    QCoreApplication::sendEvent(w, &move);
}

// The text of a plot's text element of that name, wherever the layout holds it.
QString text_element(QCustomPlot* plot, const QString& name) {
    // elements(true) descends into nested layouts and can list null for an empty cell.
    // qobject_cast passes null through as null, so such cells drop out at the test below.
    for (QCPLayoutElement* e : plot->plotLayout()->elements(true)) {
        auto* text = qobject_cast<QCPTextElement*>(e);
        if (text && text->objectName() == name) return text->text();
    }
    // A marker instead of an empty string, so that an element that does not exist can be told from
    // one without text. figures() compares against it to show that a complete study carries no
    // partial note.
    return QStringLiteral("(none)");
}

// Gives the plottables' names in legend order. A hidden legend gives an empty list, so a
// comparison with expected names also fails when the entries exist but the legend is not shown.
QStringList legend_names(QCustomPlot* plot) {
    QStringList out;
    if (!plot->legend->visible()) return out;
    for (int i = 0; i < plot->legend->itemCount(); ++i) {
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i)))
            out << item->plottable()->name();
    }
    return out;
}

// Keeps the order of the layout, which maps_draw_square_cells relies on when it compares the
// labels as a list and takes the scale at index 1 as that of B - A.
std::vector<QCPColorScale*> colour_scales(QCustomPlot* plot) {
    std::vector<QCPColorScale*> out;
    for (QCPLayoutElement* e : plot->plotLayout()->elements(true)) {
        if (auto* scale = qobject_cast<QCPColorScale*>(e)) out.push_back(scale);
    }
    return out;
}

// getline removes the newline but leaves a carriage return in front of it, which is why the whole
// headings expected below end in \r. A file that cannot be opened gives an empty string.
std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Looks a workbook up by the path its row shows. Sorting moves rows, so tests ask again after a
// change of order and do not hold on to a number. Returns -1 when no row has that path.
int row_of(const QTableWidget* t, const QString& path) {
    for (int r = 0; r < t->rowCount(); ++r) {
        if (cell(t, r, studyview::column::path) == path) return r;
    }
    return -1;
}

// selectedRows() yields one index per wholly selected row. Turning them into paths lets a
// selection be compared across a refilled or re-sorted table, where row numbers mean nothing.
QStringList selected_paths(const QTableWidget* t) {
    QStringList out;
    for (const QModelIndex& index : t->selectionModel()->selectedRows())
        out << cell(t, index.row(), studyview::column::path);
    return out;
}

// The workbooks of root that can be read; control/no_fit.xlsx and drug/broken.xlsx are left out,
// having an error in place of numbers.
const QStringList read_workbooks{"control/c0.xlsx", "control/c1.xlsx", "drug/d0.xlsx",
                                 "drug/d1.xlsx"};

}  // namespace

// One main window and one state serve the whole run. A test typically loads a folder through the
// button, presses Study and inspects the window it gets back. Qt Test runs the slots in the order
// they are declared, and the loaded folder and workbook carry over from one to the next, so the
// test that needs no folder loaded has to stay ahead of those that load one.
class study_window_test : public QObject {
    Q_OBJECT

    fixture::temp_dir tmp;
    // Set in initTestCase: root holds six workbooks in two subfolders, two of them damaged; empty
    // holds none; laws holds one image at three binnings; large holds a single bigger workbook.
    fs::path root, empty, laws, large;
    shell::app_state state;
    // Built over state and declared after it, so it is destroyed first and the widgets do not
    // outlive the state they were given.
    std::unique_ptr<QWidget> main;
    // Filled by the recorder that initTestCase installs, and emptied in cleanup, so a test counts
    // just the boxes it caused itself.
    std::vector<test::box> boxes;
    QString folder_answer;

    // The answer is set before the click because the replaced folder chooser reads it while the
    // click is being handled.
    void load_folder(const fs::path& folder) {
        folder_answer = q(folder);
        QTest::mouseClick(state.ui.load_folder_btn, Qt::LeftButton);
    }

    // Presses Study and returns the window it opened, with what it traced.
    studyview::study_window* study(std::string* out = nullptr) {
        // Descriptor 1 is standard output. The capture has to start before the click and be read
        // while it is still in scope, since the trace is printed while the button is handled.
        test::capture_fd capture(1);
        QTest::mouseClick(state.ui.study_btn, Qt::LeftButton);
        if (out) *out = capture.text();
        // Null when the press opened no window. That holds because cleanup has deleted the window
        // of the test before; a test that opens a second study without deleting the first cannot
        // tell the two cases apart by null.
        return studyview::last_study_window();
    }

    // Call this before the click that starts the reading. The click returns only when the reading
    // is over or cancelled, so a Cancel asked for after it would come too late.
    void press_cancel_once_shown() { velmora::test::press_cancel_once_shown(this); }

    // Deletes at once instead of closing: a closed window lives on until its deferred deletion is
    // delivered, and would then still be there when the next test begins.
    void close_study() {
        if (auto* w = studyview::last_study_window()) delete w;
    }

private slots:
    // Writes the workbooks once for the whole run. Tests count the rows of root, so one that adds
    // a file there has to take it away again.
    void initTestCase() {
        root = tmp.path() / "experiment";
        empty = tmp.path() / "empty";
        fs::create_directories(root / "control");
        fs::create_directories(root / "drug");
        fs::create_directories(empty);
        // One options object is reused and changed between writes. The loop gives seeds 1 and 2 to
        // the control workbooks and 11 and 12 to the drug ones, so no two of these four share a
        // seed.
        auto o = fixture::small_export_options();
        for (int k = 0; k < 2; ++k) {
            o.seed = static_cast<std::uint64_t>(k + 1);
            fixture::write_export(root / "control" / ("c" + std::to_string(k) + ".xlsx"), o);
            o.seed = static_cast<std::uint64_t>(k + 11);
            fixture::write_export(root / "drug" / ("d" + std::to_string(k) + ".xlsx"), o);
        }
        // Changes the options left over from the loop, so it must come after it: set earlier, the
        // omission would take the sheet from the good workbooks as well.
        o.omitted_sheets = {"CF - Fit Parameters"};
        fixture::write_export(root / "control" / "no_fit.xlsx", o);
        std::ofstream(root / "drug" / "broken.xlsx") << "not a workbook";
        // One image at three binnings: a diffusion law.
        laws = tmp.path() / "laws";
        fs::create_directories(laws);
        // The three share one image path and differ in binning and seed. The tests on this folder
        // expect them to make exactly one law.
        auto l = fixture::small_export_options();
        l.physical = true;
        l.image_path = "C:/data/cell1.tif";
        for (std::uint32_t b : {1u, 2u, 3u}) {
            l.binning = b;
            l.seed = b;
            fixture::write_export(laws / ("bin" + std::to_string(b) + ".xlsx"), l);
        }
        // One workbook of 100 x 100 pixels directly in its folder.
        large = tmp.path() / "large";
        fs::create_directories(large);
        auto big = fixture::small_export_options();
        // 100 x 100 gives 10000 pixels, against the 12 of the small workbooks, so that a large
        // count can be checked digit by digit.
        big.width = big.height = 100;
        fixture::write_export(large / "big.xlsx", big);

        // Stands in for the folder dialog, which would otherwise wait for a user. It returns
        // whatever folder_answer holds at the time of the call, not at the time it is installed.
        state.ask.choose_folder = [this](QWidget*) { return folder_answer; };
        test::record_boxes(state, boxes);
        main = app::build_main_window(state);
        main->show();
    }

    // Qt Test calls this after each test and each data row, also after a failed one. The loaded
    // folder and the open workbook are not reset here, so a test that needs none has to clear them
    // itself.
    void cleanup() {
        close_study();
        boxes.clear();
        state.filter.reset();
        // study_read() hands out a function that outlives the test, and the Cancel tests replace
        // it with slowed or blocking readers. Without this reset those would go on serving the
        // tests that follow.
        studyview::study_read() = [](const batch::study_files& found,
                                     const batch::study_options& o) {
            return batch::study_rows(found, o);
        };
    }

    void the_button_is_in_the_main_window() {
        QCOMPARE(state.ui.study_btn->text(), QStringLiteral("Study"));
        QCOMPARE(state.ui.study_btn->accessibleName(), QStringLiteral("Study"));
        // contains() is case-sensitive, so the small y in the word Study does not satisfy this;
        // the tooltip has to show a capital Y.
        QVERIFY(state.ui.study_btn->toolTip().contains(QStringLiteral("Y")));
    }

    void study_needs_a_folder_with_workbooks_data() {
        QTest::addColumn<bool>("load");
        // This row must run first, before the second row or a later test loads a folder, because
        // nothing unloads one again.
        QTest::newRow("no folder loaded") << false;
        QTest::newRow("a folder without workbooks") << true;
    }

    // As Select File on an empty list: the same message, and no window.
    void study_needs_a_folder_with_workbooks() {
        QFETCH(bool, load);
        if (load) load_folder(empty);
        std::string out;
        QCOMPARE(study(&out), nullptr);
        // Exactly one box: a refusal reported twice would fail here as well as one not reported at
        // all.
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].kind, QStringLiteral("error"));
        QCOMPARE(boxes[0].text, QStringLiteral("Invalid file selected"));
        QCOMPARE(out, std::string());
    }

    // Every workbook gets a row; the damaged ones their error, the others their numbers; the
    // workbook loaded in the main window stays as it was.
    void the_table_of_a_folder_with_damaged_workbooks() {
        load_folder(root);
        shell::set_shown_text(state.ui.file_box, QStringLiteral("c0.xlsx"));
        QTest::mouseClick(state.ui.select_file_btn, Qt::LeftButton);
        QVERIFY(state.model);
        // Kept as a bare address and compared again at the end, which shows that the study left
        // the same object in place and did not load an equal one over it.
        const auto* loaded = state.model.get();
        const auto* model = state.model.get();
        const QString file_status = state.ui.file_status->text();

        std::string out;
        studyview::study_window* w = study(&out);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Study - experiment"));
        // A complete study may have no such label or a hidden one; either is accepted.
        const auto* partial = w->findChild<QLabel*>(QStringLiteral("study_partial"));
        QVERIFY(!partial || partial->isHidden());
        // Two good workbooks and one damaged one in each subfolder make 6, so the damaged ones
        // count in the trace. The 2 conditions are the subfolders control and drug.
        QVERIFY(out.find("STUDY: 6 workbooks 2 conditions\n") != std::string::npos);
        QTableWidget* t = w->table();
        QCOMPARE(t->rowCount(), 6);
        for (const char* good :
             {"control/c0.xlsx", "control/c1.xlsx", "drug/d0.xlsx", "drug/d1.xlsx"}) {
            const int r = row_of(t, QString::fromLatin1(good));
            QVERIFY2(r >= 0, good);
            QCOMPARE(cell(t, r, studyview::column::error), QString());
            // 12 is the number of pixels in a workbook written with the small fixture options.
            QCOMPARE(cell(t, r, studyview::column::pixels), QStringLiteral("12"));
            QVERIFY(!cell(t, r, studyview::column::median).isEmpty());
        }
        const int broken = row_of(t, QStringLiteral("drug/broken.xlsx"));
        QVERIFY(cell(t, broken, studyview::column::error).contains(QStringLiteral("broken.xlsx")));
        // The condition comes from where the file lies, so even a workbook that cannot be opened
        // has one.
        QCOMPARE(cell(t, broken, studyview::column::condition), QStringLiteral("drug"));
        // The workbook's cell carries the error too, the Error column being out of sight.
        QVERIFY(t->item(broken, static_cast<int>(studyview::column::path))
                    ->toolTip()
                    .endsWith(cell(t, broken, studyview::column::error)));
        const int no_fit = row_of(t, QStringLiteral("control/no_fit.xlsx"));
        QVERIFY(cell(t, no_fit, studyview::column::error)
                    .contains(QStringLiteral("CF - Fit Parameters")));

        QCOMPARE(state.model.get(), loaded);
        QCOMPARE(state.model.get(), model);
        QCOMPARE(state.ui.file_status->text(), file_status);
        QVERIFY(boxes.empty());

        // The main window's filter applies to every workbook.
        fcs::pixel_filter f;
        f.enabled = true;
        // No lower bound and an upper bound of -1 on D. No pixel of the fixtures lies below that,
        // so the filter lets none through.
        f.ranges.push_back({"D", std::nullopt, -1.0});
        state.filter = std::make_shared<const fcs::pixel_filter>(f);
        // The filter was put straight into the state, past the command that announces it, so the
        // window is told to take it up. The next test goes through the command and calls no
        // refresh.
        w->refresh();
        const int c0 = row_of(t, QStringLiteral("control/c0.xlsx"));
        QCOMPARE(cell(t, c0, studyview::column::passing), QStringLiteral("0"));
        // With no pixel passing there is no median, and the cell is blank, which a median of 0
        // would not be.
        QCOMPARE(cell(t, c0, studyview::column::median), QString());
        state.filter.reset();
        w->refresh();
        QVERIFY(cell(t, c0, studyview::column::passing) != QStringLiteral("0"));
    }

    void the_table_follows_the_main_window_filter_data() {
        QTest::addColumn<QString>("loaded");
        QTest::newRow("a workbook loaded") << "c0.xlsx";
        // Its own filter fails for want of the sheet; the study's workbooks take it all the same.
        QTest::newRow("a workbook without fit parameters loaded") << "no_fit.xlsx";
        // The empty name stands for no workbook at all; the test then clears the model instead of
        // choosing a file.
        QTest::newRow("no workbook loaded") << "";
    }

    // A filter put in place in the main window, and one switched off, reaches the open table at
    // once, whatever is loaded there; the sorting and the selected workbook stay. A window
    // closed, or gone, is left alone.
    void the_table_follows_the_main_window_filter() {
        QFETCH(QString, loaded);
        load_folder(root);
        // An earlier test or data row can have left a workbook open, and cleanup keeps it, so the
        // start-up condition has to be made by hand.
        if (loaded.isEmpty()) {
            // As at start-up.
            state.model.reset();
            state.model.reset();
        } else {
            shell::set_shown_text(state.ui.file_box, loaded);
            QTest::mouseClick(state.ui.select_file_btn, Qt::LeftButton);
            QVERIFY(state.model);
            QCOMPARE(q(state.model->path().filename()), loaded);
        }
        studyview::study_window* w = study();
        QVERIFY(w);
        QTableWidget* t = w->table();
        // The counts before filtering, by path. They must not be 0 already, or the drop to 0
        // further down would prove nothing.
        std::map<QString, QString> unfiltered;
        for (const QString& path : read_workbooks) {
            unfiltered[path] = cell(t, row_of(t, path), studyview::column::passing);
            QVERIFY(unfiltered[path] != QStringLiteral("0"));
        }
        // A sorting that moves rows and a workbook it moves: the view keeps a selection by row.
        const auto path_column = static_cast<int>(studyview::column::path);
        // Finds a workbook that the sorting has really moved. item_of_row(r) gives the item shown
        // in row r, and it equals r where nothing moved. If the items stand in path order,
        // descending puts item 5 in row 0, and row 0 is chosen at once; ascending is tried only if
        // descending moved nothing. Selecting an unmoved row could not tell a selection kept by
        // workbook from one kept by row number.
        QString chosen;
        Qt::SortOrder order = Qt::DescendingOrder;
        for (const Qt::SortOrder o : {Qt::DescendingOrder, Qt::AscendingOrder}) {
            t->sortByColumn(path_column, o);
            for (int r = 0; r < t->rowCount() && chosen.isEmpty(); ++r) {
                if (w->item_of_row(r) != static_cast<std::size_t>(r)) {
                    chosen = cell(t, r, studyview::column::path);
                    order = o;
                    t->selectRow(r);
                }
            }
            if (!chosen.isEmpty()) break;
        }
        QVERIFY(!chosen.isEmpty());
        // Checks the header's indicator and the rows themselves, since the arrow could stay while
        // a refill put the rows in another order. Neighbours are compared strictly, so equal paths
        // would not count as out of order.
        const auto still_sorted = [&] {
            if (t->horizontalHeader()->sortIndicatorSection() != path_column ||
                t->horizontalHeader()->sortIndicatorOrder() != order)
                return false;
            for (int r = 1; r < t->rowCount(); ++r) {
                const QString a = cell(t, r - 1, studyview::column::path);
                const QString b = cell(t, r, studyview::column::path);
                if (order == Qt::DescendingOrder ? a < b : b < a) return false;
            }
            return true;
        };
        // As the filter dialog's Apply and its Use filter box put it in place.
        const auto put = [&](const fcs::pixel_filter& filter) {
            // Descriptor 2 is standard error. With no_fit.xlsx loaded the main window's own
            // filtering fails, and the capture keeps that report out of the test's output.
            test::capture_fd err(2);
            shell::run_command(state, "set_filter", [&] { maps::set_filter(state, filter); });
        };
        // Keyed by path, so the comparison with unfiltered does not depend on the order of the
        // rows.
        const auto passing = [&] {
            std::map<QString, QString> out;
            for (const QString& path : read_workbooks)
                out[path] = cell(t, row_of(t, path), studyview::column::passing);
            return out;
        };

        fcs::pixel_filter f;
        f.enabled = true;
        f.ranges.push_back({"D", std::nullopt, -1.0});
        put(f);
        for (const QString& path : read_workbooks) {
            QCOMPARE(cell(t, row_of(t, path), studyview::column::passing), QStringLiteral("0"));
            QCOMPARE(cell(t, row_of(t, path), studyview::column::median), QString());
        }
        QVERIFY(still_sorted());
        QCOMPARE(selected_paths(t), QStringList{chosen});

        // The range stays in the filter and just the switch goes off, so the counts have to come
        // back to the unfiltered ones although the filter still holds a condition.
        f.enabled = false;
        put(f);
        QCOMPARE(passing(), unfiltered);
        QVERIFY(still_sorted());
        QCOMPARE(selected_paths(t), QStringList{chosen});

        // Closed, the window waits to be deleted; it summarises nothing meanwhile.
        const QPointer<studyview::study_window> window(w);
        // close() leaves the object alive until its deferred deletion is delivered, so the table
        // can still be read below. The QPointer turns null by itself once the window is gone.
        w->close();
        QVERIFY(window);
        f.enabled = true;
        put(f);
        // The filter is switched on again here, so a window that still followed it would show 0.
        // The old counts show that the closed one was passed over.
        QCOMPARE(passing(), unfiltered);
        // Deferred deletions are sent explicitly, because ordinary event processing inside a test
        // function does not deliver them. After this line w and t point to a deleted window, so
        // the helpers that read the table must not be called again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
        // With the window deleted, a filter is put on and then off again. Both have to get through
        // without reaching for the old window, and the state must end up holding the last one.
        put(f);
        f.enabled = false;
        put(f);
        QVERIFY(state.filter && *state.filter == f);
        QVERIFY(boxes.empty());
    }

    // Cancel keeps the rows read to the end, and the window shows them.
    void cancel_keeps_the_rows_read() {
        load_folder(root);
        studyview::study_read() = [](const batch::study_files& found,
                                     const batch::study_options& o) {
            // Works on a copy, with one thread, so that the workbooks are read one after another
            // and the pauses add up. The pause sits in keep_going and then asks the original, so
            // Cancel still gets through. Asked once per workbook, six workbooks take at least 6 x
            // 60 = 360 ms, which leaves time to press Cancel part way.
            batch::study_options slow = o;
            slow.threads = 1;
            slow.keep_going = [go_on = o.keep_going] {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                return go_on();
            };
            return batch::study_rows(found, slow);
        };
        press_cancel_once_shown();
        std::string out;
        studyview::study_window* w = study(&out);
        QVERIFY(w);
        const int rows = w->table()->rowCount();
        // How far the reading got depends on timing, so only the limits are fixed: at least one
        // row and fewer than six. The texts expected below are built from the number found.
        QVERIFY2(rows >= 1 && rows < 6, std::to_string(rows).c_str());
        QVERIFY(out.find("STUDY: " + std::to_string(rows) + " workbooks") != std::string::npos);

        // The window says it is partial, and so does every figure made from it, on screen and
        // in the image a Save writes.
        const QString note =
            QStringLiteral("Partial study: %1 of 6 workbooks read (cancelled)").arg(rows);
        QCOMPARE(w->windowTitle(), QStringLiteral("Study - experiment (partial)"));
        auto* label = w->findChild<QLabel*>(QStringLiteral("study_partial"));
        QVERIFY(label && label->isVisibleTo(w));
        QCOMPARE(label->text(), note);
        // The braces open the three figures before the loop checks the first, so they all come
        // from the same partial study.
        for (figure::figure_window* f : {w->open_compare(), w->open_ecdf(), w->open_maps()}) {
            QVERIFY(f);
            QVERIFY2(f->windowTitle().endsWith(QStringLiteral(" (partial)")),
                     qPrintable(f->windowTitle()));
            QCOMPARE(text_element(f->canvas(), QStringLiteral("partial_note")), note);
            f->close();
        }
        QVERIFY(boxes.empty());
    }

    // Cancel while a read does not return (a file system that does not answer) still shows the
    // rows read before it.
    void cancel_keeps_the_rows_read_while_a_read_blocks() {
        load_folder(root);
        // Holds the reader and the test in step. The test sets open to let the reader go on; the
        // reader sets passed once it is through. Both flags are guarded by m, and one condition
        // variable serves both directions.
        struct gate {
            std::mutex m;
            std::condition_variable cv;
            bool open = false, passed = false;
        };
        // Shared ownership, because the study returns while its reader is still blocked: the
        // reader's thread may touch the gate after this function's own variables are gone. The
        // lambdas therefore hold a copy of the pointer.
        const auto g = std::make_shared<gate>();
        studyview::study_read() = [g](const batch::study_files& found,
                                      const batch::study_options& o) {
            batch::study_options slow = o;
            slow.threads = 1;
            // Replaces the loading of a single workbook. d1.xlsx waits at the gate; other files go
            // straight to the real loader.
            slow.load = [g](const fs::path& file, const model::parts& parts,
                            const workbook::load_options& lo) {
                if (file.filename() == "d1.xlsx") {
                    std::unique_lock lock(g->m);
                    // The predicate covers a wake-up without cause, and also a gate opened before
                    // the reader got here, in which case there is no wait.
                    g->cv.wait(lock, [&] { return g->open; });
                    g->passed = true;
                    g->cv.notify_all();
                }
                return model::load_export(file, parts, lo);
            };
            return batch::study_rows(found, slow);
        };
        press_cancel_once_shown();
        // The gate is still shut here, so this call can return only if Cancel does not wait for
        // the blocked read. If it did, the test would hang on this line.
        studyview::study_window* w = study();
        {
            // Opens the gate before the first check, since a failed QVERIFY returns from the
            // function and would leave the reader waiting for good.
            const std::lock_guard lock(g->m);
            g->open = true;
            g->cv.notify_all();
        }
        QVERIFY(w);
        // Those before drug/d1.xlsx in the order of their paths.
        QStringList shown;
        for (int r = 0; r < w->table()->rowCount(); ++r)
            shown << cell(w->table(), r, studyview::column::path);
        shown.sort();
        // In path order the six are control/c0, control/c1, control/no_fit, drug/broken, drug/d0
        // and drug/d1. The blocked one is last, so at most five rows can be shown. The list is
        // sorted to make the failure message readable.
        QVERIFY2(shown.size() >= 1 && !shown.contains("drug/d1.xlsx"),
                 qPrintable(shown.join(", ")));
        // Waits until the reader has left the gate, so that it is not still blocked when the next
        // test starts.
        std::unique_lock lock(g->m);
        g->cv.wait(lock, [&] { return g->passed; });
    }

    // A double-click loads the row's own workbook in the main window, as Select File would.
    void double_click_loads_the_workbook() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        const int r = row_of(w->table(), QStringLiteral("drug/d1.xlsx"));
        QTableWidgetItem* item = w->table()->item(r, static_cast<int>(studyview::column::path));
        // visualItemRect gives the place of a cell relative to the viewport, and a row scrolled
        // out of sight would lie outside it, where a click does not reach. The mouse events below
        // go to the viewport for the same reason: that is where the cells are.
        w->table()->scrollToItem(item);
        test::capture_fd out(1);
        const QPoint at = w->table()->visualItemRect(item).center();
        // The view takes a double-click only on the cell the button went down on.
        QTest::mousePress(w->table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(w->table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w->table()->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(state.model);
        QCOMPARE(state.model->path(), root / "drug" / "d1.xlsx");
        // The file list has to follow as well, so that the main window is left as if the workbook
        // had been picked there.
        QCOMPARE(shell::shown_text(state.ui.file_box), QStringLiteral("d1.xlsx"));
        QVERIFY(state.ui.file_status->text().contains(QStringLiteral("d1.xlsx")));
    }

    void figures_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("trace");
        // 4 workbooks and not 6, because the two damaged ones have no values to draw. The text
        // stops in front of the p value, which depends on the fixture's numbers.
        QTest::newRow("compare") << "compare"
                                 << "Compare - D"
                                 << "COMPARE: D 2 conditions 4 workbooks p(Welch)=";
        QTest::newRow("ecdf") << "ecdf"
                              << "ECDF - D"
                              << "ECDF: D 2 conditions 4 workbooks";
        QTest::newRow("maps") << "maps"
                              << "Maps - D"
                              << "MAPS: D 4 workbooks";
    }

    // Each figure opens titled by the parameter, traces its line and exports its data.
    void figures() {
        QFETCH(QString, which);
        QFETCH(QString, title);
        QFETCH(QString, trace);
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        QCOMPARE(w->parameter(), QStringLiteral("D"));
        // Started after the study is open, so it holds the figure's own trace and not the study's.
        test::capture_fd out(1);
        figure::figure_window* f = which == "compare" ? w->open_compare()
                                   : which == "ecdf"  ? w->open_ecdf()
                                                      : w->open_maps();
        const std::string text = out.text();
        QVERIFY(f);
        QCOMPARE(f->windowTitle(), title);
        QCOMPARE(text_element(f->canvas(), QStringLiteral("partial_note")),
                 QStringLiteral("(none)"));
        QVERIFY2(text.find(trace.toStdString()) != std::string::npos, text.c_str());
        if (which == "compare") QVERIFY(text.find("p(Mann-Whitney)=") != std::string::npos);
        QVERIFY(boxes.empty());
        // The figure's own table, the per-workbook summaries and the pixel values.
        QCOMPARE(f->data_formats().size(), std::size_t{3});

        // The pixel values, with workbook and condition.
        const fs::path file = tmp.path() / (which.toStdString() + "_pixels.csv");
        // Replaces the file dialog. The filter handed back selects the format, here the third, the
        // pixel values. The file carries the figure's name, so the data rows do not overwrite one
        // another's output.
        f->choose_data_file = [&](QWidget*, const QString&) {
            return figure::save_choice{q(file), f->data_formats()[2].filter};
        };
        f->export_data();
        std::ifstream in(file);
        std::string heading;
        std::getline(in, heading);
        QVERIFY2(heading.starts_with("workbook,condition,x,y,D"), heading.c_str());
        f->close();
    }

    // Each workbook's median is a dot in the colour of its pixels, and the read-out names the
    // workbook of the dot under the cursor: how an outlying cell is found.
    void compare_names_the_cell_under_the_cursor() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        figure::figure_window* f = w->open_compare();
        // The axes get their final pixel size once the window is on screen; coordinates computed
        // earlier could miss the dots.
        QVERIFY(f && QTest::qWaitForWindowExposed(f));
        QCustomPlot* plot = f->canvas();
        int medians = 0;
        std::set<QRgb> colours;
        // Drawn at the widget's own size, so a position from coordToPixel can be used directly as
        // a pixel of this image.
        const QImage drawing = plot->toPixmap(plot->width(), plot->height()).toImage();
        // A workbook's pixels and its median are neighbouring graphs, the second named as the
        // first plus " median". The loop looks at every pair of neighbours, hence the stop one
        // short of the end, and passes over those that do not match.
        for (int g = 0; g + 1 < plot->graphCount(); ++g) {
            QCPGraph* points = plot->graph(g);
            QCPGraph* median = plot->graph(g + 1);
            if (median->name() != points->name() + QStringLiteral(" median")) continue;
            ++medians;
            colours.insert(median->scatterStyle().brush().color().rgb());
            const double x = median->data()->at(0)->key, y = median->data()->at(0)->value;
            const QPoint at(qRound(plot->xAxis->coordToPixel(x)),
                            qRound(plot->yAxis->coordToPixel(y)));
            // Drawn in that colour, not only so styled.
            const QColor drawn = drawing.pixelColor(at);
            const QColor meant = median->scatterStyle().brush().color();
            // Adds up the differences in red, green and blue and allows less than 24, which leaves
            // room for smoothing at the dot. Off by 5 in each channel gives 15 and passes; off by
            // 10 gives 30 and fails.
            QVERIFY2(std::abs(drawn.red() - meant.red()) + std::abs(drawn.green() - meant.green()) +
                             std::abs(drawn.blue() - meant.blue()) <
                         24,
                     qPrintable(drawn.name() + " " + meant.name()));
            move_over(plot, at);
            QVERIFY2(f->readout_label()->text().startsWith(points->name() + ": median "),
                     qPrintable(f->readout_label()->text()));
            // 40 pixels lower the cursor is off the dot, and the read-out has to go back to the
            // plain value on the axis instead of still naming the workbook.
            move_over(plot, at + QPoint(0, 40));
            QVERIFY2(f->readout_label()->text().startsWith(QStringLiteral("D = ")),
                     qPrintable(f->readout_label()->text()));
        }
        // Without this count the loop could find no pair and pass. Four medians in four colours
        // also means that no two workbooks are drawn alike.
        QCOMPARE(medians, 4);
        QCOMPARE(colours.size(), std::size_t{4});
        QVERIFY(!colours.count(QColor(Qt::black).rgb()));
        f->close();
    }

    // A condition of one workbook gets its mark but no interval bar, which at no length would
    // read as certainty; the caption says n = 1 and names the workbook left out.
    void one_workbook_has_no_interval_bar() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        QTableWidget* t = w->table();
        // Leaves drug with d1.xlsx alone, while control keeps both of its readable workbooks and
        // so its interval.
        t->item(row_of(t, QStringLiteral("drug/d0.xlsx")),
                static_cast<int>(studyview::column::include))
            ->setCheckState(Qt::Unchecked);
        // Lets whatever the edit has queued run before the figure is made from the table.
        QCoreApplication::processEvents();
        figure::figure_window* f = w->open_compare();
        QVERIFY(f);
        QCustomPlot* plot = f->canvas();
        QList<QCPErrorBars*> bars;
        // The plot keeps graphs and error bars in one list of plottables; the cast picks out the
        // error bars.
        for (int i = 0; i < plot->plottableCount(); ++i) {
            if (auto* b = qobject_cast<QCPErrorBars*>(plot->plottable(i))) bars << b;
        }
        QCOMPARE(bars.size(), 1);
        // Only the control's interval: no bar for the one drug workbook, none of no length.
        QCOMPARE(bars[0]->dataCount(), 1);
        // Both arms must have length, so that a bar drawn with zero error does not pass for an
        // interval.
        QVERIFY(bars[0]->data()->at(0).errorMinus > 0 && bars[0]->data()->at(0).errorPlus > 0);
        int alone = 0;
        for (int g = 0; g < plot->graphCount(); ++g) {
            if (plot->graph(g)->name().contains(QStringLiteral("n = 1"))) {
                ++alone;
                // One point for one workbook: the mark itself stays although its bar is left out.
                QCOMPARE(plot->graph(g)->dataCount(), 1);
            }
        }
        QCOMPARE(alone, 1);
        auto* caption = plot->findChild<QCPTextElement*>(QStringLiteral("compare_caption"));
        QVERIFY(caption);
        QVERIFY2(caption->text().contains(QStringLiteral("drug: n = 1, no CI")),
                 qPrintable(caption->text()));
        QVERIFY2(caption->text().contains(QStringLiteral("drug/d0.xlsx (unticked)")),
                 qPrintable(caption->text()));
        f->close();
    }

    // The study's SD divides by n - 1, the status bar's and the histogram's by n: the header
    // says which it is.
    void the_sd_column_says_it_is_the_sample_sd() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        const QTableWidgetItem* header =
            w->table()->horizontalHeaderItem(static_cast<int>(studyview::column::sd));
        // The divisor matters most for few values: for 1, 2 and 3 the squared deviations add up to
        // 2, giving an SD of 1 with n - 1 = 2 and about 0.816 with n = 3.
        QCOMPARE(header->text(), QStringLiteral("SD (n - 1)"));
        QVERIFY(header->toolTip().contains(QStringLiteral("population SD (divisor n)")));
    }

    // A row left out and a condition typed over reach the comparison.
    void edited_rows_change_the_comparison() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        QTableWidget* t = w->table();
        t->item(row_of(t, QStringLiteral("drug/d0.xlsx")),
                static_cast<int>(studyview::column::include))
            ->setCheckState(Qt::Unchecked);
        // The row is looked up again by path. Renaming c1 splits control in two, so with d0 left
        // out there remain control with c0, control 2 with c1 and drug with d1: 3 conditions and 3
        // workbooks.
        t->item(row_of(t, QStringLiteral("control/c1.xlsx")),
                static_cast<int>(studyview::column::condition))
            ->setText(QStringLiteral("control 2"));
        QCoreApplication::processEvents();
        test::capture_fd out(1);
        figure::figure_window* f = w->open_compare();
        const std::string text = out.text();
        QVERIFY(f);
        QVERIFY2(text.find("COMPARE: D 3 conditions 3 workbooks") != std::string::npos,
                 text.c_str());
        f->close();
    }

    void legends_name_the_lines_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("names");
        // Two entries for the pooled curves and a single one that stands for the thin lines of all
        // the workbooks. The lists are compared in order, so the sequence of the entries counts
        // too.
        QTest::newRow("ecdf") << "ecdf"
                              << QStringList{"control, pooled pixels", "drug, pooled pixels",
                                             "one workbook (thin, in its condition's colour)"};
        QTest::newRow("law") << "law" << QStringList{"tau per binning", "weighted fit"};
    }

    // The legend names each condition's curve and the kinds of line, not an empty box.
    void legends_name_the_lines() {
        QFETCH(QString, which);
        QFETCH(QStringList, names);
        load_folder(which == "law" ? laws : root);
        studyview::study_window* w = study();
        QVERIFY(w);
        test::capture_fd out(1);
        figure::figure_window* f = nullptr;
        if (which == "law") {
            const auto opened = w->open_laws();
            // open_laws gives a list of windows. One image at three binnings makes one law, so
            // there is one window, and the size has to be checked before the first is taken.
            QCOMPARE(opened.size(), std::size_t{1});
            f = opened[0];
        } else {
            f = w->open_ecdf();
        }
        QVERIFY(f);
        QCOMPARE(legend_names(f->canvas()), names);
        f->close();
    }

    // Square cells whatever the window's shape, the one scale and B - A's centred on 0 each
    // named, titles with one pair of parentheses and counts in full.
    void maps_draw_square_cells() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        QTableWidget* t = w->table();
        for (const QString& path :
             {QStringLiteral("control/c0.xlsx"), QStringLiteral("control/c1.xlsx")}) {
            // Select without Clear adds the second workbook to the first, and Rows widens the
            // index in column 0 to the whole row. The two selected workbooks become A and B of the
            // maps.
            t->selectionModel()->select(t->model()->index(row_of(t, path), 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        figure::figure_window* f = w->open_maps();
        QVERIFY(f);
        // Much wider than high, so cells drawn to fill the window would come out stretched.
        f->resize(1100, 500);
        QVERIFY(QTest::qWaitForWindowExposed(f));
        QCustomPlot* plot = f->canvas();
        // A replot lays out the axis rectangles, and the ranges that make cells square depend on
        // the size of those rectangles. A few rounds let the two settle before they are measured.
        for (int i = 0; i < 3; ++i) {
            plot->replot();
            QCoreApplication::processEvents();
        }
        QCOMPARE(plot->axisRectCount(), 4);  // A, B, B - A, B / A
        for (QCPAxisRect* rect : plot->axisRects()) {
            // Axis units per screen pixel in each direction; cells are square when the two agree,
            // here to within 2 %. For example 20 units over 400 pixels and 10 units over 200 both
            // give 0.05.
            const double x = rect->axis(QCPAxis::atBottom)->range().size() / rect->width();
            const double y = rect->axis(QCPAxis::atLeft)->range().size() / rect->height();
            QVERIFY2(std::abs(x - y) <= 0.02 * std::max(x, y),
                     qPrintable(QStringLiteral("%1 against %2").arg(x).arg(y)));
        }
        const auto scales = colour_scales(plot);
        // Three scales for four maps, because A and B share the one for D and so can be compared
        // by colour.
        QCOMPARE(scales.size(), std::size_t{3});
        QStringList labels;
        for (QCPColorScale* scale : scales) labels << scale->axis()->label();
        QCOMPARE(labels, (QStringList{"D", "B - A", "B / A"}));
        const QCPRange difference = scales[1]->dataRange();
        // Centred on 0 means the two ends cancel: for a range of -5 to 5 the sum must stay below
        // 5e-9. The test for a negative lower end rules out a range that has shrunk to nothing at
        // 0.
        QVERIFY(difference.lower < 0 &&
                std::abs(difference.lower + difference.upper) < 1e-9 * difference.upper);
        f->close();

        load_folder(large);
        w = study();
        QVERIFY(w);
        // The count is written out in digits, without a separator, an exponent or a shortened
        // form.
        QCOMPARE(cell(w->table(), 0, studyview::column::pixels), QStringLiteral("10000"));
        QCOMPARE(w->findChild<QLabel*>(QStringLiteral("study_status"))->text(),
                 QStringLiteral("1 workbook, 1 condition"));
        f = w->open_maps();
        QVERIFY(f);
        QStringList texts;
        for (QCPLayoutElement* e : f->canvas()->plotLayout()->elements(true)) {
            if (auto* text = qobject_cast<QCPTextElement*>(e)) texts << text->text();
        }
        // A workbook lying directly in the loaded folder has no subfolder to name its condition
        // and gets "(top)". That already has parentheses, so the title must not add a second pair.
        QVERIFY2(texts.contains(QStringLiteral("big.xlsx (top)")), qPrintable(texts.join('|')));
        f->close();
    }

    // Export Data of each figure gives the figure's own numbers first: the ECDF its points, the
    // diffusion law its refit with the errors, the maps a matrix or an image per map.
    void figures_export_what_they_draw() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        const auto write = [&](figure::figure_window* f, const fs::path& file) {
            // The filter is that of the first format, the figure's own data. The stored function
            // refers to this call's local variables, so it has to be set again before each export,
            // as calling write does.
            f->choose_data_file = [&](QWidget*, const QString&) {
                return figure::save_choice{q(file), f->data_formats()[0].filter};
            };
            f->export_data();
        };
        figure::figure_window* ecdf = w->open_ecdf();
        write(ecdf, tmp.path() / "ecdf.csv");
        QCOMPARE(first_line(tmp.path() / "ecdf.csv"),
                 std::string("curve,condition,workbook,D,fraction\r"));
        ecdf->close();

        figure::figure_window* maps = w->open_maps();
        // The format asked for is the same both times; the file's extension decides between a
        // matrix and an image.
        for (const char* ext : {".csv", ".tif"}) {
            write(maps, tmp.path() / (std::string("maps") + ext));
            for (const char* name : {"control_c0", "control_c1", "drug_d0", "drug_d1"}) {
                // The chosen name is a stem to which condition and workbook are added: maps.csv
                // becomes maps_control_c0.csv and so on, one file for each map.
                const fs::path file = tmp.path() / ("maps_" + std::string(name) + ext);
                QVERIFY2(fs::is_regular_file(file), file.c_str());
                if (std::string(ext) == ".csv") QVERIFY(first_line(file).starts_with("y \\ x,"));
            }
            // Nothing is written under the chosen name itself.
            QVERIFY(!fs::exists(tmp.path() / (std::string("maps") + ext)));
        }
        maps->close();

        load_folder(laws);
        w = study();
        QVERIFY(w);
        test::capture_fd out(1);
        const auto opened = w->open_laws();
        QCOMPARE(opened.size(), std::size_t{1});
        write(opened[0], tmp.path() / "law.csv");
        QVERIFY2(first_line(tmp.path() / "law.csv")
                     .ends_with("tau0 [s],tau0 SE [s],slope [s/um2],slope SE [s/um2]\r"),
                 first_line(tmp.path() / "law.csv").c_str());
        std::ifstream in(tmp.path() / "law.csv");
        std::string line;
        std::getline(in, line);
        // The first getline skips the heading and this one reads the law's row. Two commas side by
        // side would mean an empty field, such as an error of the fit that could not be given.
        std::getline(in, line);
        QVERIFY2(line.find(",,") == std::string::npos, line.c_str());
        opened[0]->close();
    }

    // Tab leaves the table for the buttons; every button has an Alt key of its own; a screen
    // reader hears each list by its role, each field by its label and each Use box by its
    // workbook with its state.
    void keyboard_and_screen_readers() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        w->activateWindow();
        // Qt reports a focus widget only for the active window, so the checks on Tab would see
        // null without this wait.
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->table()->setFocus();
        // By default a table view uses Tab to step from cell to cell, which would keep a keyboard
        // user inside the table.
        QTest::keyClick(w->table(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("compare_btn"));

        QSet<QString> keys;
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            // The portable form reads the same on each platform and suits the comparison with
            // "Alt+"; the tooltip is checked against the native form, the one a user sees.
            const QString key = b->shortcut().toString(QKeySequence::PortableText);
            // The key is looked up before it is inserted, so a second button with the same
            // shortcut fails here.
            QVERIFY2(key.startsWith(QStringLiteral("Alt+")) && !keys.contains(key),
                     qPrintable(b->text() + " " + key));
            keys.insert(key);
            QVERIFY(b->toolTip().contains(b->shortcut().toString(QKeySequence::NativeText)));
            QCOMPARE(b->accessibleName(), b->text());
            QVERIFY(b->focusPolicy() & Qt::TabFocus);
        }
        // Fixes the number of buttons. It also catches a search that found none, with which the
        // loop above would pass unnoticed.
        QCOMPARE(keys.size(), 8);
        // A label's buddy is the field it speaks for, so the set holds the fields that have a
        // label of their own.
        QSet<QWidget*> labelled;
        for (QLabel* l : w->findChildren<QLabel*>()) {
            if (l->buddy()) labelled.insert(l->buddy());
        }
        for (const char* field : {"study_parameter_box", "study_rule_box", "study_rule_text",
                                  "study_rule_part", "study_fit_text"}) {
            QVERIFY2(labelled.contains(w->findChild<QWidget*>(QString::fromLatin1(field))), field);
        }
        // Alt+E presses ECDF.
        const auto ecdf_open = [] {
            // The key press returns no window, so the figure is looked for by name among the
            // visible top-level windows; the result is null while there is none. It is checked to
            // be null before the key is pressed, so that the window found afterwards is known to
            // come from the key.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == QStringLiteral("ecdf_window") && top->isVisible())
                    return top;
            }
            return static_cast<QWidget*>(nullptr);
        };
        QVERIFY(!ecdf_open());
        {
            test::capture_fd out(1);
            QTest::keyClick(w, Qt::Key_E, Qt::AltModifier);
            // Repeats the check while events are processed, as the shortcut need not have opened
            // the window by the time keyClick returns. It stays inside the capture so the figure's
            // trace is caught too.
            QTRY_VERIFY(ecdf_open());
        }
        ecdf_open()->close();

        // Despite its name, role holds the accessible name expected of the list; the role proper
        // is compared with ComboBox below.
        for (const auto& [box, role] :
             {std::pair{w->parameter_box(), QStringLiteral("Parameter")},
              std::pair{w->findChild<QComboBox*>(QStringLiteral("study_rule_box")),
                        QStringLiteral("Condition rule")}}) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
            QVERIFY(a);
            QCOMPARE(a->role(), QAccessible::ComboBox);
            QCOMPARE(a->text(QAccessible::Name), role);
            QCOMPARE(a->text(QAccessible::Value), box->currentText());
        }
        QAccessibleTableInterface* table =
            QAccessible::queryAccessibleInterface(w->table())->tableInterface();
        QVERIFY(table);
        const int r = row_of(w->table(), QStringLiteral("drug/d0.xlsx"));
        // One box is unticked so that both states occur and a box that always reports itself as
        // ticked is found out.
        w->table()
            ->item(r, static_cast<int>(studyview::column::include))
            ->setCheckState(Qt::Unchecked);
        QCoreApplication::processEvents();
        for (int row = 0; row < w->table()->rowCount(); ++row) {
            QAccessibleInterface* use =
                table->cellAt(row, static_cast<int>(studyview::column::include));
            const QString path = cell(w->table(), row, studyview::column::path);
            // The name carries the workbook's path; with "Use" alone the boxes of the column would
            // sound the same.
            QCOMPARE(use->text(QAccessible::Name), QStringLiteral("Use ") + path);
            QVERIFY(use->state().checkable);
            QCOMPARE(bool(use->state().checked), path != QStringLiteral("drug/d0.xlsx"));
        }
    }

    // Fit all reads the study's workbooks again, fits each one's curves and summarises the fit's
    // own parameter of the one chosen; a text that names no fit is refused on the status line
    // with nothing read, and Cancel keeps the workbooks fitted to the end.
    void fit_all_summarises_each_workbooks_refit() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        auto* fit_btn = w->findChild<QPushButton*>(QStringLiteral("study_fit_btn"));
        QVERIFY(fit_btn);
        QCOMPARE(fit_btn->accessibleName(), QStringLiteral("Fit all"));
        QCOMPARE(w->fit_text()->accessibleName(), QStringLiteral("Fit options"));

        // A text that is refused. The message has to quote it back, and the parameter must still
        // be D, which shows that the study was not replaced.
        w->fit_text()->setText(QStringLiteral("components=4"));
        {
            test::capture_fd err(2);
            QTest::mouseClick(fit_btn, Qt::LeftButton);
        }
        QVERIFY2(state.ui.command_status->text().startsWith(QStringLiteral("Fit all failed: ")) &&
                     state.ui.command_status->text().contains(QStringLiteral("components=4")),
                 qPrintable(state.ui.command_status->text()));
        QCOMPARE(w->parameter(), QStringLiteral("D"));

        w->fit_text()->setText(QStringLiteral("fix G=0"));
        std::string out;
        {
            test::capture_fd capture(1);
            QTest::mouseClick(fit_btn, Qt::LeftButton);
            out = capture.text();
        }
        QVERIFY2(out.find("STUDY FIT: 6 workbooks") != std::string::npos, out.c_str());
        // The choice moves to the fit's own parameter. parameter() gives the name without the
        // unit, while the list shows it with the unit.
        QCOMPARE(w->parameter(), QStringLiteral("Fit 1: D"));
        QVERIFY(w->parameter_box()->findText(QStringLiteral("Fit 1: D [um2/s]")) >= 0);
        QCOMPARE(w->table()->rowCount(), 6);
        // A workbook's median is that of its own fit.
        const int r = row_of(w->table(), QStringLiteral("control/c0.xlsx"));
        // Repeats the fit outside the window, from the whole workbook and the same text, to have a
        // median that does not come from the table.
        model::parts whole;
        whole.whole = true;
        const auto m = model::load_export(root / "control" / "c0.xlsx", whole);
        const batch::export_fit direct = batch::fit_export(*m, batch::parse_fit_text("fix G=0"));
        std::vector<double> d;
        // A pixel counts if its fit is valid and the workbook itself holds it valid. The fit
        // numbers its pixels from 0, and labels().pixels[i] turns that number into the workbook's
        // own pixel.
        for (std::size_t i = 0; i < direct.set.pixels; ++i)
            if (direct.set.valid(i) && m->valid().contains(m->labels().pixels[i]))
                d.push_back(direct.set.value_at(fit::param::D, i));
        std::sort(d.begin(), d.end());
        // For an odd number the middle value, for an even one the mean of the middle two: 11
        // values give d[5], 12 give the mean of d[5] and d[6].
        const double median =
            d.size() % 2 ? d[d.size() / 2] : 0.5 * (d[d.size() / 2 - 1] + d[d.size() / 2]);
        // Reads the number behind the row instead of the cell's rounded text. item_of_row is
        // needed because sorting can part the row from the item's place in items(). QCOMPARE on
        // doubles allows a tiny relative difference.
        const double shown = w->items()[w->item_of_row(r)].row.summary.median;
        QCOMPARE(shown, median);
        QVERIFY(boxes.empty());

        // Cancel while the workbooks are fitted.
        studyview::study_read() = [](const batch::study_files& found,
                                     const batch::study_options& o) {
            // The same slowed reader as in cancel_keeps_the_rows_read, put in place only now so
            // that the complete fit above ran at full speed.
            batch::study_options slow = o;
            slow.threads = 1;
            slow.keep_going = [go_on = o.keep_going] {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                return go_on();
            };
            return batch::study_rows(found, slow);
        };
        press_cancel_once_shown();
        {
            test::capture_fd capture(1);
            QTest::mouseClick(fit_btn, Qt::LeftButton);
        }
        // The table held 6 rows from the complete fit, so fewer rows show that the partial result
        // has replaced it.
        QVERIFY(w->table()->rowCount() < 6);
        QVERIFY(w->windowTitle().endsWith(QStringLiteral(" (partial)")));
    }

    // The study reads the workbooks the main window lists, as Load Folder found them: a file
    // written into the folder since is not in it until the folder is loaded again.
    void the_study_reads_the_listed_workbooks() {
        load_folder(root);
        const fs::path late = root / "control" / "late.xlsx";
        // Written after load_folder, so the main window's list does not contain it.
        fixture::write_export(late, fixture::small_export_options());
        studyview::study_window* w = study();
        QVERIFY(w);
        QCOMPARE(w->table()->rowCount(), 6);
        QCOMPARE(row_of(w->table(), QStringLiteral("control/late.xlsx")), -1);
        // Deletes the first window, so that the one returned next is certain to come from the
        // second press.
        close_study();
        load_folder(root);
        w = study();
        // Removed before the checks, because a failed check returns at once and the seventh
        // workbook would then upset the later tests that count six.
        fs::remove(late);
        QVERIFY(w);
        QCOMPARE(w->table()->rowCount(), 7);
        QVERIFY(row_of(w->table(), QStringLiteral("control/late.xlsx")) >= 0);
    }

    // The window's buttons are commands: a failure shows in the main window's status line, named
    // by the button, and asks nothing.
    void a_failed_button_reaches_the_status_line() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        // The parent folder does not exist, so the file cannot be created and the export has to
        // fail.
        const fs::path file = tmp.path() / "no such folder" / "study.csv";
        w->choose_data_file = [&](QWidget*, const QString&) {
            return figure::save_choice{q(file), QString()};
        };
        // The failure goes to two places under two names: the status line uses the button's text,
        // standard error the command's name, study_export. The capture must still be in scope when
        // it is read at the end.
        test::capture_fd err(2);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("study_export_btn")),
                          Qt::LeftButton);
        QVERIFY(boxes.empty());
        QVERIFY(!fs::exists(file));
        QVERIFY(state.ui.command_status->isVisibleTo(main.get()));
        QVERIFY2(state.ui.command_status->text().startsWith(QStringLiteral("Export Data failed: ")),
                 qPrintable(state.ui.command_status->text()));
        QVERIFY(err.text().find("Command study_export failed") != std::string::npos);
    }

    // The Study window's own Export Data writes its table.
    void export_the_table() {
        load_folder(root);
        studyview::study_window* w = study();
        QVERIFY(w);
        const fs::path file = tmp.path() / "study.csv";
        w->choose_data_file = [&](QWidget*, const QString&) {
            return figure::save_choice{q(file), QString()};
        };
        w->export_data();
        std::ifstream in(file);
        std::string heading;
        std::getline(in, heading);
        QVERIFY2(heading.starts_with("workbook,condition,included,pixels"), heading.c_str());
        int lines = 0;
        // The heading has been read already, so this counts the data rows: six, the damaged
        // workbooks included.
        for (std::string line; std::getline(in, line);) ++lines;
        QCOMPARE(lines, 6);
    }
};

QTEST_MAIN(study_window_test)
#include "study_window_test.moc"
