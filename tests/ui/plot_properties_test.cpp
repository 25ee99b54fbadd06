// The plot-properties editor and the colour pickers.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QtTest>
#include <memory>

#include "app/ui/main_window.h"
#include "dialogs/ui/commands.h"
#include "figure/ui/curve_layer.h"
#include "figure/ui/figure_window.h"
#include "shell/ui/app_state.h"
#include "shell/ui/controls.h"
#include "support/memory_workbook.h"
#include "support/message_boxes.h"

// QTest columns and QFETCH carry values through the meta-type system, so the optional colour has
// to be declared to it. The macro must stand at global scope, ahead of the first addColumn that
// uses the type.
Q_DECLARE_METATYPE(std::optional<QColor>)

namespace {

// One call to the colour chooser. The parent tells which window the dialog would have belonged to,
// the title which of the two colours was asked for.
struct color_request {
    QWidget* parent = nullptr;
    QString title;
};

// Program state with a stand-in main window; message boxes and the colour chooser only record
// what they are asked and give the answer the test set.
struct fixture {
    // Members are destroyed in reverse order, so the state, declared first, still exists while the
    // main window and its child widgets go.
    velmora::shell::app_state state;
    // Owns the window; the state holds a plain pointer to it. Editors, and figures from
    // give_figure, are its children and are deleted with it.
    std::unique_ptr<QWidget> main = std::make_unique<QWidget>();
    std::vector<velmora::test::box> boxes;
    std::vector<color_request> color_requests;
    // Empty stands for a cancelled chooser, which is also the answer when a test sets none.
    std::optional<QColor> color_answer;

    explicit fixture(bool real_main_window = false) {
        // With the real window the placeholder widget is dropped and the state's controls exist,
        // so Plot can be pressed. Otherwise the state just needs some window to use as a parent.
        if (real_main_window)
            main = velmora::app::build_main_window(state);
        else
            state.ui.window = main.get();
        velmora::test::record_boxes(state, boxes);
        // The lambda keeps a pointer to this fixture and reads the answer at call time. A test may
        // therefore change color_answer between clicks, but the fixture must stay where it was
        // built.
        state.ask.choose_color = [this](QWidget* parent, const QString& title) {
            color_requests.push_back({parent, title});
            return color_answer;
        };
        // A workbook holding the settings sheet is enough for the colour pickers to get past their
        // guards; colour_choice relies on this when it expects no message box.
        state.model = velmora::test::make_model({velmora::test::settings_sheet()});
    }

    // A figure as Plot leaves it, without drawing anything.
    velmora::figure::figure_window* give_figure() {
        auto* fig = new velmora::figure::figure_window(main.get());
        // current_fig has three states: unset before any plot, set to a live window, and set but
        // null once that window is deleted. Opening an editor treats the first and the last
        // differently.
        state.current_fig = fig;
        return fig;
    }

