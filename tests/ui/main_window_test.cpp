/*
 * Builds the Velmora main window with app::build_main_window and checks its layout, texts,
 * accessibility data and the commands its controls start. One window and one app_state are made in
 * initTestCase and shared by many tests, which run in the order they are declared, so a test that
 * alters shared controls puts back what later ones rely on. Tests that load a workbook or need
 * untouched flags build a state and window of their own. Dialogs are replaced by recorders before
 * a control is pressed, so no test waits on a modal box, and error reports are read by capturing
 * file descriptor 2. A function ending in _data fills the table whose rows Qt Test feeds, one run
 * per row, to the function of the same name.
 */
#include "app/ui/main_window.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QtTest>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "maps/grid.h"
#include "model/ui/loaded_model.h"
#include "model/ui/select_file.h"
#include "shell/ui/app_state.h"
#include "shell/ui/command.h"
#include "shell/ui/controls.h"
#include "support/capture_output.h"
#include "support/memory_workbook.h"
#include "support/message_boxes.h"
#include "support/ui/main_window_fixture.h"
#include "workbook/ui/guards.h"

using namespace velmora;

namespace {

// Records the message boxes instead of showing them.
struct box_log {
    // Entries stand in the order the calls came, so one comparison of the whole list checks both
    // which boxes appeared and that no others did.
    QStringList boxes;  // "kind|title|text"
    // The hooks keep a pointer to this object, so the log must stay where it is for as long as the
    // state may still ask something.
    void install(shell::app_state& state) {
        test::record_boxes(state, [this](const test::box& b) {
            boxes << QStringLiteral("%1|%2|%3").arg(b.kind, b.title, b.text);
        });
        // Both choosers answer as if the user had cancelled: an empty path here and no colour
        // below.
        state.ask.choose_folder = [this](QWidget*) {
            boxes << "folder chooser";
            return QString();
        };
        state.ask.choose_color = [this](QWidget*, const QString&) -> std::optional<QColor> {
            boxes << "colour chooser";
            return std::nullopt;
        };
    }
};

// Goes through Qt's accessibility interface rather than the accessibleName property, because that
// property stays empty when a name is derived from a control's text or from its label. A widget
// without an interface gives a marker text, so a comparison with an empty name cannot pass by
// accident.
QString accessible_name(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Check boxes are covered by the first cast, since they are abstract buttons too. Lists go through
// shell::shown_text because the text they show need not be one of their entries. Any other kind of
// widget gives an empty string.
QString shown(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return shell::shown_text(c);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return QString();
}

}  // namespace

// Qt Test finds the private slots through the meta-object system and calls them all on one
// instance, which is why the members carry over from test to test.
class main_window_test : public QObject {
    Q_OBJECT

    shell::app_state state;
    // Holds the boxes of the shared window over all tests; one that compares it clears it first.
    box_log log;
    // Declared last and so destroyed first, while the state its controls work on and the log
    // behind the state's hooks still exist.
    std::unique_ptr<QWidget> window;

    // Gives null when the window has some other layout. window_frame checks for that; the tests
    // after it use the result unchecked.
    QGridLayout* grid() const { return qobject_cast<QGridLayout*>(window->layout()); }

private slots:
    void initTestCase() {
        // The recorders go in before the window is built, so no real dialog can open from here on.
        // If a check in this function fails, Qt Test runs none of the test functions.
        log.install(state);
        window = app::build_main_window(state);
        window->show();
        // Later tests read widths and positions, and these are settled only once the window is on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void window_frame() {
        QCOMPARE(window->windowTitle(), QStringLiteral("Velmora"));
        QCOMPARE(window->size(), QSize(520, 300));
        QVERIFY(grid());
        // Columns 0 to 9 take equal shares of any spare width. The status bar is expected to span
        // the same ten columns.
        for (int c = 0; c <= 9; ++c) QCOMPARE(grid()->columnStretch(c), 1);
        QCOMPARE(state.ui.window, window.get());
    }

    // Every control: its place, its text at start, and what a screen reader hears.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("span");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<QString>("description");
        // Values are streamed in the order of the addColumn calls above, which puts the span ahead
        // of the texts although it is the last parameter here. The defaults suit most controls:
        // lists pass a description, and only lag_limit_var passes a span, being two columns wide.
        auto row = [](const char* name, int r, int c, const char* text, const char* accessible,
                      const char* description = "", int span = 1) {
            QTest::newRow(name) << name << r << c << span << text << accessible << description;
        };
        row("load_folder_btn", 0, 0, "Load Folder", "Load Folder");
        row("select_file_btn", 1, 0, "Select File", "Select File");
        // The file and view lists start with neither entries nor text, so their names are empty
        // too and only the description tells a screen reader which list it has reached.
        row("file_box", 2, 0, "", "", "file list");
        row("sheet_box", 3, 0, "", "", "view list");
        row("mode_box", 4, 0, "Single", "Single", "mode list");
        row("settings_btn", 5, 0, "Settings", "Settings");
        row("norm_method_btn", 6, 0, "Norm: Mean", "Norm: Mean");
        row("plot_btn", 0, 1, "Plot", "Plot");
        row("plot_prop_btn", 1, 1, "Plot Prop.", "Plot Prop.");
        row("plot_on_top_var", 2, 1, "Plot on top", "Plot on top");
        row("clear_btn", 3, 1, "Clear", "Clear");
        row("normalize_var_global", 4, 1, "Normalize", "Normalize");
        row("grid_btn", 5, 1, "Grid", "Grid");
        row("grid_3d_btn", 6, 1, "3D Grid", "3D Grid");
        row("x1_label", 0, 2, "X1", "X1");
        // A blank field has no text to be named by, so it is expected to carry the words of the
        // label in the cell above it.
        row("x_entry", 1, 2, "", "X1");
        row("y1_label", 0, 3, "Y1", "Y1");
        row("y_entry", 1, 3, "", "Y1");
        row("x2_label", 2, 2, "X2", "X2");
        row("x2_entry", 3, 2, "", "X2");
        row("y2_label", 2, 3, "Y2", "Y2");
        row("y2_entry", 3, 3, "", "Y2");
        row("norm_points_label", 4, 2, "N Points", "N Points");
        row("norm_points_entry", 4, 3, "3", "N Points");
        row("anorm_points_entry", 5, 3, "3", "Tail points");
        row("grid_metric_box", 5, 2, "Grid Values", "Grid Values", "metric list");
        row("cmap_box", 6, 2, "afmhot", "afmhot", "colour-map list");
        row("lag_limit_var", 7, 2, "tau from / to (s)", "tau from / to (s)", "", 2);
        row("lag_from_entry", 8, 2, "", "tau from");
        row("lag_to_entry", 8, 3, "", "tau to");
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, span);
        QFETCH(QString, text);
        QFETCH(QString, accessible);
        QFETCH(QString, description);

