// The Settings button's window: the sheet shown cell by cell in a read-only table.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <QtTest>
#include <memory>

#include "dialogs/ui/commands.h"
#include "shell/ui/app_state.h"
#include "support/memory_workbook.h"
#include "support/message_boxes.h"

using velmora::test::mem_row;
namespace mc = velmora::test::mc;

// Lets QTest::addColumn and QFETCH carry the rows inside a QVariant. It has to stand at global
// scope and before the first use of the type, so it names the type in full.
Q_DECLARE_METATYPE(std::vector<velmora::test::mem_row>)

namespace {

// Program state with a stand-in main window and message boxes that only record what they say.
struct fixture {
    velmora::shell::app_state state;
    // Declared after state, so it is destroyed first: the settings windows are its children and go
    // while the state still exists.
    std::unique_ptr<QWidget> main = std::make_unique<QWidget>();
    std::vector<velmora::test::box> boxes;

    fixture() {
        // A plain pointer, with main staying the owner. Once a test resets main, nothing may open
        // a window through this state.
        state.ui.window = main.get();
        velmora::test::record_boxes(state, boxes);
    }

    // Replaces the model, so the state gives up its share in the one loaded before.
    // window_outlives_the_workbook_it_shows counts on this to let go of the first workbook.
    void load(const std::vector<velmora::test::mem_sheet>& sheets) {
        state.model = velmora::test::make_model(sheets);
    }
    // The sheet name has a small s in "settings". The guard test loads "Experimental Settings"
    // instead and expects that not to be found.
    void load_settings(const std::vector<mem_row>& rows) {
        load({{"Experimental settings", rows}});
    }

    QList<QWidget*> windows() const {
        return main->findChildren<QWidget*>(QStringLiteral("experimental_settings"),
                                            Qt::FindDirectChildrenOnly);
    }
    // Presses once and returns the table of the new window. The result is null if the number of
    // windows did not grow by exactly one, or if the new window holds no table. Taking the last
    // entry works because Qt appends a new child to its parent's list.
    QTableView* open_one() {
        const qsizetype before = windows().size();
        velmora::dialogs::show_experimental_settings(state);
        const QList<QWidget*> now = windows();
        if (now.size() != before + 1) return nullptr;
        return now.back()->findChild<QTableView*>();
    }
};

// Reads the display text of the whole model, row by row. An invalid QVariant turns into an empty
// string, so a cell without data and a cell with empty text look the same here.
QList<QStringList> shown(const QAbstractItemModel& model) {
    QList<QStringList> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model.columnCount(); ++c)
            row << model.data(model.index(r, c)).toString();
        rows << row;
    }
    return rows;
}

}  // namespace