    // Editors are found by object name among the direct children of the main window. A closed
    // figure or a widget deeper in the tree does not affect the count.
    QList<QWidget*> editors() const {
        return main->findChildren<QWidget*>(QStringLiteral("plot_properties"),
                                            Qt::FindDirectChildrenOnly);
    }
    // Returns the new editor, or null unless the count grew by exactly one. New children go to the
    // end of the parent's list, so with one editor open before, the second is the last of two.
    QWidget* open_editor() {
        const qsizetype before = editors().size();
        velmora::dialogs::open_plot_properties(state);
        const QList<QWidget*> now = editors();
        return now.size() == before + 1 ? now.back() : nullptr;
    }
};

// Searches the editor's whole subtree by type and object name. The result is null when either does
// not match, and callers that chain straight on rely on the control being there.
template <typename T>
T* control(QWidget* editor, const char* name) {
    return editor->findChild<T*>(QLatin1String(name));
}

// The widget at a grid position, looking through the small layouts that pad or group controls.
QWidget* widget_at(QGridLayout* grid, int row, int column) {
    QLayoutItem* item = grid->itemAtPosition(row, column);
    if (!item) return nullptr;
    if (item->widget()) return item->widget();
    // Looks one layout deep and takes its first item, so a group of controls is represented by
    // whichever was added first. For the line width cell that has to be the slider.
    if (QLayout* inner = item->layout(); inner && inner->count() > 0)
        return inner->itemAt(0)->widget();
    return nullptr;
}

// Takes the first text element in the plot's layout. An absent title and an empty one both give an
// empty string, so tests cannot tell those two apart.
QString figure_title(QCustomPlot* canvas) {
    QCPLayoutGrid* layout = canvas->plotLayout();
    for (int i = 0; i < layout->elementCount(); ++i)
        if (auto* text = qobject_cast<QCPTextElement*>(layout->elementAt(i))) return text->text();
    return {};
}

// The real main window over a workbook with one valid pixel, its view set to draw the measured
// and the fitted curve: every Plot adds two labelled lines.
struct plotting : fixture {
    explicit plotting(bool overlay) : fixture(true) {
        namespace t = velmora::test;
        // Replaces the settings-only workbook of the base. The pixel is at 0, 0 in each sheet, and
        // each curve has four values to match the four lag times.
        state.model = t::make_model({
            t::settings_sheet(),
            t::lag_time_sheet({0, 1e-6, 1e-5, 1e-4}),
            t::curve_sheet("CF", {{0, 0, {9, 1.0, 2.0, 3.0}}}),
            t::curve_sheet("CF - Fit Functions", {{0, 0, {9, 1.1, 2.1, 3.1}}}),
            t::fit_param_sheet({{0, 0, {}, true}}),
        });
        velmora::shell::set_entries(state.ui.file_box, {QStringLiteral("memory.xlsx")});
        velmora::shell::set_shown_text(state.ui.file_box, QStringLiteral("memory.xlsx"));
        // This view name matters beyond choosing what is drawn: it becomes the figure's title
        // whenever the stored title is empty.
        velmora::shell::set_entries(state.ui.sheet_box, {QStringLiteral("CF + Fit Functions")});
        velmora::shell::set_shown_text(state.ui.sheet_box, QStringLiteral("CF + Fit Functions"));
        // These coordinates must name the pixel the sheets above describe, or Plot has no curve to
        // draw.
        state.ui.x_entry->setText(QStringLiteral("0"));
        state.ui.y_entry->setText(QStringLiteral("0"));
        // Checked, each Plot adds to the lines already in the figure, so two presses give four
        // lines. Unchecked, the second press leaves just its own two.
        state.ui.plot_on_top_var->setChecked(overlay);
    }

    // Plot's figure is a window of its own, which the main window going does not take along.
    ~plotting() {
        // This body runs before the base members are destroyed, so the state is still there to be
        // read. Both checks are needed: the optional may be unset, and the pointer in it may be
        // null after the figure was closed.
        if (state.current_fig && *state.current_fig) delete state.current_fig->data();
    }

    void press_plot() { state.ui.plot_btn->click(); }
    QCustomPlot* canvas() const {
        // Null both before the first Plot and after the figure window is gone.
        return state.current_fig && *state.current_fig ? (*state.current_fig)->canvas() : nullptr;
    }
    const std::vector<velmora::figure::curve_entry>& lines() const {
        // The function returns a reference, so the empty case needs a vector that outlives the
        // call.
        static const std::vector<velmora::figure::curve_entry> none;
        auto* layer = canvas() ? velmora::figure::curve_layer::find(canvas()) : nullptr;
        return layer ? layer->entries() : none;
    }
    // Items of a shown legend; -1 when none is shown.
    int legend_items() const {
        // Reads the canvas without a null check, so call it while a figure is open. A visible but
        // empty legend would give 0, distinct from the -1 of a hidden one.
        return canvas()->legend->visible() ? canvas()->legend->itemCount() : -1;
    }
    // Fills in the fields before the click, because Apply reads them at that moment. The width is
    // in tenths, as on the slider: 40 means 4.0. The editor must not be null.
    void apply(QWidget* editor, const QString& title, bool legend, int tenths) {
        control<QLineEdit>(editor, "title_entry")->setText(title);
        control<QCheckBox>(editor, "show_legend_check")->setChecked(legend);
        control<QSlider>(editor, "line_width_slider")->setValue(tenths);
        control<QPushButton>(editor, "apply_btn")->click();
    }
};

QStringList colours_of(const std::vector<velmora::figure::curve_entry>& lines) {
    QStringList out;
    // QColor::name gives lower-case #rrggbb, so expected colours have to be written that way.
    for (const auto& line : lines) out << line.color.name();
    return out;
}

}  // namespace