        // Looks the control up by its object name, so renaming a widget in the window needs the
        // same change in the table.
        auto* w = window->findChild<QWidget*>(name);
        QVERIFY(w);
        // Qt leaves these values alone when the widget is not in the grid and indexOf gives -1.
        // Starting from -1 and 0, which no placed widget has, makes the comparisons fail then
        // instead of matching row 0 or column 0.
        int r = -1, c = -1, rs = 0, cs = 0;
        grid()->getItemPosition(grid()->indexOf(w), &r, &c, &rs, &cs);
        QCOMPARE(r, row);
        QCOMPARE(c, column);
        QCOMPARE(rs, 1);
        QCOMPARE(cs, span);
        QCOMPARE(shown(w), text);
        if (qobject_cast<QComboBox*>(w)) {
            // On Linux the accessible interface of a list reports its current entry, so the
            // shown text is carried by the accessible name itself.
            QCOMPARE(w->accessibleName(), accessible);
        } else {
            QCOMPARE(accessible_name(w), accessible);
        }
        QCOMPARE(w->accessibleDescription(), description);
    }

    void state_ui_names_the_controls() {
        const shell::main_controls& ui = state.ui;
        // Pairs each pointer in the state with the object name it should lead to, so that two
        // pointers assigned the wrong way round are noticed even though both are set.
        const std::vector<std::pair<QWidget*, const char*>> fields{
            {ui.load_folder_btn, "load_folder_btn"},
            {ui.select_file_btn, "select_file_btn"},
            {ui.file_box, "file_box"},
            {ui.sheet_box, "sheet_box"},
            {ui.mode_box, "mode_box"},
            {ui.settings_btn, "settings_btn"},
            {ui.norm_method_btn, "norm_method_btn"},
            {ui.plot_btn, "plot_btn"},
            {ui.plot_prop_btn, "plot_prop_btn"},
            {ui.plot_on_top_var, "plot_on_top_var"},
            {ui.clear_btn, "clear_btn"},
            {ui.normalize_var_global, "normalize_var_global"},
            {ui.grid_btn, "grid_btn"},
            {ui.grid_3d_btn, "grid_3d_btn"},
            {ui.x_entry, "x_entry"},
            {ui.y_entry, "y_entry"},
            {ui.x2_entry, "x2_entry"},
            {ui.y2_entry, "y2_entry"},
            {ui.norm_points_entry, "norm_points_entry"},
            {ui.anorm_points_entry, "anorm_points_entry"},
            {ui.grid_metric_box, "grid_metric_box"},
            {ui.cmap_box, "cmap_box"},
            {ui.lag_limit_var, "lag_limit_var"},
            {ui.lag_from_entry, "lag_from_entry"},
            {ui.lag_to_entry, "lag_to_entry"},
            {ui.file_status, "file_status"},
            {ui.grid_status, "grid_status"},
        };
        for (const auto& [widget, name] : fields) {
            QVERIFY2(widget, name);
            QCOMPARE(widget->objectName(), QString(name));
            // Also rules out a widget that was created and named but never placed in this window.
            QCOMPARE(widget->window(), window.get());
        }
    }

    void lists_and_marks_at_start() {
        using velmora::test::entries;
        QCOMPARE(entries(state.ui.mode_box),
                 (QStringList{"Single", "Range", "All", "All (Summary)"}));
        QCOMPARE(entries(state.ui.cmap_box), (QStringList{"afmhot", "viridis", "plasma", "inferno",
                                                          "magma", "jet", "coolwarm", "turbo"}));
        QStringList columns;
        // Runs from 2 to 15, which makes fourteen entries. The text shown at start, "Grid Values",
        // is none of them, and the check below holds it to that: it is a caption and not a pick.
        for (int n = 2; n <= 15; ++n) columns << QStringLiteral("Column %1").arg(n);
        QCOMPARE(entries(state.ui.grid_metric_box), columns);
        QVERIFY(!columns.contains(shell::shown_text(state.ui.grid_metric_box)));
        QCOMPARE(state.ui.file_box->count(), 0);
        QCOMPARE(state.ui.sheet_box->count(), 0);
        // The lists can only be picked from; a user cannot type a file or sheet name into them.
        for (QComboBox* box : window->findChildren<QComboBox*>()) QVERIFY(!box->isEditable());

        QVERIFY(state.ui.plot_on_top_var->isChecked());
        QVERIFY(!state.ui.normalize_var_global->isChecked());
        QVERIFY(!state.ui.lag_limit_var->isChecked());
    }

    void sizes_in_characters() {
        // Serves as the unit for the bounds below, so they scale with whatever font the machine
        // has.
        const int zero = app::char_width(window.get(), 1);
        QVERIFY(zero > 0);
        // A control n characters wide fits n characters and leaves room for little more than its
        // frame (and a list for its arrow).
        auto check = [zero](QWidget* w, int chars, int slack = 5) {
            // With a character of 8 px, a button of 10 characters passes from 80 px up to (10 + 5)
            // * 8 = 120 px. The lists are checked with a slack of 9 and so may reach 152 px.
            const int width = w->width();
            QVERIFY2(width >= chars * zero && width <= (chars + slack) * zero,
                     qPrintable(QStringLiteral("%1: %2 px for %3 characters of %4 px")
                                    .arg(w->objectName())
                                    .arg(width)
                                    .arg(chars)
                                    .arg(zero)));
        };
        for (QPushButton* b : window->findChildren<QPushButton*>()) check(b, 10);
        for (const char* e : {"x_entry", "y_entry", "x2_entry", "y2_entry", "norm_points_entry",
                              "anorm_points_entry"})
            check(window->findChild<QWidget*>(e), 5);
        check(state.ui.lag_from_entry, 8);
        check(state.ui.lag_to_entry, 8);
        for (QComboBox* box : window->findChildren<QComboBox*>()) check(box, 10, 9);
        check(window->findChild<QWidget*>("x1_label"), 21);
    }

    void status_bar() {
        auto* bar = window->findChild<QFrame*>("status_bar");
        QVERIFY(bar);
        QCOMPARE(bar->frameShadow(), QFrame::Sunken);
        QCOMPARE(bar->lineWidth(), 1);
        // The same start values as in controls, so a bar that is not in the grid fails the column
        // check.
        int r = -1, c = -1, rs = 0, cs = 0;
        grid()->getItemPosition(grid()->indexOf(bar), &r, &c, &rs, &cs);
        QCOMPARE(c, 0);
        QCOMPARE(cs, 10);
        // Looks at widgets placed directly in the grid; those inside the bar or inside another
        // container have no grid index of their own and are skipped. The sum of row and row span
        // is the first row below a widget, so one in row 8 with span 1 gives 9 and the bar may
        // start at row 9 or later.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (w == bar || bar->isAncestorOf(w) || grid()->indexOf(w) < 0) continue;
            int wr = -1, wc = -1, wrs = 0, wcs = 0;
            grid()->getItemPosition(grid()->indexOf(w), &wr, &wc, &wrs, &wcs);
            QVERIFY2(wr + wrs <= r, qPrintable(w->objectName()));
        }
        // Stretched across the window, its two labels side by side sharing the width.
        QVERIFY(bar->width() > window->width() * 9 / 10);
        auto* row = qobject_cast<QHBoxLayout*>(bar->layout());
        QVERIFY(row);
        const struct {
            QLabel* label;
            const char* text;
            const char* description;
        } labels[] = {{state.ui.file_status, "File: None", "file status"},
                      {state.ui.grid_status, "Grid: N/A", "grid status"}};
        for (const auto& l : labels) {
            QCOMPARE(l.label->parentWidget(), bar);
            QCOMPARE(l.label->text(), QString(l.text));
            QCOMPARE(accessible_name(l.label), QString(l.text));
            QCOMPARE(l.label->accessibleDescription(), QString(l.description));
            QCOMPARE(row->stretch(row->indexOf(l.label)), 1);
            // Tested as a bit because the alignment value usually holds a vertical flag as well.
            QVERIFY(l.label->alignment() & Qt::AlignLeft);
        }
        QVERIFY(state.ui.file_status->x() < state.ui.grid_status->x());
    }

    // File names come from the disk: neither a long one nor one that looks like markup may change
    // the window, and a new text is what screen readers hear.
    void status_texts_are_plain_and_do_not_widen_the_window() {
        QLabel* file = state.ui.file_status;
        const QString before = file->text();
        const int width = window->width();
        // The 300 letters would need far more than the window's 520 px, the tags would vanish if
        // the label took the text as rich text, and the line break must survive as well.
        const QString odd = QStringLiteral("File: <b>%1</b>.xlsx\n").arg(QString(300, 'w'));
        file->setText(odd);
        // Gives the layout its chance to react to the new text; without this the width would be
        // compared before the window could have grown.
        QCoreApplication::processEvents();
        QCOMPARE(window->width(), width);
        // The present width alone does not settle it, since the layout could still demand more at
        // the next resize. The minimum hint shows that it does not.
        QVERIFY(window->minimumSizeHint().width() <= 520);
        QCOMPARE(file->textFormat(), Qt::PlainText);
        QCOMPARE(accessible_name(file), odd);
        state.ui.grid_status->setText("Grid: mean 1\nstd 2\nmin 0\nmax 3");
        QCOMPARE(accessible_name(state.ui.grid_status),
                 QStringLiteral("Grid: mean 1\nstd 2\nmin 0\nmax 3"));
        // The window is shared, so both labels go back to the texts they had at start.
        file->setText(before);
        state.ui.grid_status->setText("Grid: N/A");
    }

    // Every number of the statistics is shown whole at the window's size, however many digits it
    // has: the label gets at least the room its text needs, the window growing when it must.
    void grid_statistics_are_never_cut_data() {
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("sd");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The rows vary what makes a number long: a minus sign, an exponent of two or three
        // digits, and values that are not finite. Each row gives mean, standard deviation, minimum
        // and maximum in the order of the columns.
        QTest::newRow("picometres") << -1.234e-12 << 4.041e-13 << -9.876e-12 << 1.0e-12;
        QTest::newRow("five") << 5.0 << 0.0 << 5.0 << 5.0;
        QTest::newRow("NaN") << nan << nan << nan << nan;
        QTest::newRow("infinite") << inf << nan << -inf << inf;
        QTest::newRow("three-digit exponents")
            << -1.234e-123 << 9.999e-300 << -8.765e-300 << -1.5e-300;
    }
    void grid_statistics_are_never_cut() {
        QFETCH(double, mean);
        QFETCH(double, sd);
        QFETCH(double, min);
        QFETCH(double, max);
        // Each row gets a fresh window. One that had already grown for a longer text would have
        // room to spare and could hide a cut in the next row.
        shell::app_state s;
        auto w = app::build_main_window(s);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The file label shares the status bar with the statistics, so a long name tests that the
        // statistics get their room despite the neighbour.
        s.ui.file_status->setText("File: a rather long name of a workbook file.xlsx\n");
        s.ui.grid_status->setText(
            QString::fromStdString(maps::grid_status_text(maps::grid_stats{mean, sd, min, max})));
        s.ui.filter_status->setText("Filter: 16384 of 16384 pixels pass");
        // A label's new size reaches the window through layout requests posted one by one.
        const auto fits = [](const QLabel* label) {
            return label->width() >= label->sizeHint().width() &&
                   label->height() >= label->sizeHint().height();
        };
        // Keeps the event loop running and repeats the check until both labels have their room or
        // the wait times out; a single check could come before the last layout request is handled.
        QTRY_VERIFY(fits(s.ui.grid_status) && fits(s.ui.filter_status));
        for (QLabel* label : {s.ui.grid_status, s.ui.filter_status}) {
            const QSize needed = label->sizeHint();
            QVERIFY2(label->width() >= needed.width() && label->height() >= needed.height(),
                     qPrintable(QStringLiteral("%1: %2 x %3 for %4 x %5 needed")
                                    .arg(label->objectName())
                                    .arg(label->width())
                                    .arg(label->height())
                                    .arg(needed.width())
                                    .arg(needed.height())));
            // Inside what shows it: its frame, and the window.
            QVERIFY(label->parentWidget()->rect().contains(label->geometry()));
            // geometry() is relative to the label's parent, so the position has to be mapped to
            // the window first. Both containments are needed, because a frame can hold its label
            // completely and still reach past the window's edge.
            const QRect in_window(label->mapTo(w.get(), QPoint(0, 0)), label->size());
            QVERIFY(w->rect().contains(in_window));
        }
    }

    // Text in a lag-limit field that does not read as a number is left out of Plot; the field
    // says so in its colour and tooltip, and says nothing once the text reads again.
    void lag_limits_that_are_not_numbers_are_marked_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("marked");
        // Numbers are read with a decimal point and may have blanks around them. An empty or blank
        // field counts as nothing typed and not as a mistake, so the last two rows expect no mark.
        QTest::newRow("decimal comma") << "0,01" << true;
        QTest::newRow("a word") << "abc" << true;
        QTest::newRow("decimal point") << "0.01" << false;
        QTest::newRow("exponent with blanks") << " 1e-5 " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("only blanks") << "   " << false;
    }
    void lag_limits_that_are_not_numbers_are_marked() {
        QFETCH(QString, text);
        QFETCH(bool, marked);
        // The window's own Base colour is the reference for an unmarked field, so the test does
        // not depend on which colour is used for the mark.
        const QColor plain = window->palette().color(QPalette::Base);
        for (QLineEdit* entry : {state.ui.lag_from_entry, state.ui.lag_to_entry}) {
            // From a marked field and from a plain one alike.
            for (const char* before : {"x", "1"}) {
                // The text "x" leaves the field marked and "1" leaves it plain, so each row checks
                // that the mark is set or removed and not merely left over from the text before.
                entry->setText(before);
                entry->setText(text);
                QCOMPARE(entry->toolTip().contains("not used"), marked);
                QCOMPARE(entry->palette().color(QPalette::Base) != plain, marked);
                QCOMPARE(entry->accessibleDescription().isEmpty(), !marked);
            }
            // Clearing removes the mark as well, and leaves the shared fields empty for the tests
            // that follow.
            entry->clear();
            QCOMPARE(entry->palette().color(QPalette::Base), plain);
        }
    }

    // On a desktop that writes a decimal comma, a limit typed with one says what to type.
    void a_decimal_comma_limit_says_to_use_a_point() {
        // A default-constructed QLocale takes the current default, which makes this the copy to
        // put back.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        state.ui.lag_from_entry->setText("0,01");
        const QString comma_tip = state.ui.lag_from_entry->toolTip();
        // A semicolon is no decimal comma in any reading, so this text must get the general
        // message without the proposal to write 0.01.
        state.ui.lag_from_entry->setText("0;01");
        const QString other_tip = state.ui.lag_from_entry->toolTip();
        // The default locale holds for the whole process. Both tooltips are collected first and
        // compared only after it is restored, because a failing check returns at once and would
        // leave the German locale to the remaining tests.
        QLocale::setDefault(before);
        state.ui.lag_from_entry->clear();
        QCOMPARE(comma_tip,
                 QString("Not a number, so this limit is not used: write it with a point, 0.01."));
        QVERIFY2(other_tip.contains("not used") && !other_tip.contains("0.01."),
                 qPrintable(other_tip));
    }

    // The second metric list is named on screen by a label beside it, which a screen reader
    // takes as its buddy.
    void the_second_metric_list_has_a_label() {
        auto* label = window->findChild<QLabel*>("scatter_metric_label");
        QVERIFY(label);
        QCOMPARE(label->text(), QString("Second"));
        QCOMPARE(label->buddy(), static_cast<QWidget*>(state.ui.scatter_metric_box));
        QVERIFY(label->isVisible());
        // With a common parent the two geometries below use the same coordinates and can be
        // compared directly.
        QCOMPARE(label->parentWidget(), state.ui.scatter_metric_box->parentWidget());
        // Beside the list, on its left.
        const QRect l = label->geometry(), b = state.ui.scatter_metric_box->geometry();
        QVERIFY(l.right() < b.left() && b.left() - l.right() < 20);
        // The vertical ranges overlap, which puts label and list on one line even if their heights
        // differ.
        QVERIFY(l.top() < b.bottom() && b.top() < l.bottom());
    }

    // A long entry is cut in its middle: names that differ only at their end, or only at their
    // start, look different in the closed list.
    void lists_elide_long_entries_in_the_middle() {
        // Sixty letters are far more than the closed list has room for at about ten characters
        // wide, so the painter has to cut the name.
        const QString middle(60, QLatin1Char('m'));
        // Shows one entry and renders the closed list to an image. The list's text is the full
        // name however it is painted, so only the pixels tell whether two names can be told apart.
        const auto drawn = [&](const QString& entry) {
            shell::set_entries(state.ui.file_box, {entry});
            shell::set_shown_text(state.ui.file_box, entry);
            return state.ui.file_box->grab().toImage();
        };
        // Draws a text while the list has no entries, so whatever appears cannot come from a
        // current entry.
        const auto drawn_placeholder = [&](const QString& text) {
            shell::set_shown_text(state.ui.file_box, text);
            return state.ui.file_box->grab().toImage();
        };
        // The first two names differ only in b2 against b3 just before the extension, which a cut
        // at the end would drop. The third differs from the first only in its opening word, which
        // a cut at the start would drop.
        const QImage end_a = drawn("cell_" + middle + "_b2.xlsx");
        const QImage end_b = drawn("cell_" + middle + "_b3.xlsx");
        const QImage start_b = drawn("dish_" + middle + "_b2.xlsx");
        // A shown text that is no entry is drawn as well, as the metric list's "Grid Values".
        shell::set_entries(state.ui.file_box, {});
        const QImage none = drawn_placeholder(QString());
        const QImage placeholder = drawn_placeholder("Grid Values");
        // The list belongs to the shared window and load_folder_button_asks_for_a_folder expects
        // it empty, so it is reset before the checks, any of which may end the test early.
        state.ui.file_box->clear();
        state.ui.file_box->setPlaceholderText(QString());
        QVERIFY(end_a != end_b);
        QVERIFY(end_a != start_b);
        QVERIFY(none != placeholder);
        auto* view = state.ui.file_box->view();
        // The opened list has a view with an elide mode of its own, separate from how the closed
        // list is painted.
        QCOMPARE(view->textElideMode(), Qt::ElideMiddle);
    }

    // A command that fails says so in the window, naming the command by its control and the cause
    // by the file's name, until the next command; standard error keeps the full report.
    void failures_show_in_the_window_until_the_next_command() {
        shell::app_state s;
        box_log shown_boxes;
        shown_boxes.install(s);
        auto w = app::build_main_window(s);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // A settings sheet is enough to get past the guards, so Grid starts and then fails on the
        // sheet of fit parameters that this workbook lacks. The folder in the path lets the test
        // tell the short message, which shows run.xlsx alone, from the full report.
        s.model = test::make_model({test::settings_sheet()}, "/data/day 1/run.xlsx");
        QLabel* line = s.ui.command_status;
        QVERIFY(line);
        QCOMPARE(line->objectName(), QString("command_status"));
        QCOMPARE(line->accessibleDescription(), QString("command status"));
        QVERIFY(line->isHidden());
        {
            // The block ends this capture of standard error before another one of the same
            // descriptor starts further down.
            test::capture_fd err(2);
            s.ui.grid_btn->click();
            QVERIFY(QString::fromStdString(err.text()).contains("Command open_grid failed"));
        }
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), QString("Grid failed: run.xlsx: sheet \"CF - Fit Parameters\": the "
                                       "workbook has no such sheet"));
        QVERIFY(line->toolTip().contains("Command open_grid failed"));
        QVERIFY(line->toolTip().contains("/data/day 1/run.xlsx"));
        const QRect in_window(line->mapTo(w.get(), QPoint(0, 0)), line->size());
        QVERIFY(w->rect().contains(in_window));

        // Clear needs no figure to succeed, and its success is what hides and empties the line.
        s.ui.clear_btn->click();  // a command that succeeds
        QVERIFY(line->isHidden());
        QVERIFY(line->text().isEmpty());

        // Memory that runs out ends the command with its own words.
        test::capture_fd err(2);
        // Calls run_command directly with a body that throws, which avoids having to exhaust
        // memory. The command name open_histogram must come out as its control's word, Histogram.
        shell::run_command(s, "open_histogram", [] { throw std::bad_alloc(); });
        QVERIFY2(line->text().startsWith("Histogram failed: out of memory"),
                 qPrintable(line->text()));
        QVERIFY2(QString::fromStdString(err.text()).contains("out of memory"), err.text().c_str());
        // A command that is no control's is named as it is.
        shell::run_command(s, "demo", [] { throw std::runtime_error("boom"); });
        QCOMPARE(line->text(), QString("demo failed: boom"));

        // A cause longer than the window is wide wraps onto further lines, all of them shown.
        const std::string cause(60, 'w');
        shell::run_command(s, "demo", [&] {
            throw std::runtime_error(cause + " " + cause + " " + cause + " 12345");
        });
        // heightForWidth is the height the wrapped text needs at the label's present width. It is
        // polled because the layout gives the label its new height only after the text has
        // changed.
        QTRY_VERIFY(line->height() >= line->heightForWidth(line->width()));
        // Makes sure the check above had something to test: a text of one or two lines would not
        // exceed twice the font's height.
        QVERIFY(line->heightForWidth(line->width()) > 2 * line->fontMetrics().height());
        QVERIFY(w->rect().contains(QRect(line->mapTo(w.get(), QPoint(0, 0)), line->size())));
    }

    // A list shows text of its own, which need not be one of its entries and survives a change of
    // entries; commands read it through shown_text.
    void shown_text_of_lists() {
        QComboBox box;
        shell::set_entries(&box, {"a", "b"});
        // Filling the list picks nothing. A plain QComboBox would make its first entry current
        // when entries are added, and here that would pass for a choice.
        QCOMPARE(shell::shown_text(&box), QString());
        shell::set_shown_text(&box, "b");
        QCOMPARE(box.currentIndex(), 1);
        QCOMPARE(box.accessibleName(), QStringLiteral("b"));
        shell::set_entries(&box, {"x", "b", "y"});
        QCOMPARE(shell::shown_text(&box), QStringLiteral("b"));
        QCOMPARE(box.currentText(), QStringLiteral("b"));
        // The shown text b is no longer among the entries, so no index is current, yet the text
        // stays until something replaces it.
        shell::set_entries(&box, {"x", "y"});
        QCOMPARE(shell::shown_text(&box), QStringLiteral("b"));
        QCOMPARE(box.currentIndex(), -1);
        shell::set_shown_text(&box, "B");  // no entry matches in another case
        QCOMPARE(box.currentIndex(), -1);
        QCOMPARE(shell::shown_text(&box), QStringLiteral("B"));
        shell::set_shown_text(&box, "y");
        QCOMPARE(shell::shown_text(&box), QStringLiteral("y"));
        // A pick by the user is what the list then shows, also to screen readers.
        box.setCurrentIndex(0);
        QCOMPARE(shell::shown_text(&box), QStringLiteral("x"));
        QComboBox* mode = state.ui.mode_box;
        // Index 2 in Single, Range, All, All (Summary) is All. The list is the shared one, so it
        // is set back to Single afterwards.
        mode->setCurrentIndex(2);
        QCOMPARE(mode->accessibleName(), QStringLiteral("All"));
        mode->setCurrentIndex(0);
        QCOMPARE(mode->accessibleName(), QStringLiteral("Single"));
    }

    // The rows fix the accepted form: blanks of any kind at the ends, at most one sign directly
    // before the digits, and ASCII digits only. Numbers too large for 64 bits are held at the
    // nearest limit instead of being refused. In rows that are not valid the value is a filler and
    // is not compared.
    void safe_int_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("blanks on both sides") << " 7 " << true << 7LL;
        QTest::newRow("tab and newline around") << "\t12\n" << true << 12LL;
        QTest::newRow("negative") << "-2" << true << -2LL;
        QTest::newRow("plus sign") << "+5" << true << 5LL;
        QTest::newRow("zero") << "0" << true << 0LL;
        QTest::newRow("leading zeros") << "007" << true << 7LL;
        QTest::newRow("largest 64-bit") << "9223372036854775807" << true << 9223372036854775807LL;
        QTest::newRow("decimal point") << "3.0" << false << 0LL;
        QTest::newRow("trailing letter") << "7a" << false << 0LL;
        QTest::newRow("empty") << "" << false << 0LL;
        QTest::newRow("only blanks") << "   " << false << 0LL;
        QTest::newRow("lone sign") << "-" << false << 0LL;
        QTest::newRow("two signs") << "+-3" << false << 0LL;
        QTest::newRow("blank after sign") << "- 3" << false << 0LL;
        QTest::newRow("inner blank") << "1 2" << false << 0LL;
        QTest::newRow("hexadecimal") << "0x10" << false << 0LL;
        QTest::newRow("exponent") << "1e3" << false << 0LL;
        QTest::newRow("beyond 64 bits saturates")
            << "99999999999999999999" << true << 9223372036854775807LL;
        // The smallest 64-bit value is written as a subtraction because its digits without the
        // sign do not fit a long long, and C++ reads the minus as an operator on that literal.
        QTest::newRow("negative beyond 64 bits saturates")
            << "-99999999999999999999" << true << (-9223372036854775807LL - 1);
        // Unicode counts this character as a digit, so a check based on Unicode classes would let
        // it through.
        QTest::newRow("full-width digit") << QString::fromUtf8("\xef\xbc\x97") << false << 0LL;
    }
    void safe_int() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qlonglong, value);
        QLineEdit entry(text);
        const auto got = workbook::safe_int(&entry);
        QCOMPARE(got.has_value(), valid);
        // Without a value, reading *got would be undefined behaviour, so only the rows marked
        // valid go that far.
        if (valid) QCOMPARE(static_cast<qlonglong>(*got), value);
    }

    void guards_data() {
        QTest::addColumn<int>("workbook");  // 0 none, 1 no sheets, 2 wrong kind, 3 right kind
        QTest::addColumn<bool>("file_ok");
        QTest::addColumn<bool>("settings_ok");
        QTest::addColumn<QStringList>("boxes");
        // The same box is expected twice: once from require_file and once from
        // require_settings_sheet, since guards() calls both when there is no workbook.
        QTest::newRow("no workbook")
            << 0 << false << false
            << QStringList{"warning|Missing file|Load an Excel file to continue.",
                           "warning|Missing file|Load an Excel file to continue."};
        // require_file refuses a workbook without sheets, so the settings check is not run and one
        // box is all that appears.
        QTest::newRow("workbook without sheets")
            << 1 << false << false << QStringList{"error|Error|Excel file has no sheets."};
        QTest::newRow("workbook of the wrong kind")
            << 2 << true << false << QStringList{"error|Error|Wrong file"};
        QTest::newRow("workbook with settings") << 3 << true << true << QStringList{};
    }
    void guards() {
        QFETCH(int, workbook);
        QFETCH(bool, file_ok);
        QFETCH(bool, settings_ok);
        QFETCH(QStringList, boxes);
        shell::app_state s;
        box_log boxes_shown;
        boxes_shown.install(s);
        // The value 0 matches none of these lines and leaves the state without a model.
        if (workbook == 1) s.model = test::make_model({});
        if (workbook == 2) s.model = test::make_model({{"CF", {{"(0, 0)", 1.0}}}});
        if (workbook == 3) s.model = test::make_model({test::settings_sheet()});
        QCOMPARE(model::require_file(s), file_ok);
        // The settings check runs only where require_file let the command on, as commands do;
        // without a workbook it must not mistake the missing workbook for a wrong one.
        const bool settings = (file_ok || workbook == 0) ? model::require_settings_sheet(s) : false;
        QCOMPARE(settings, settings_ok);
        QCOMPARE(boxes_shown.boxes, boxes);
    }

    void run_command_reports_and_survives_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("workbook error names file, sheet and cell")
            << 0
            << QStringList{"Command demo failed", "file: run.xlsx", "sheet: CF", "cell: B7",
                           "cannot parse"};
        QTest::newRow("ordinary exception") << 1 << QStringList{"Command demo failed", "boom"};
        QTest::newRow("nested cause") << 2 << QStringList{"outer step", "caused by: inner cause"};
        QTest::newRow("not an exception class")
            << 3 << QStringList{"Command demo failed", "unknown type"};
    }
    void run_command_reports_and_survives() {
        QFETCH(int, kind);
        QFETCH(QStringList, expected);
        state.plot_title_global.clear();
        test::capture_fd err(2);
        shell::run_command(state, "demo", [&] {
            state.plot_title_global = "changed before the error";
            switch (kind) {
                case 0:
                    // The expected pieces show where each argument ends up: the file, the message,
                    // the sheet and the cell.
                    throw workbook::workbook_error("run.xlsx", "cannot parse", "CF", "B7");
                case 1:
                    throw std::runtime_error("boom");
                case 2:
                    try {
                        throw std::runtime_error("inner cause");
                    } catch (...) {
                        // Called inside the handler, where the inner exception is the current one
                        // and can be attached to the new one. Outside it there would be no cause
                        // for the report to follow.
                        std::throw_with_nested(std::runtime_error("outer step"));
                    }
                default:
                    // An int has no what() to quote and is not caught as std::exception, so the
                    // report can only speak of an unknown type.
                    throw 42;
            }
        });
        const QString text = QString::fromStdString(err.text());
        for (const QString& piece : expected) QVERIFY2(text.contains(piece), qPrintable(text));
        // Describes the state and not the exception: the shared state has no model, so even the
        // first row, whose error names run.xlsx, must say none.
        QVERIFY(text.contains("loaded workbook: none"));
        // What the command did before the error stays done.
        QCOMPARE(state.plot_title_global, QStringLiteral("changed before the error"));
        state.plot_title_global.clear();
    }

    void run_command_is_quiet_on_success() {
        test::capture_fd err(2);
        bool ran = false;
        shell::run_command(state, "demo", [&] { ran = true; });
        QVERIFY(ran);
        QCOMPARE(err.text(), std::string());
    }

    // Every pick in the colour-map list, also of the entry already shown, runs the reaction that
    // the heatmaps install; an error in it ends only that run.
    void colour_map_picks_run_the_installed_reaction() {
        QComboBox* box = state.ui.cmap_box;
        // Emitted by hand to stand for a pick. QComboBox sends activated even when the entry shown
        // is picked again, whereas currentIndexChanged stays silent then.
        emit box->activated(0);  // nothing installed yet: nothing happens
        int runs = 0;
        // Counts before it throws, so the third run still shows in the count although it ends in
        // an error.
        state.cmap_reaction = [&] {
            ++runs;
            if (runs == 3) throw std::runtime_error("reaction failed");
        };
        box->setFocus();
        // A real key press moves the list from afmhot to viridis, the next entry, and must run the
        // reaction just as a pick with the mouse would.
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(shell::shown_text(box), QStringLiteral("viridis"));
        QCOMPARE(runs, 1);
        emit box->activated(box->currentIndex());
        QCOMPARE(runs, 2);
        {
            test::capture_fd err(2);
            // An exception must not pass out of a slot into Qt's event handling, so the failure
            // has to end in the report on standard error.
            emit box->activated(box->currentIndex());
            QVERIFY(QString::fromStdString(err.text()).contains("reaction failed"));
        }
        QCOMPARE(runs, 3);
        // The reaction refers to the local counter, which is gone once this test returns, so it
        // must be taken out of the shared state. The colour map goes back to its starting entry
        // too.
        state.cmap_reaction = nullptr;
        shell::set_shown_text(box, "afmhot");
    }

    // Before any workbook each command stops at its own guard, so the box a press brings up
    // shows which command the control runs.
    void controls_before_any_workbook_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("normalize");
        QTest::addColumn<QString>("method");
        const QString missing =
            QStringLiteral("warning|Missing file|Load an Excel file to continue.");
        QTest::newRow("Plot") << "plot_btn" << QStringList{missing} << false << "Mean";
        QTest::newRow("Settings") << "settings_btn" << QStringList{missing} << false << "Mean";
        QTest::newRow("Grid") << "grid_btn" << QStringList{missing} << false << "Mean";
        QTest::newRow("3D Grid") << "grid_3d_btn" << QStringList{missing} << false << "Mean";
        QTest::newRow("Plot Prop. without a figure")
            << "plot_prop_btn" << QStringList{"information|No plot|Create a plot first."} << false
            << "Mean";
        QTest::newRow("Select File with an empty list")
            << "select_file_btn" << QStringList{"error|Error|Invalid file selected"} << false
            << "Mean";
        QTest::newRow("Clear without a figure") << "clear_btn" << QStringList{} << false << "Mean";
        QTest::newRow("Norm button switches the method only")
            << "norm_method_btn" << QStringList{} << false << "G(0)";
        QTest::newRow("Normalize flips the flag before Plot's guard")
            << "normalize_var_global" << QStringList{missing} << true << "Mean";
    }
    void controls_before_any_workbook() {
        QFETCH(QString, name);
        QFETCH(QStringList, boxes);
        QFETCH(bool, normalize);
        QFETCH(QString, method);
        shell::app_state s;
        box_log shown_boxes;
        shown_boxes.install(s);
        auto w = app::build_main_window(s);
        w->show();
        // The flag as it stood when each box came up.
        QList<bool> flag_at_box;
        // Replaces the recorder that install put in, so it has to come after that call. It writes
        // the same form of entry and also notes the flag, which shows whether the mode had changed
        // before or after the box came up.
        s.ask.warning = [&](QWidget*, const QString& title, const QString& text) {
            shown_boxes.boxes << QStringLiteral("warning|%1|%2").arg(title, text);
            flag_at_box << s.normalize_mode;
        };

        auto* control = w->findChild<QAbstractButton*>(name);
        QVERIFY(control);
        test::capture_fd err(2);
        control->click();

        QCOMPARE(shown_boxes.boxes, boxes);
        // For Normalize the flag must already be true when Plot's warning appears. Rows without a
        // warning have nothing to compare here, and the checks below cover their flag.
        for (bool flag : flag_at_box) QCOMPARE(flag, normalize);
        QCOMPARE(s.normalize_mode, normalize);
        QCOMPARE(s.ui.normalize_var_global->isChecked(), normalize);
        QCOMPARE(s.norm_method, method);
        QCOMPARE(s.ui.norm_method_btn->text(), QStringLiteral("Norm: ") + method);
        QVERIFY(!s.current_fig);
        QVERIFY(!s.model);
        // A guard that stops a command is a normal end and not a failure, so nothing may reach
        // standard error.
        QCOMPARE(err.text(), std::string());
    }

    // With a workbook that holds only the settings sheet the commands part ways: a window, a
    // quiet end or the failing command's name in the error report tells which one ran.
    void controls_reach_their_commands_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("failed");  // the command named in the error report
        QTest::addColumn<QString>("window");  // title of a window that the press opened
        QTest::newRow("Plot without a view ends quietly") << "plot_btn"
                                                          << ""
                                                          << "";
        QTest::newRow("Settings opens its table") << "settings_btn"
                                                  << ""
                                                  << "Experimental Settings";
        QTest::newRow("Grid needs the fit parameters") << "grid_btn"
                                                       << "open_grid"
                                                       << "";
        QTest::newRow("3D Grid needs the fit parameters") << "grid_3d_btn"
                                                          << "open_grid_3d"
                                                          << "";
    }
    void controls_reach_their_commands() {
        QFETCH(QString, name);
        QFETCH(QString, failed);
        QFETCH(QString, window);
        shell::app_state s;
        box_log shown_boxes;
        shown_boxes.install(s);
        auto w = app::build_main_window(s);
        w->show();
        // The model goes straight into the state after the window is built, which leaves the file
        // and view lists without a choice. That is why Plot is expected to find no view and stop.
        s.model = test::make_model({test::settings_sheet()});

        auto* control = w->findChild<QAbstractButton*>(name);
        QVERIFY(control);
        test::capture_fd err(2);
        control->click();

        // An empty log means that no guard stopped the command, so whatever follows comes from the
        // command itself.
        QVERIFY(shown_boxes.boxes.isEmpty());
        const QString report = QString::fromStdString(err.text());
        if (failed.isEmpty()) {
            QCOMPARE(report, QString());
        } else {
            QVERIFY2(report.contains(QStringLiteral("Command %1 failed").arg(failed)),
                     qPrintable(report));
        }
        QStringList opened;
        // findChildren reaches every descendant, including ordinary controls; isWindow keeps those
        // that are windows in their own right. The main window is not its own descendant and needs
        // no exclusion.
        for (QWidget* child : w->findChildren<QWidget*>())
            if (child->isWindow() && child->isVisible()) opened << child->windowTitle();
        QCOMPARE(opened, window.isEmpty() ? QStringList{} : QStringList{window});
        QVERIFY(!s.current_fig);
    }

    void load_folder_button_asks_for_a_folder() {
        // The log is shared and may still hold boxes from earlier tests.
        log.boxes.clear();
        QTest::mouseClick(state.ui.load_folder_btn, Qt::LeftButton);
        QCOMPARE(log.boxes, QStringList{"folder chooser"});
        // Cancelled: the lists keep what they had.
        QCOMPARE(state.ui.file_box->count(), 0);
    }

    void alt_keys_reach_buttons_and_leave_their_texts() {
        QSet<QString> keys;
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            // The portable form reads Alt+L on each platform and suits the comparison. The tooltip
            // is meant for the user, so it is checked against the platform's own form.
            const QString key = b->shortcut().toString(QKeySequence::PortableText);
            QVERIFY2(key.startsWith("Alt+"), qPrintable(b->objectName() + ": " + key));
            QVERIFY2(!keys.contains(key), qPrintable(key + " twice"));
            keys << key;
            // An ampersand in the text would create a shortcut too, but would then be part of the
            // text that the controls test compares.
            QVERIFY(!b->text().contains('&'));
            QVERIFY(b->toolTip().contains(b->shortcut().toString(QKeySequence::NativeText)));
        }
        // Seventeen for the controls of the first nine rows (Save xlsx, Stack, Fit, Study and
        // More among them), three for Histogram, Scatter and Filter.
        QCOMPARE(keys.size(), 20);

        // Qt delivers a window's shortcuts only while that window is active, so the key presses
        // below would be lost without waiting for it.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        log.boxes.clear();
        QTest::keyClick(window.get(), Qt::Key_L, Qt::AltModifier);
        QTRY_COMPARE(log.boxes, QStringList{"folder chooser"});
        // Compared with its own opposite, so the test does not depend on the box being checked
        // beforehand, and restored at the end.
        const bool on_top = state.ui.plot_on_top_var->isChecked();
        QTest::keyClick(window.get(), Qt::Key_T, Qt::AltModifier);
        QTRY_COMPARE(state.ui.plot_on_top_var->isChecked(), !on_top);
        state.ui.plot_on_top_var->setChecked(on_top);
    }

    void closing_the_window_closes_its_own_windows() {
        shell::app_state s;
        auto w = app::build_main_window(s);
        w->show();
        // A parent together with Qt::Window gives a separate window that still belongs to the main
        // one, which also deletes it in the end.
        auto* table = new QWidget(w.get(), Qt::Window);
        table->show();
        // Has no parent, so closing the main window must leave it open.
        QWidget figure;  // figure windows are not the main window's
        figure.show();
        QVERIFY(table->isVisible());
        w->close();
        QVERIFY(!table->isVisible());
        QVERIFY(figure.isVisible());
    }
};

// Supplies a main function that creates the QApplication, which has to exist before any widget,
// and then runs the tests. The .moc file is included after the class because a Q_OBJECT class
// defined in a source file needs its meta-object code compiled in that same source.
QTEST_MAIN(main_window_test)
#include "main_window_test.moc"