class settings_test : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row. The column names must match the names given to QFETCH there.
    void shows_every_cell_in_its_place_data() {
        QTest::addColumn<std::vector<mem_row>>("rows");
        QTest::addColumn<QList<QStringList>>("expected");

        QTest::newRow("A1:B3 filled: two columns, three rows")
            << std::vector<mem_row>{{"a", "b"}, {"c", "d"}, {"e", "f"}}
            << QList<QStringList>{{"a", "b"}, {"c", "d"}, {"e", "f"}};
        // The width comes from the furthest cell of the whole sheet: the first row has no cells,
        // the second reaches column C, so both rows show three columns.
        QTest::newRow("only C2 filled: three columns, two rows, one field set")
            << std::vector<mem_row>{{}, {{}, {}, "x"}}
            << QList<QStringList>{{"", "", ""}, {"", "", "x"}};
        QTest::newRow("empty middle cell keeps later cells in their columns")
            << std::vector<mem_row>{{"a", {}, "c", "d"}} << QList<QStringList>{{"a", "", "c", "d"}};
        // The styled cell in C2 has no text but still counts towards the size, so A1 alone in text
        // gives a table of two rows by three columns.
        QTest::newRow("formatting alone widens the table")
            << std::vector<mem_row>{{"a"}, {{}, {}, mc::styled()}}
            << QList<QStringList>{{"a", "", ""}, {"", "", ""}};
        // One formula is given without its equals sign and one with it; both must show exactly
        // one.
        QTest::newRow("formula shown as its text, not a value")
            << std::vector<mem_row>{{mc::formula("SUM(A2:A3)"), mc::formula("=B1*2")}}
            << QList<QStringList>{{"=SUM(A2:A3)", "=B1*2"}};
        // Dates are day serials: 45352 is 2024-03-01, and the extra .5 is half a day, shown as
        // 12:00:00. A whole serial shows no time, and 24.0 shows no decimals.
        QTest::newRow("numbers, truth values, dates and errors as a reader writes them")
            << std::vector<mem_row>{{0.001, 24.0, -1.5e-12},
                                    {mc::boolean(true), mc::boolean(false), mc::error("#N/A")},
                                    {mc::date(45352), mc::date(45352.5), {}}}
            << QList<QStringList>{{"0.001", "24", "-1.5e-12"},
                                  {"TRUE", "FALSE", "#N/A"},
                                  {"2024-03-01", "2024-03-01 12:00:00", ""}};
        // Blanks are not trimmed, and a cell holding empty text still takes up a column, hence two
        // columns.
        QTest::newRow("text of blanks is kept as it is")
            << std::vector<mem_row>{{mc::text("  "), mc::text("")}}
            << QList<QStringList>{{"  ", ""}};
    }
    void shows_every_cell_in_its_place() {
        QFETCH(std::vector<mem_row>, rows);
        QFETCH(QList<QStringList>, expected);
        fixture f;
        f.load_settings(rows);

        QTableView* view = f.open_one();
        // QVERIFY leaves the test on failure, so the null that open_one may return is not
        // dereferenced below.
        QVERIFY(view);
        QCOMPARE(shown(*view->model()), expected);
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            // Headings count from zero, so column A reads "Col 0". Each column is 100 pixels wide
            // whatever its text.
            QCOMPARE(view->model()->headerData(c, Qt::Horizontal).toString(),
                     QStringLiteral("Col %1").arg(c));
            QCOMPARE(view->columnWidth(c), 100);
        }
    }

    void window_is_read_only_table_over_main_window() {
        fixture f;
        f.load({velmora::test::settings_sheet()});
        QTableView* view = f.open_one();
        QVERIFY(view);
        QWidget* window = view->window();

        QCOMPARE(window->windowTitle(), QStringLiteral("Experimental Settings"));
        QVERIFY(window->isVisible());
        // A widget with a parent is normally embedded in it. This one must be a window of its own
        // and still belong to the main window, which also governs its lifetime.
        QVERIFY(window->isWindow());
        QCOMPARE(window->parentWidget(), f.main.get());
        QVERIFY(f.boxes.empty());

        QVERIFY(view->horizontalHeader()->isVisible());
        QVERIFY(!view->verticalHeader()->isVisible());
        // Editing is barred twice: the view starts no editor, and the model itself neither flags
        // the cell as editable nor accepts setData. The text read afterwards shows that the
        // refused write changed nothing.
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        const QModelIndex cell = view->model()->index(1, 1);
        QVERIFY(!(view->model()->flags(cell) & Qt::ItemIsEditable));
        QVERIFY(!view->model()->setData(cell, QStringLiteral("changed")));
        QCOMPARE(view->model()->data(cell).toString(), QStringLiteral("1 x 1"));

        // A short sheet fits whole, so it needs no scroll bars.
        QCoreApplication::processEvents();
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        QVERIFY(!view->verticalScrollBar()->isVisible());

        // The table fills the window and grows with it.
        QCOMPARE(view->geometry(), window->rect());
        window->resize(window->width() + 150, window->height() + 120);
        QCoreApplication::processEvents();
        // geometry() is in the parent's coordinates, so equality with the window's rect means the
        // table starts at (0, 0) and leaves no margin.
        QCOMPARE(view->geometry(), window->rect());
    }

    void long_sheet_stays_within_the_screen_and_scrolls() {
        fixture f;
        std::vector<mem_row> rows(2000, mem_row{"name", "value"});
        rows.back() = {"last", "row"};
        f.load_settings(rows);
        QTableView* view = f.open_one();
        QVERIFY(view);
        QWidget* window = view->window();
        QCoreApplication::processEvents();

        const QRect screen = window->screen()->availableGeometry();
        QVERIFY(window->height() <= screen.height());
        QVERIFY(view->verticalScrollBar()->isVisible());
        view->scrollToBottom();
        QCOMPARE(view->model()->rowCount(), 2000);
        // rowAt gives -1 where there is no row. Row 1999 at the lowest pixel of the viewport
        // therefore means that the last of the 2000 rows can be scrolled fully into reach.
        QCOMPARE(view->rowAt(view->viewport()->height() - 1), 1999);
    }

    void empty_sheet_opens_an_empty_window() {
        fixture f;
        f.load_settings({});
        // Called directly, as open_one returns null for a window without a table and could not
        // tell that from no window at all.
        velmora::dialogs::show_experimental_settings(f.state);

        const QList<QWidget*> windows = f.windows();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows[0]->windowTitle(), QStringLiteral("Experimental Settings"));
        QVERIFY(windows[0]->isVisible());
        QVERIFY(!windows[0]->findChild<QTableView*>());
        QVERIFY(f.boxes.empty());
    }

    void every_press_opens_a_further_window() {
        fixture f;
        f.load({velmora::test::settings_sheet()});
        QTableView* first = f.open_one();
        QTableView* second = f.open_one();
        QVERIFY(first && second && first->window() != second->window());
        QVERIFY(first->window()->isVisible() && second->window()->isVisible());

        // Closing one leaves the other, and the closed one is freed.
        QPointer<QWidget> closed = first->window();
        closed->close();
        // deleteLater only posts an event, and with no event loop running it would stay queued.
        // Sending it here frees the closed window before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(closed.isNull());
        QCOMPARE(f.windows().size(), 1);
    }

    void windows_go_with_the_main_window() {
        fixture f;
        f.load({velmora::test::settings_sheet()});
        QTableView* view = f.open_one();
        QVERIFY(view);
        QPointer<QWidget> window = view->window();
        // Deleting the parent deletes its child windows at once, with no event needed. The view
        // pointer dangles from here on, so the check goes through the QPointer.
        f.main.reset();
        QVERIFY(window.isNull());
    }

    void window_outlives_the_workbook_it_shows() {
        fixture f;
        f.load_settings({{"kept", 1.0}});
        QTableView* view = f.open_one();
        QVERIFY(view);
        // A weak pointer watches the workbook without keeping it alive. Its expiry after the
        // second load proves that the open window holds no share in it, yet the table can still
        // show its text.
        std::weak_ptr<const velmora::workbook::workbook> old = f.state.model->source();
        f.load_settings({{"other"}});
        QVERIFY(old.expired());
        QCOMPARE(shown(*view->model()), (QList<QStringList>{{"kept", "1"}}));
    }

    void guards_stop_before_any_window_data() { velmora::test::add_guard_rows(); }
    void guards_stop_before_any_window() {
        QFETCH(bool, with_workbook);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        fixture f;
        // Without a workbook the model stays unset. With one, neither the sheet in other capitals
        // nor "CF" may be taken for the settings sheet.
        if (with_workbook) f.load({{"Experimental Settings", {{"wrong case"}}}, {"CF", {{"x"}}}});

        velmora::dialogs::show_experimental_settings(f.state);

        QVERIFY(f.windows().isEmpty());
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QCOMPARE(f.boxes[0].kind, kind);
        QCOMPARE(f.boxes[0].title, title);
        QCOMPARE(f.boxes[0].text, text);
    }
};

// Creates the QApplication that widgets need and runs the private slots in turn. The .moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(settings_test)
#include "settings_test.moc"