// Each test builds its own fixture, so none depends on the order of the slots. A slot ending in
// _data supplies the rows for the slot of the same name without the ending.
class plot_properties_test : public QObject {
    Q_OBJECT

private slots:
    void without_a_plot_only_a_notice() {
        fixture f;
        // Called directly, since open_editor is for cases where an editor appears. Here
        // current_fig was never set, unlike in the closed-figure test, where it is set but null
        // and the editor does open.
        velmora::dialogs::open_plot_properties(f.state);
        QVERIFY(f.editors().isEmpty());
        QCOMPARE(f.boxes.size(), std::size_t{1});
        QCOMPARE(f.boxes[0].kind, QStringLiteral("information"));
        QCOMPARE(f.boxes[0].title, QStringLiteral("No plot"));
        QCOMPARE(f.boxes[0].text, QStringLiteral("Create a plot first."));
    }

    void editor_texts_and_grid() {
        fixture f;
        f.give_figure();
        f.state.plot_title_global = QStringLiteral("Stored");
        QWidget* editor = f.open_editor();
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Plot Properties"));
        // The editor has a parent and is still a window of its own: the parent governs its
        // lifetime, not its place on screen.
        QVERIFY(editor->isWindow() && editor->isVisible());
        QCOMPARE(editor->parentWidget(), f.main.get());

        auto* grid = qobject_cast<QGridLayout*>(editor->layout());
        QVERIFY(grid);
        // Check boxes and push buttons share the QAbstractButton branch. An empty cell passes null
        // through the casts and gives an empty string.
        auto text_at = [grid](int row, int column) {
            QWidget* w = widget_at(grid, row, column);
            if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
            if (auto* entry = qobject_cast<QLineEdit*>(w)) return entry->text();
            return QString();
        };
        QCOMPARE(text_at(0, 0), QStringLiteral("Title"));
        QCOMPARE(widget_at(grid, 0, 1), control<QLineEdit>(editor, "title_entry"));
        QCOMPARE(text_at(0, 1), QStringLiteral("Stored"));
        QCOMPARE(text_at(1, 0), QStringLiteral("Show Legend"));
        QCOMPARE(widget_at(grid, 1, 0), control<QCheckBox>(editor, "show_legend_check"));
        QCOMPARE(text_at(2, 0), QStringLiteral("Line Width"));
        QCOMPARE(widget_at(grid, 2, 1), control<QSlider>(editor, "line_width_slider"));
        // Row 3 is left without items, yet the colour buttons still sit in row 4; the spacing
        // checks below depend on that gap in the numbering.
        QVERIFY(!grid->itemAtPosition(3, 0) && !grid->itemAtPosition(3, 1));
        QCOMPARE(text_at(4, 0), QStringLiteral("CF Color"));
        QCOMPARE(widget_at(grid, 4, 0), control<QPushButton>(editor, "cf_color_btn"));
        QCOMPARE(text_at(4, 1), QStringLiteral("Fit Color"));
        QCOMPARE(widget_at(grid, 4, 1), control<QPushButton>(editor, "fit_color_btn"));
        QCOMPARE(text_at(5, 0), QStringLiteral("Apply"));
        QCOMPARE(widget_at(grid, 5, 0), control<QPushButton>(editor, "apply_btn"));
        // The same layout item at both columns means that Apply spans them.
        QCOMPARE(grid->itemAtPosition(5, 0), grid->itemAtPosition(5, 1));

        // Buttons keep 5 px above and below; the empty row 3 adds nothing between the slider's
        // row and the colour buttons.
        QCoreApplication::processEvents();
        auto* slider = control<QSlider>(editor, "line_width_slider");
        auto* cf = control<QPushButton>(editor, "cf_color_btn");
        auto* apply = control<QPushButton>(editor, "apply_btn");
        const int spacing = grid->verticalSpacing();
        // The grid item here is the layout that pads the button, so its edge lies 5 px outside the
        // button's own.
        QCOMPARE(grid->itemAtPosition(4, 0)->geometry().top() + 5, cf->geometry().top());
        QCOMPARE(cf->geometry().bottom() + 5, grid->itemAtPosition(4, 0)->geometry().bottom());
        // QRect::bottom is the last row inside the rectangle, hence the extra 1. With a bottom of
        // 99 and a next top of 100 the gap is 0. The expected gap is the padding below, one grid
        // spacing and the padding above: a spacing of 6 gives 16.
        QCOMPARE(apply->geometry().top() - cf->geometry().bottom() - 1, 5 + spacing + 5);
        const int width_row_bottom = grid->itemAtPosition(2, 1)->geometry().bottom();
        QVERIFY(width_row_bottom >= slider->geometry().bottom());
        // Exactly one spacing is expected. If the empty row counted, there would be two.
        QCOMPARE(grid->itemAtPosition(4, 0)->geometry().top() - width_row_bottom - 1, spacing);
        QVERIFY(apply->width() > cf->width());
    }

