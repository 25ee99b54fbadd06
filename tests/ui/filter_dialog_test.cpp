// The filter dialog on its own: fields filled from the filter in use, what Apply, Enter and the
// check box hand on, and the message for a bound that is not a number.
#include "maps/ui/filter_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QtTest>
#include <memory>

using namespace velmora;

namespace {

// The keys are the names fields are looked up by, and the numbers are columns: "D" sits at 2, yet
// only "D" finds its fields.
const fcs::col_map columns{{"N", 1}, {"D", 2}, {"reduced Chi2", 12}};

// Records what the dialog hands out: each filter applied goes to `applied`, each message to
// `errors`. Both callbacks capture `this`, so a fixture has to stay where it was built; moved, it
// would leave them writing to the old object.
struct fixture {
    std::unique_ptr<maps::filter_dialog> dialog;
    std::vector<fcs::pixel_filter> applied;
    QStringList errors;

    explicit fixture(const fcs::pixel_filter& current = {}) {
        dialog = std::make_unique<maps::filter_dialog>(columns, current, nullptr);
        // The unique_ptr owns the dialog. With delete-on-close left on, Qt would delete it as well
        // once it closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->on_apply = [this](const fcs::pixel_filter& f) { applied.push_back(f); };
        // Title and text are joined with ": ", which is why the messages expected below begin with
        // "Filter: ".
        dialog->report_error = [this](QWidget*, const QString& title, const QString& text) {
            errors << title + ": " + text;
        };
    }
};

}  // namespace

// QtTest runs each private slot as a test, except that a slot ending in `_data` supplies the rows
// for the test of the same name. Every test builds its own fixture, so their order does not
// matter; the default locale is the one thing shared, and the test that changes it puts it back.
class filter_dialog_test : public QObject {
    Q_OBJECT

private slots:
    void fields_show_the_filter_in_use() {
        // Each range is a name, a minimum and a maximum, nullopt meaning no bound. N's minimum
        // lies above its maximum here, which is harmless because this filter is only shown and
        // never applied.
        fcs::pixel_filter current{true, {{"reduced Chi2", std::nullopt, 2.0}, {"N", 0.5, 1e-12}}};
        fixture f(current);
        QVERIFY(f.dialog->use_box()->isChecked());
        QCOMPARE(f.dialog->min_entry("N")->text(), QString("0.5"));
        QCOMPARE(f.dialog->max_entry("N")->text(), QString("1e-12"));
        QCOMPARE(f.dialog->min_entry("reduced Chi2")->text(), QString());
        QCOMPARE(f.dialog->max_entry("reduced Chi2")->text(), QString("2"));
        QCOMPARE(f.dialog->max_entry("reduced Chi2")->accessibleName(),
                 QString("maximum of reduced Chi2"));
        QVERIFY(f.dialog->min_entry("Column 2") == nullptr);
    }

    void apply_hands_on_the_bounds_typed() {
        fixture f;
        // The spaces around the number are dropped: " 2 " arrives as 2.0.
        f.dialog->max_entry("reduced Chi2")->setText(" 2 ");
        // Zero is a bound, unlike an empty field: N gets a minimum of 0.0 and no maximum.
        f.dialog->min_entry("N")->setText("0");
        f.dialog->apply_button()->click();
        QCOMPARE(f.applied.size(), std::size_t(1));
        // This reference points into `applied`, and the next filter pushed may move the elements,
        // so it must not be used after the click below.
        const fcs::pixel_filter& got = f.applied[0];
        QVERIFY(!got.enabled);
        QCOMPARE(got.ranges.size(), std::size_t(2));  // D has no bound and is left out
        QCOMPARE(got.range_of("N")->min, std::optional(0.0));
        QCOMPARE(got.range_of("N")->max, std::optional<double>());
        QCOMPARE(got.range_of("reduced Chi2")->max, std::optional(2.0));

        // The check box applies at once; so does Enter in a field.
        f.dialog->use_box()->click();
        QCOMPARE(f.applied.size(), std::size_t(2));
        QVERIFY(f.applied[1].enabled);
        f.dialog->min_entry("D")->setText("1e-13");
        QTest::keyClick(f.dialog->min_entry("D"), Qt::Key_Return);
        QCOMPARE(f.applied.size(), std::size_t(3));
        QCOMPARE(f.applied[2].range_of("D")->min, std::optional(1e-13));
        QVERIFY(f.errors.isEmpty());
    }