    void slider_runs_from_half_to_ten_in_tenths_and_shows_its_value() {
        fixture f;
        f.give_figure();
        QWidget* editor = f.open_editor();
        QVERIFY(editor);
        auto* slider = control<QSlider>(editor, "line_width_slider");
        auto* value = control<QLabel>(editor, "line_width_value");
        QVERIFY(slider && value);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        // The slider holds whole tenths, so 15 is shown as 1.5.
        QCOMPARE(slider->value(), 15);
        QCOMPARE(value->text(), QStringLiteral("1.5"));

        slider->setValue(slider->minimum());
        QCOMPARE(value->text(), QStringLiteral("0.5"));
        // One single step is one tenth, which takes the label from 0.5 to 0.6.
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(value->text(), QStringLiteral("0.6"));
        slider->setValue(slider->maximum());
        QCOMPARE(value->text(), QStringLiteral("10.0"));
        // QAbstractSlider clamps to its range, so 1000 leaves the slider at its maximum and the
        // label at 10.0.
        slider->setValue(1000);
        QCOMPARE(value->text(), QStringLiteral("10.0"));
    }

    void every_editor_opens_checked_and_at_one_and_a_half() {
        fixture f;
        f.give_figure();
        // These stored values differ from an editor's starting ones, so the checks below would
        // fail if the legend or width were taken from the state. The title is the exception: it
        // does come from there, blanks included.
        f.state.show_legend_global = false;
        f.state.line_width_global = 4.0;
        f.state.plot_title_global = QStringLiteral("  ");
        for (int round = 0; round < 2; ++round) {
            QWidget* editor = f.open_editor();
            QVERIFY(editor);
            QVERIFY(control<QCheckBox>(editor, "show_legend_check")->isChecked());
            QCOMPARE(control<QSlider>(editor, "line_width_slider")->value(), 15);
            QCOMPARE(control<QLineEdit>(editor, "title_entry")->text(), QStringLiteral("  "));
        }
        // The first editor stays open; a second opening adds another and does not reuse it.
        QCOMPARE(f.editors().size(), 2);
    }

    void opening_puts_the_stored_title_on_the_figure() {
        fixture f;
        velmora::figure::figure_window* fig = f.give_figure();
        f.state.plot_title_global = QStringLiteral("Mine");
        // The title goes to the figure on opening, before any Apply.
        QVERIFY(f.open_editor());
        QCOMPARE(figure_title(fig->canvas()), QStringLiteral("Mine"));

        // An empty stored title is written too and removes the one put there by the first opening.
        f.state.plot_title_global.clear();
        QVERIFY(f.open_editor());
        QCOMPARE(figure_title(fig->canvas()), QString());
    }

    void closed_figure_window_still_opens_the_editor() {
        fixture f;
        QPointer<velmora::figure::figure_window> fig = f.give_figure();
        fig->show();
        fig->close();
        delete fig.data();  // as the window's own deletion on close would
        // The optional still holds a value though its pointer is null. That remembered plot is
        // what lets the editor open without the notice.
        QVERIFY(f.state.current_fig && f.state.current_fig->isNull());
        QVERIFY(f.open_editor());
        QVERIFY(f.boxes.empty());
    }

    void apply_stores_the_editors_fields_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("legend");
        QTest::addColumn<int>("tenths");
        QTest::addColumn<double>("width");
        QTest::newRow("title, legend off, width 4") << "My title" << false << 40 << 4.0;
        QTest::newRow("empty title is stored empty") << "" << true << 15 << 1.5;
        QTest::newRow("blanks are a title, kept unchanged") << "   " << true << 5 << 0.5;
        QTest::newRow("widest") << "t" << true << 100 << 10.0;
    }
    void apply_stores_the_editors_fields() {
        QFETCH(QString, title);
        QFETCH(bool, legend);
        QFETCH(int, tenths);
        QFETCH(double, width);
        fixture f;
        f.give_figure();
        // A title unlike any in the rows, so the empty row proves that the old one was
        // overwritten.
        f.state.plot_title_global = QStringLiteral("before");
        QWidget* editor = f.open_editor();
        QVERIFY(editor);
        control<QLineEdit>(editor, "title_entry")->setText(title);
        control<QCheckBox>(editor, "show_legend_check")->setChecked(legend);
        control<QSlider>(editor, "line_width_slider")->setValue(tenths);

        control<QPushButton>(editor, "apply_btn")->click();

        QCOMPARE(f.state.plot_title_global, title);
        QCOMPARE(f.state.show_legend_global, legend);
        // QCOMPARE compares doubles with a relative tolerance, so the conversion from tenths need
        // not be exact to the last bit.
        QCOMPARE(f.state.line_width_global, width);
        QVERIFY(editor->isVisible());
    }

    void each_editor_applies_its_own_fields() {
        fixture f;
        f.give_figure();
        QWidget* first = f.open_editor();
        QWidget* second = f.open_editor();
        QVERIFY(first && second);
        control<QLineEdit>(first, "title_entry")->setText(QStringLiteral("first"));
        control<QCheckBox>(first, "show_legend_check")->setChecked(false);
        control<QSlider>(first, "line_width_slider")->setValue(40);
        // Only the title is changed here. The second editor keeps its checked legend and 1.5
        // width, which shows later that the first editor's Apply did not alter its fields.
        control<QLineEdit>(second, "title_entry")->setText(QStringLiteral("second"));

        control<QPushButton>(first, "apply_btn")->click();
        QCOMPARE(f.state.plot_title_global, QStringLiteral("first"));
        QCOMPARE(f.state.show_legend_global, false);
        QCOMPARE(f.state.line_width_global, 4.0);

        // Applies all three fields of this editor, so the false and 4.0 stored by the first are
        // replaced by true and 1.5.
        control<QPushButton>(second, "apply_btn")->click();
        QCOMPARE(f.state.plot_title_global, QStringLiteral("second"));
        QCOMPARE(f.state.show_legend_global, true);
        QCOMPARE(f.state.line_width_global, 1.5);

        // And the first can apply again after the second.
        control<QPushButton>(first, "apply_btn")->click();
        QCOMPARE(f.state.plot_title_global, QStringLiteral("first"));
    }

    void colour_choice_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QColor>>("answer");
        // The last two columns are both stored colours after the click. Each row thereby also
        // checks that the colour not asked for keeps its starting value.
        QTest::addColumn<QString>("cf");
        QTest::addColumn<QString>("fit");
        // Declared as an optional, not a plain QColor, because a row's value must have exactly the
        // column's type. The last component, 0x0f, checks that its leading zero is kept in
        // #12ab0f.
        const std::optional<QColor> chosen = QColor(0x12, 0xab, 0x0f);
        const std::optional<QColor> cancelled;
        QTest::newRow("CF colour stored as #rrggbb") << "cf_color_btn"
                                                     << "Choose CF Color" << chosen << "#12ab0f"
                                                     << "#0000ff";
        QTest::newRow("fit colour stored as #rrggbb") << "fit_color_btn"
                                                      << "Choose Fit Color" << chosen << "#ff0000"
                                                      << "#12ab0f";
        // The alpha of 40 leaves no trace: 1, 2, 3 is stored as #010203.
        QTest::newRow("translucent choice keeps only red, green, blue")
            << "cf_color_btn"
            << "Choose CF Color" << std::optional<QColor>(QColor(1, 2, 3, 40)) << "#010203"
            << "#0000ff";
        QTest::newRow("cancelled CF chooser changes nothing")
            << "cf_color_btn"
            << "Choose CF Color" << cancelled << "#ff0000"
            << "#0000ff";
        QTest::newRow("cancelled fit chooser changes nothing")
            << "fit_color_btn"
            << "Choose Fit Color" << cancelled << "#ff0000"
            << "#0000ff";
    }
    void colour_choice() {
        QFETCH(QString, button);
        QFETCH(QString, title);
        QFETCH(std::optional<QColor>, answer);
        QFETCH(QString, cf);
        QFETCH(QString, fit);
        fixture f;
        f.give_figure();
        QWidget* editor = f.open_editor();
        QVERIFY(editor);
        f.color_answer = answer;

        // The temporary byte array lives until the end of the full expression, which covers the
        // lookup by name.
        control<QPushButton>(editor, button.toLatin1().constData())->click();

        QCOMPARE(f.color_requests.size(), std::size_t{1});
        QCOMPARE(f.color_requests[0].title, title);
        // A chooser started from an editor belongs to that editor, not to the main window.
        QCOMPARE(f.color_requests[0].parent, editor);
        QCOMPARE(f.state.cf_color, cf);
        QCOMPARE(f.state.fit_color, fit);
        QVERIFY(f.boxes.empty());
    }

    void colour_guards_come_before_the_chooser_data() { velmora::test::add_guard_rows(); }
    void colour_guards_come_before_the_chooser() {
        QFETCH(bool, with_workbook);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // A default argument is not available through a function pointer, so the parent is passed
        // explicitly below. Both pickers need the same signature for the list to deduce one type.
        for (auto pick : {velmora::dialogs::pick_cf_color, velmora::dialogs::pick_fit_color}) {
            // A new fixture for each picker keeps the expected count at one message box apiece.
            fixture f;
            // The two cases are a workbook that lacks the settings sheet and no workbook at all.
            f.state.model = with_workbook ? velmora::test::make_model({{"CF", {{"x"}}}}) : nullptr;
            // Green differs from both starting colours, so a picker that went past its guard would
            // show up in the stored values.
            f.color_answer = QColor(Qt::green);

            pick(f.state, nullptr);

            QVERIFY(f.color_requests.empty());
            QCOMPARE(f.state.cf_color, QStringLiteral("#ff0000"));
            QCOMPARE(f.state.fit_color, QStringLiteral("#0000ff"));
            QCOMPARE(f.boxes.size(), std::size_t{1});
            QCOMPARE(f.boxes[0].kind, kind);
            QCOMPARE(f.boxes[0].title, title);
            QCOMPARE(f.boxes[0].text, text);
        }
    }

    void apply_reaches_the_next_plot_data() {
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<bool>("legend");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("legend_items");
        // The first Plot draws two lines and Apply plots again. Without overlay the new pair
        // replaces the old, so lines and legend items are both 2.
        QTest::newRow("fresh plot area, legend on: a legend of the new lines")
            << false << true << 2 << 2;
        QTest::newRow("fresh plot area, legend off: no legend") << false << false << 2 << -1;
        QTest::newRow("overlay, legend on: a legend of every line") << true << true << 4 << 4;
        // Four lines are drawn, but the legend still lists the two from the first Plot: with
        // overlay on, a legend switched off is neither hidden nor rebuilt.
        QTest::newRow("overlay, legend off: the old legend stays as it was")
            << true << false << 4 << 2;
    }
    void apply_reaches_the_next_plot() {
        QFETCH(bool, overlay);
        QFETCH(bool, legend);
        QFETCH(int, lines);
        QFETCH(int, legend_items);
        plotting f(overlay);
        f.press_plot();
        QCOMPARE(f.lines().size(), std::size_t{2});
        QCOMPARE(f.legend_items(), 2);

        QWidget* editor = f.open_editor();
        QVERIFY(editor);
        // The stored title is empty, so opening took the view name off the plot.
        QCOMPARE(figure_title(f.canvas()), QString());

        f.apply(editor, QStringLiteral("Applied"), legend, 40);

        QCOMPARE(figure_title(f.canvas()), QStringLiteral("Applied"));
        QCOMPARE(f.lines().size(), std::size_t(lines));
        QCOMPARE(f.legend_items(), legend_items);
        // In the overlay rows this includes the two lines drawn before Apply, so the new width
        // reaches old lines as well.
        for (const auto& line : f.lines()) QCOMPARE(line.width, 4.0);
    }

    void apply_title_reaches_the_plot_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty: the view name") << ""
                                              << "CF + Fit Functions";
        QTest::newRow("blanks: kept, not the view name") << "   "
                                                         << "   ";
    }
    void apply_title_reaches_the_plot() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        plotting f(false);
        // A non-empty title is in place for the first Plot, so the row with an empty entry shows
        // that the view name replaces it.
        f.state.plot_title_global = QStringLiteral("old");
        f.press_plot();
        QWidget* editor = f.open_editor();
        QVERIFY(editor);
        f.apply(editor, typed, true, 15);
        // The stored title stays as typed. For the empty row the view name is put on the figure
        // but not saved in the state.
        QCOMPARE(f.state.plot_title_global, typed);
        QCOMPARE(figure_title(f.canvas()), shown);
    }

    void a_new_editor_starts_over() {
        plotting f(false);
        f.press_plot();
        // Stores legend off and width 4.0, the opposite of what a new editor starts with.
        f.apply(f.open_editor(), QString(), false, 40);
        QCOMPARE(f.legend_items(), -1);

        QWidget* fresh = f.open_editor();
        QVERIFY(fresh);
        // Clicked with no field touched. The new editor's starting values are written over the
        // stored ones, and the Plot that follows shows the legend again and draws at 1.5.
        control<QPushButton>(fresh, "apply_btn")->click();
        QCOMPARE(f.state.show_legend_global, true);
        QCOMPARE(f.state.line_width_global, 1.5);
        QCOMPARE(f.legend_items(), 2);
        for (const auto& line : f.lines()) QCOMPARE(line.width, 1.5);
    }

    void apply_after_the_figure_closed_opens_a_new_one() {
        // Overlay is on so that the line count tells the figures apart: adding to the old one
        // would give four lines, a new one has two.
        plotting f(true);
        f.press_plot();
        QPointer<velmora::figure::figure_window> old = *f.state.current_fig;
        old->close();
        QWidget* editor = f.open_editor();
        QVERIFY(editor);
        control<QPushButton>(editor, "apply_btn")->click();
        QVERIFY(f.canvas());
        // This holds whether or not the closed window has been deleted yet, because the check
        // before it has established that the current figure is not null.
        QVERIFY(*f.state.current_fig != old);
        QCOMPARE(f.lines().size(), std::size_t{2});
    }

    void colour_choice_plots_with_stored_settings_over_old_lines() {
        plotting f(true);
        f.press_plot();
        QWidget* editor = f.open_editor();
        QVERIFY(editor);
        // Fields typed but not applied stay out of the colour's Plot.
        control<QLineEdit>(editor, "title_entry")->setText(QStringLiteral("unapplied"));
        control<QCheckBox>(editor, "show_legend_check")->setChecked(false);
        control<QSlider>(editor, "line_width_slider")->setValue(80);

        f.color_answer = QColor(0, 0xcc, 0);
        control<QPushButton>(editor, "cf_color_btn")->click();
        // The first two entries come from the first Plot and keep their colours. The pick appends
        // a second pair, with the new CF colour and the unchanged fit colour.
        QCOMPARE(colours_of(f.lines()), (QStringList{"#ff0000", "#0000ff", "#00cc00", "#0000ff"}));
        // Opening the editor took the title off. The Plot after the pick uses the stored empty
        // title, not the typed one, and so the view name returns.
        QCOMPARE(figure_title(f.canvas()), QStringLiteral("CF + Fit Functions"));
        // Four items show that the unchecked box was not used; an applied legend off would have
        // left two.
        QCOMPARE(f.legend_items(), 4);
        for (const auto& line : f.lines()) QCOMPARE(line.width, 1.5);

        f.color_answer = QColor(0x80, 0, 0x80);
        control<QPushButton>(editor, "fit_color_btn")->click();
        // Skips the four earlier lines. The third pair has the CF colour stored by the previous
        // pick together with the new fit colour.
        QCOMPARE(colours_of(f.lines()).mid(4), (QStringList{"#00cc00", "#800080"}));

        // Cancelling runs no Plot.
        f.color_answer.reset();
        control<QPushButton>(editor, "cf_color_btn")->click();
        control<QPushButton>(editor, "fit_color_btn")->click();
        // Three Plots of two lines each; the two cancelled choosers added nothing.
        QCOMPARE(f.lines().size(), std::size_t{6});
        QCOMPARE(f.state.cf_color, QStringLiteral("#00cc00"));
        QCOMPARE(f.state.fit_color, QStringLiteral("#800080"));
    }

    void colour_choice_before_any_plot_only_stores_it() {
        // The workbook and controls are complete, so Plot could run. What holds it back is that no
        // figure has been made yet.
        plotting f(true);
        f.color_answer = QColor(0x10, 0x20, 0x30);
        velmora::dialogs::pick_fit_color(f.state);
        QCOMPARE(f.state.fit_color, QStringLiteral("#102030"));
        QVERIFY(!f.state.current_fig);
        QCOMPARE(f.color_requests.size(), std::size_t{1});
        // With no parent given, the chooser falls back to the main window.
        QCOMPARE(f.color_requests[0].parent, f.main.get());
    }

    void editors_go_with_the_main_window() {
        fixture f;
        f.give_figure();
        // QPointer turns null when its widget is deleted, which makes the check after the reset
        // possible.
        QPointer<QWidget> editor = f.open_editor();
        QVERIFY(editor);
        f.main.reset();
        QVERIFY(editor.isNull());
    }
};

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(plot_properties_test)
#include "plot_properties_test.moc"