    void a_bound_that_is_not_a_number_changes_nothing_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("decimal comma") << "max"
                                       << "2,5"
                                       << "Filter: The maximum of reduced Chi2, \"2,5\", is not "
                                          "a number.";
        QTest::newRow("word") << "min"
                              << "two"
                              << "Filter: The minimum of reduced Chi2, \"two\", is not a number.";
        // Digits a double cannot hold would otherwise become infinity or 0.
        QTest::newRow("too large") << "max"
                                   << "1e400"
                                   << "Filter: The maximum of reduced Chi2, \"1e400\", is beyond "
                                      "the largest number a bound can hold (about 1.8e308).";
        QTest::newRow("too large, negative")
            << "min"
            << "-1e400"
            << "Filter: The minimum of reduced Chi2, \"-1e400\", is beyond the largest number a "
               "bound can hold (about 1.8e308).";
        QTest::newRow("too small") << "min"
                                   << "1e-400"
                                   << "Filter: The minimum of reduced Chi2, \"1e-400\", is closer "
                                      "to 0 than the smallest number a bound can hold (about "
                                      "4.9e-324).";
        QTest::newRow("minimum above maximum")
            << "both"
            << "5"
            << "Filter: The minimum of reduced Chi2, 5, is above its maximum, 2: no pixel could "
               "pass.";
    }

    // Runs once per row, with "both" meaning the text goes to the minimum and 2 to the maximum.
    void a_bound_that_is_not_a_number_changes_nothing() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        fixture f;
        auto* entry = field == "max" ? f.dialog->max_entry("reduced Chi2")
                                     : f.dialog->min_entry("reduced Chi2");
        entry->setText(text);
        if (field == "both") f.dialog->max_entry("reduced Chi2")->setText("2");
        // Ticking the box applies the fields, so one click has to give exactly one message and no
        // filter.
        f.dialog->use_box()->click();
        QVERIFY(f.applied.empty());
        QCOMPARE(f.errors, QStringList{message});
    }

    // On a desktop that writes a decimal comma, "2,5" was meant as 2.5: the message says what to
    // type; elsewhere "1,000" may be a thousand, and only "not a number" is said.
    void a_decimal_comma_is_told_to_be_a_point() {
        // A default-built QLocale copies the current default, so it has to be taken before the
        // change.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        fixture f;
        f.dialog->max_entry("reduced Chi2")->setText("2,5");
        f.dialog->use_box()->click();
        // Two fields are now wrong, N's minimum and the maximum "two", but this click adds one
        // message, for N.
        f.dialog->min_entry("N")->setText("1,000");
        f.dialog->max_entry("reduced Chi2")->setText("two");
        f.dialog->use_box()->click();
        // Restored before the checks, because a failed check returns at once and would leave
        // German set for the later tests.
        QLocale::setDefault(before);
        QVERIFY(f.applied.empty());
        QCOMPARE(f.errors,
                 (QStringList{"Filter: The maximum of reduced Chi2, \"2,5\", is not a number. "
                              "Write it with a point: 2.5.",
                              "Filter: The minimum of N, \"1,000\", is not a number. Write it "
                              "with a point: 1.000."}));
    }

    // The bounds of a range that can hold, equal ones and the words for infinity included.
    void bounds_that_can_hold_are_taken() {
        fixture f;
        f.dialog->min_entry("N")->setText("2");
        f.dialog->max_entry("N")->setText("2");
        // The word is taken as a number, while digits that overflow, such as -1e400, are refused.
        f.dialog->min_entry("D")->setText("-inf");
        f.dialog->max_entry("D")->setText("1e-300");
        f.dialog->apply_button()->click();
        QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
        QCOMPARE(f.applied.size(), std::size_t(1));
        QCOMPARE(f.applied[0].range_of("N")->min, std::optional(2.0));
        QCOMPARE(f.applied[0].range_of("D")->max, std::optional(1e-300));
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// there because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(filter_dialog_test)
#include "filter_dialog_test.moc"
