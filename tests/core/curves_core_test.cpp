/*
 * Checks the plain computations behind a plot, without a window or a workbook. The first half
 * follows a curve: typed limits become a range of indexes, the curve is cut to it, normalised
 * alone or with others, and summarised as median, minimum and maximum. The second half covers the
 * layout of a figure: where the legend goes, where lines break, which ticks and labels a log axis
 * gets and how text wraps. The last slots check that names find the right rows of the tables.
 * Slots ending in _data feed the slot of the same name row by row.
 */
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "curves/lag_window.h"
#include "curves/normalize.h"
#include "curves/plot_modes.h"
#include "curves/plot_request.h"
#include "curves/summary.h"
#include "fcs/views.h"
#include "figure/legend_placement.h"
#include "figure/line_runs.h"
#include "figure/log_ticks.h"
#include "figure/text_wrap.h"

using namespace velmora::curves;
using namespace velmora::figure;
using doubles = std::vector<double>;

// Registered so that these types can be columns of a test table; `QFETCH` takes them out of a
// QVariant again.
Q_DECLARE_METATYPE(velmora::curves::lag_window)
Q_DECLARE_METATYPE(velmora::curves::norm_counts)
Q_DECLARE_METATYPE(velmora::figure::legend_spot)

namespace {

// Compares with an absolute tolerance. The lengths are compared first, which also keeps b[i] in
// range.
bool close(const doubles& a, const doubles& b, double tol = 1e-12) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // NaN must stand at the same places in both. Without this line a NaN on one side would
        // pass, since a comparison with NaN is false and the difference would never exceed `tol`.
        if (std::isnan(a[i]) != std::isnan(b[i])) return false;
        if (!std::isnan(a[i]) && std::abs(a[i] - b[i]) > tol) return false;
    }
    return true;
}

QByteArray show(const doubles& v) {
    QByteArray s = "{";
    for (double d : v) s += QByteArray::number(d, 'g', 10) + " ";
    return s + "}";
}

// A span has no operator==, so it is copied into a vector before it is compared.
doubles to_vector(std::span<const double> s) { return doubles(s.begin(), s.end()); }

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

}  // namespace

namespace QTest {
// QCOMPARE calls this to print both values when they differ. Qt Test frees the result with
// delete[], so it must come from qstrdup and not point into a temporary.
template <>
char* toString(const velmora::curves::lag_window& w) {
    // The casts pick one overload of QByteArray::number whatever integer type the platform uses
    // for an index.
    return qstrdup(QByteArray("(" + QByteArray::number(qulonglong(w.lo)) + ", " +
                              QByteArray::number(qulonglong(w.hi)) + ")"));
}
template <>
char* toString(const velmora::curves::norm_counts& c) {
    return qstrdup(QByteArray("n=" + QByteArray::number(qlonglong(c.n)) +
                              " a=" + QByteArray::number(qlonglong(c.a))));
}
}  // namespace QTest

// Keeps no data members: each slot builds its own input, so slots can run alone or in another
// order.
class curves_core_test : public QObject {
    Q_OBJECT

private slots:
    void lag_windows_data() {
        QTest::addColumn<doubles>("x");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<lag_window>("expected");
        const doubles x{1e-6, 1e-5, 1e-4, 1e-3};
        // The window is half-open but the typed limits are inclusive: 1e-5 is index 1, 1e-4 is
        // index 2, so the end is 3.
        QTest::newRow("both limits") << x << true << "1e-5"
                                     << "1e-4" << lag_window{1, 3};
        QTest::newRow("upper only") << x << true << ""
                                    << "1e-5" << lag_window{0, 2};
        QTest::newRow("lower only, blanks around") << x << true << " 1e-5 "
                                                   << "" << lag_window{1, 4};
        QTest::newRow("blank fields") << x << true << "  "
                                      << "" << lag_window{0, 4};
        // Text that is no number acts as no limit, also when it starts with one, as 1e-5s does.
        QTest::newRow("fields not numbers") << x << true << "abc"
                                            << "1e-5s" << lag_window{0, 4};
        QTest::newRow("unchecked ignores fields") << x << false << "1e-5"
                                                  << "1e-4" << lag_window{0, 4};
        // The lower limit puts the start at index 2. The end may not fall before it, so the window
        // is empty at {2, 2} and hi - lo cannot wrap below zero.
        QTest::newRow("upper below lower is empty") << x << true << "1e-4"
                                                    << "1e-5" << lag_window{2, 2};
        QTest::newRow("upper below every lag") << x << true << ""
                                               << "1e-7" << lag_window{0, 0};
        // No lag reaches 1, so both ends stand one past the last point; a caller must not read
        // x[lo] before it knows that the window is not empty.
        QTest::newRow("lower above every lag") << x << true << "1"
                                               << "" << lag_window{4, 4};
        // The axis is not in order. The start is the first index whose lag is not below 1e-5, here
        // 1e-3 at index 1, and without an upper limit the window runs to the end.
        QTest::newRow("scan stops at first point outside")
            << doubles{1e-6, 1e-3, 1e-5} << true << "1e-5"
            << "" << lag_window{1, 3};
        QTest::newRow("empty axis") << doubles{} << true << "1e-5"
                                    << "1" << lag_window{0, 0};
    }
    void lag_windows() {
        QFETCH(doubles, x);
        QFETCH(bool, enabled);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(lag_window, expected);
        QCOMPARE(lag_window_indices(x, enabled, from.toStdString(), to.toStdString()), expected);
    }

    // What a field typed with a decimal comma should have been, and what Plot tells of it: only
    // on a desktop that writes the comma, where "1,000" cannot mean a thousand.
    void decimal_comma_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("point");  // with_decimal_point; empty for none
        QTest::newRow("fraction") << "0,01"
                                  << "0.01";
        QTest::newRow("blanks and exponent") << " 1,5e-5 "
                                             << "1.5e-5";
        QTest::newRow("negative") << "-2,5"
                                  << "-2.5";
        // Text that reads as a number already needs no advice, so no corrected form is returned.
        QTest::newRow("reads already") << "0.01"
                                       << "";
        // Changing the comma would give 1.000.5, which is no number either. A suggestion is made
        // only when the changed text can be read.
        QTest::newRow("comma and point") << "1.000,5"
                                         << "";
        QTest::newRow("two commas") << "1,000,5"
                                    << "";
        QTest::newRow("a word") << "a,b"
                                << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void decimal_comma() {
        QFETCH(QString, text);
        QFETCH(QString, point);
        const std::string typed = text.toStdString();
        const auto got = with_decimal_point(typed);
        // A missing suggestion becomes a null QString, which Qt compares as equal to the empty
        // text in the table.
        QCOMPARE(got ? QString::fromStdString(*got) : QString(), point);
        // The second field, 1e-3, reads as it is, so the notice can speak only of the first one.
        const std::string notice = decimal_comma_notice(true, true, typed, "1e-3");
        // The message quotes the text without its outer blanks: " 1,5e-5 " is shown as "1,5e-5",
        // with 1.5e-5 as the advice.
        QCOMPARE(QString::fromStdString(notice),
                 point.isEmpty() ? QString()
                                 : "tau from \"" + text.trimmed() +
                                       "\" is not a number: write it with a point, " + point);
        // A desktop that writes a point, or limits switched off: nothing to tell.
        QVERIFY(decimal_comma_notice(false, true, typed, typed).empty());
        QVERIFY(decimal_comma_notice(true, false, typed, typed).empty());
    }
    void decimal_comma_in_both_fields() {
        // With both fields wrong, each gets its own statement, joined by a semicolon in the order
        // from, to.
        QCOMPARE(decimal_comma_notice(true, true, "0,1", "0,5"),
                 std::string("tau from \"0,1\" is not a number: write it with a point, 0.1; "
                             "tau to \"0,5\" is not a number: write it with a point, 0.5"));
    }

    void pixel_entry_problems_data() {
        QTest::addColumn<QString>("x1");
        QTest::addColumn<QString>("y1");
        QTest::addColumn<QString>("problem");
        // An empty problem means that both fields can be used; outer blanks and a sign are
        // allowed.
        QTest::newRow("both whole") << " 3 "
                                    << "-2"
                                    << "";
        QTest::newRow("X1 empty") << ""
                                  << "4"
                                  << "X1 is empty";
        QTest::newRow("blanks only") << "3"
                                     << "   "
                                     << "Y1 is empty";
        // 3.0 is refused although its value is whole: the field must be written as an integer.
        // Both faults are reported at once, so the user need not correct one to learn of the
        // other.
        QTest::newRow("both wrong") << "3.0"
                                    << "7a"
                                    << "X1 \"3.0\" is not a whole number; Y1 \"7a\" is not a "
                                       "whole number";
    }
    void pixel_entry_problems() {
        QFETCH(QString, x1);
        QFETCH(QString, y1);
        QFETCH(QString, problem);
        QCOMPARE(QString::fromStdString(pixel_entry_problem(x1.toStdString(), y1.toStdString())),
                 problem);
    }

    // One reason over several sheets names them together; reasons that differ stay apart.
    void reasons_for_drawing_nothing() {
        nothing_drawn gaps;
        QVERIFY(gaps.empty());
        // The same reason noted twice must appear once in the text.
        gaps.note("X1 is empty");
        gaps.note("X1 is empty");
        QCOMPARE(gaps.text(), std::string("X1 is empty"));
        nothing_drawn sheets;
        // The note comes in three pieces, so that the sheet name between them can vary. Notes with
        // the same beginning and end are merged into one list of names; ACF1 ends with another
        // range, 0 to 3, and so keeps a statement of its own, with "sheet" in the singular.
        sheets.note("pixel (9, 9) is not in ", "CF", ", whose pixels run over x 0 to 7");
        sheets.note("pixel (9, 9) is not in ", "CF - Fit Functions",
                    ", whose pixels run over x 0 to 7");
        sheets.note("pixel (9, 9) is not in ", "CF - Residuals",
                    ", whose pixels run over x 0 to 7");
        sheets.note("pixel (9, 9) is not in ", "ACF1", ", whose pixels run over x 0 to 3");
        QCOMPARE(sheets.text(),
                 std::string("pixel (9, 9) is not in sheets CF, CF - Fit Functions and CF - "
                             "Residuals, whose pixels run over x 0 to 7; pixel (9, 9) is not in "
                             "sheet ACF1, whose pixels run over x 0 to 3"));
    }

    void cutting_to_window_data() {
        QTest::addColumn<doubles>("x_windowed");
        QTest::addColumn<doubles>("curve");
        QTest::addColumn<lag_window>("window");
        QTest::addColumn<doubles>("x_drawn");
        QTest::addColumn<doubles>("y_drawn");
        // The axis has been cut to the window already, while the curve is still whole, so the
        // window's indexes apply to the curve only. Window {1, 3} takes curve values 2 and 3,
        // which pair with axis values 10 and 20.
        QTest::newRow("curve longer than axis is cut to it")
            << doubles{10, 20} << doubles{1, 2, 3, 4, 5} << lag_window{1, 3} << doubles{10, 20}
            << doubles{2, 3};
        // The curve ends at index 2, so the window shrinks to {1, 2} and one point is left; the
        // axis must lose its second value too, or the two would differ in length.
        QTest::newRow("shorter curve cuts the axis, window clamped")
            << doubles{10, 20} << doubles{1, 2} << lag_window{1, 3} << doubles{10} << doubles{2};
        // The start, 2, lies beyond the curve's single value. Size minus start would wrap round in
        // unsigned arithmetic, so this must be caught and give an empty line.
        QTest::newRow("window starts past the curve")
            << doubles{10, 20} << doubles{1} << lag_window{2, 4} << doubles{} << doubles{};
        QTest::newRow("empty window")
            << doubles{} << doubles{1, 2, 3} << lag_window{2, 2} << doubles{} << doubles{};
    }
    void cutting_to_window() {
        QFETCH(doubles, x_windowed);
        QFETCH(doubles, curve);
        QFETCH(lag_window, window);
        QFETCH(doubles, x_drawn);
        QFETCH(doubles, y_drawn);
        const line_points line = windowed_line(x_windowed, curve, window);
        QCOMPARE(to_vector(line.x), x_drawn);
        QCOMPARE(to_vector(line.y), y_drawn);
    }

    void point_counts_data() {
        QTest::addColumn<QString>("n_text");
        QTest::addColumn<QString>("a_text");
        QTest::addColumn<norm_counts>("expected");
        // The cap for counts too large to read. At a quarter of the range, the sum of two capped
        // counts still fits in 64 bits, so comparing n + a with a curve's length cannot overflow.
        const std::int64_t huge = std::numeric_limits<std::int64_t>::max() / 4;
        QTest::newRow("empty fields") << ""
                                      << "" << norm_counts{3, 3};
        QTest::newRow("not numbers") << "abc"
                                     << "3.0" << norm_counts{3, 3};
        QTest::newRow("blanks and sign") << " +5 "
                                         << "2" << norm_counts{5, 2};
        // A count that can be read but is below one is raised to 1; it does not fall back to the
        // default of 3, which is for empty or unreadable text.
        QTest::newRow("below one raised") << "0"
                                          << "-4" << norm_counts{1, 1};
        // About 1e20 does not fit in 64 bits, where the largest value is about 9.2e18. It must not
        // be taken for unreadable text, which would give 3; the negative one ends at 1 like other
        // counts below one.
        QTest::newRow("beyond 64 bits still a count")
            << "99999999999999999999"
            << "-99999999999999999999" << norm_counts{huge, 1};
    }
    void point_counts() {
        QFETCH(QString, n_text);
        QFETCH(QString, a_text);
        QFETCH(norm_counts, expected);
        QCOMPARE(norm_points(n_text.toStdString(), a_text.toStdString()), expected);
    }

    void summary_point_count_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qlonglong>("expected");  // 0: must throw
        QTest::newRow("empty means default") << "" << 3LL;
        QTest::newRow("blanks around") << " 4 " << 4LL;
        QTest::newRow("zero raised to one") << "0" << 1LL;
        QTest::newRow("negative raised to one") << "-4" << 1LL;
        // This reader is stricter than norm_points: only a truly empty field means the default,
        // while blanks alone, a word or a decimal throw.
        QTest::newRow("blanks only") << "  " << 0LL;
        QTest::newRow("word") << "abc" << 0LL;
        QTest::newRow("decimal") << "3.0" << 0LL;
    }
    void summary_point_count() {
        QFETCH(QString, text);
        QFETCH(qlonglong, expected);
        // Zero can stand for "must throw" because a valid count is never below 1.
        if (expected == 0) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                     summary_norm_points(text.toStdString()));
        } else {
            QCOMPARE(summary_norm_points(text.toStdString()), expected);
        }
    }

    void normalization_data() {
        QTest::addColumn<doubles>("curve");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("a");
        QTest::addColumn<QString>("method");
        QTest::addColumn<doubles>("expected");
        const doubles decay{10, 8, 6, 4, 2, 1, 1, 1};
        // Each value v becomes (v - bottom) / (top - bottom). The bottom is the mean of the last a
        // = 2 points, 1; the top is the mean of the first n = 2 points, 9. So 10 gives 9 / 8 =
        // 1.125 and 8 gives 7 / 8.
        QTest::newRow("mean of first n as top")
            << decay << 2 << 2 << "Mean" << doubles{1.125, 0.875, 0.625, 0.375, 0.125, 0, 0, 0};
        // Here the top is the first value alone, 10, so 8 gives 7 / 9; n still counts towards the
        // length a curve must have.
        QTest::newRow("first value as top")
            << decay << 2 << 2 << "G(0)" << doubles{1, 7. / 9, 5. / 9, 3. / 9, 1. / 9, 0, 0, 0};
        // Five points cannot hold three at the top and three at the bottom without sharing one, so
        // the curve is returned as it came. The next row has exactly n + a points and is scaled.
        QTest::newRow("shorter than n + a unchanged")
            << doubles{5, 4, 3, 2, 1} << 3 << 3 << "Mean" << doubles{5, 4, 3, 2, 1};
        QTest::newRow("exactly n + a is normalised")
            << doubles{3, 3, 1, 1} << 2 << 2 << "Mean" << doubles{1, 1, 0, 0};
        // Top and bottom are both 2, so there is nothing to divide by. The two methods answer
        // differently: Mean gives zeros, G(0) in the next row leaves the curve alone.
        QTest::newRow("flat curve with mean flattens to zero")
            << doubles{2, 2, 2, 2} << 1 << 1 << "Mean" << doubles{0, 0, 0, 0};
        QTest::newRow("flat curve with G(0) unchanged")
            << doubles{2, 2, 2, 2} << 1 << 1 << "G(0)" << doubles{2, 2, 2, 2};
        // The methods disagree on degeneracy: only the chosen top decides.
        QTest::newRow("G(0) degenerate where mean is not")
            << doubles{1, 5, 1, 1} << 2 << 2 << "G(0)" << doubles{1, 5, 1, 1};
        // The mean of 1 and 5 is 3 and the bottom is 1, so 5 gives 4 / 2 = 2, and the first value
        // gives 0. With G(0) the top would be 1, equal to the bottom.
        QTest::newRow("mean not degenerate where G(0) is")
            << doubles{1, 5, 1, 1} << 2 << 2 << "Mean" << doubles{0, 2, 0, 0};
        QTest::newRow("counts below one act as one")
            << doubles{4, 3, 2, 1} << 0 << -2 << "Mean" << doubles{1, 2. / 3, 1. / 3, 0};
        QTest::newRow("empty curve") << doubles{} << 3 << 3 << "Mean" << doubles{};
    }
    void normalization() {
        QFETCH(doubles, curve);
        QFETCH(int, n);
        QFETCH(int, a);
        QFETCH(QString, method);
        QFETCH(doubles, expected);
        const doubles got = normalize_cf(curve, n, a, find_norm_method(method.toStdString()));
        QVERIFY2(close(got, expected), show(got));
    }

    void shared_references() {
        // With n = a = 2 the tops are 9 and 18 and the bottoms 1 and 2, so the shared references
        // are their means, 13.5 and 1.5. The third curve has three points and would need four.
        const std::vector<doubles> curves{
            {10, 8, 6, 4, 2, 1, 1, 1}, {20, 16, 12, 8, 4, 2, 2, 2}, {100, 100, 100}};
        // The short curve contributes nothing to the references.
        QCOMPARE(compute_global_norm_params(curves, 2, 2), (norm_refs{13.5, 1.5}));
        // No curve has the ten points needed. The references 1 and 0 leave values unchanged when
        // they are applied, so the caller needs no special case; having no curves at all gives the
        // same.
        QCOMPARE(compute_global_norm_params(curves, 5, 5), (norm_refs{1.0, 0.0}));
        QCOMPARE(compute_global_norm_params({}, 3, 3), (norm_refs{1.0, 0.0}));
        // Counts below one act as one.
        const std::vector<doubles> two(curves.begin(), curves.begin() + 2);
        // One point at each end: the first values 10 and 20 give 15, the last values 1 and 2 give
        // 1.5.
        QCOMPARE(compute_global_norm_params(two, 0, -3), (norm_refs{15.0, 1.5}));
        // References of a single curve: the first two values average 3, the last three 13 / 3. The
        // bottom may lie above the top.
        QCOMPARE(refs(doubles{4, 2, 9, 1, 3}, 2, 3), (norm_refs{3.0, 13.0 / 3}));
    }

    void band_scaling() {
        std::vector<doubles> curves{{10, 6, 2}, {1}};
        // Scales the curves in place with (v - 2) / 8, so 10 gives 1, 6 gives 0.5 and the lone 1
        // gives -0.125.
        apply_global_norm(curves, {10, 2});
        QVERIFY(close(curves[0], {1, 0.5, 0}));
        QVERIFY(close(curves[1], {-0.125}));  // too short to contribute, scaled all the same

        std::vector<doubles> flat{{10, 6, 2}, {}};
        // The references differ by only 1e-13. Dividing by that would turn 10 into a number of the
        // order of 5e13, so such a small span counts as none and the values become zero.
        apply_global_norm(flat, {5, 5 + 1e-13});
        QCOMPARE(flat[0], (doubles{0, 0, 0}));
        QVERIFY(flat[1].empty());
    }

    // Two identical curves, normalised together: a band of zero height from 1 down to 0.
    void band_of_identical_curves() {
        const doubles c{10, 8, 6, 4, 2, 1, 1, 1};
        std::vector<doubles> curves{c, c};
        apply_global_norm(curves, compute_global_norm_params(curves, 2, 2));
        const doubles x{1, 2, 3, 4, 5, 6, 7, 8};
        const summary_stats s = summarize(curves, x, {0, 8});
        QVERIFY(close(s.min, s.max));
        QVERIFY(close(s.median, s.min));
        // The first two points are scaled to 1.125 and 0.875: the mean of the first n points is 1,
        // not each point.
        QCOMPARE((s.median[0] + s.median[1]) / 2, 1.0);
        // QCOMPARE allows a relative difference only, so against 0.0 the result has to be exact.
        // It is, as both values are (1 - 1) / 8.
        QCOMPARE((s.median[6] + s.median[7]) / 2, 0.0);
    }

    void summary_statistics() {
        // Lengths 5, 5 and 4: statistics over the first 4 points only.
        const std::vector<doubles> curves{{1, 5, 9, 0, 7}, {2, 6, 7, 0, 8}, {3, 4, 8, 1}};
        // The window asks for five points, but the third curve has four, so the axis and all three
        // statistics stop there. At the fourth point the values are 0, 0 and 1, with median 0.
        const summary_stats s = summarize(curves, doubles{10, 20, 30, 40, 50}, {0, 5});
        QCOMPARE(s.x, (doubles{10, 20, 30, 40}));
        QCOMPARE(s.median, (doubles{2, 5, 8, 0}));
        QCOMPARE(s.min, (doubles{1, 4, 7, 0}));
        QCOMPARE(s.max, (doubles{3, 6, 9, 1}));

        // An even count takes the mean of the two middle values.
        const summary_stats even = summarize(std::vector<doubles>{{1, 3}, {3, 7}, {0, 100}, {9, 4}},
                                             doubles{1, 2}, {0, 2});
        // Sorted, the first points are 0, 1, 3, 9 and the second ones 3, 4, 7, 100. The middle
        // pairs give 2 and 5.5, and the outlier 100 does not matter.
        QCOMPARE(even.median, (doubles{2, 5.5}));

        // The window is clamped per curve, and the shortest cut decides.
        const summary_stats windowed =
            summarize(std::vector<doubles>{{1, 2, 3, 4, 5}, {6, 7}}, doubles{20, 30}, {1, 3});
        // Window {1, 3} takes 2 and 3 from the first curve but only 7 from the second, which ends
        // there. One point remains, with median (2 + 7) / 2 = 4.5, and the axis, cut beforehand,
        // keeps its first value.
        QCOMPARE(windowed.x, (doubles{20}));
        QCOMPARE(windowed.median, (doubles{4.5}));
    }

    void summary_degenerate_inputs() {
        // One empty curve empties the whole band, whatever the others hold.
        const summary_stats with_empty =
            summarize(std::vector<doubles>{{1, 2, 3}, {}}, doubles{1, 2, 3}, {0, 3});
        QVERIFY(with_empty.x.empty() && with_empty.median.empty() && with_empty.max.empty());
        // No curves, or an empty window, must give empty results and not read a first element that
        // is not there.
        QVERIFY(summarize({}, doubles{1, 2}, {0, 2}).median.empty());
        QVERIFY(summarize(std::vector<doubles>{{1, 2}}, doubles{}, {0, 0}).min.empty());

        const summary_stats with_nan = summarize(
            std::vector<doubles>{{1, not_a_number}, {2, 3}, {3, 4}}, doubles{1, 2}, {0, 2});
        QCOMPARE(with_nan.median[0], 2.0);
        // A NaN has no place in an ordering, so one NaN makes all three statistics NaN at its
        // point; the point before it is not touched.
        QVERIFY(std::isnan(with_nan.median[1]) && std::isnan(with_nan.min[1]) &&
                std::isnan(with_nan.max[1]));
    }

    // Many curves and points, against a plain sort per point: catches faults in the blocked
    // gathering (partial last block, curve offsets) that small cases cannot.
    void summary_matches_plain_sort() {
        // The fixed seed repeats the same input on each run, so a failure can be reproduced.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> dist(-1, 1);
        // One curve, an odd count and two even ones: both ways of taking the median are used.
        for (const std::size_t count : {1u, 2u, 37u, 64u}) {
            std::vector<doubles> curves(count);
            for (doubles& c : curves) {
                // Lengths run from 40 to 44, below the 45 points of the axis, so it is a curve
                // that decides where the statistics end.
                c.resize(40 + rng() % 5);
                for (double& v : c) v = dist(rng);
            }
            doubles x(45);
            const lag_window w{3, 45};
            // The axis is passed from index 3 on, as summarize expects it cut to the window, while
            // the curves are passed whole.
            const summary_stats s = summarize(curves, std::span(x).subspan(3), w);
            std::size_t m = x.size() - w.lo;
            // Axis and curves are counted from the window's start: a shortest curve of 40 points
            // leaves 37. The subtraction cannot wrap, since curves have at least 40 points and the
            // start is 3.
            for (const doubles& c : curves) m = std::min(m, c.size() - w.lo);
            QCOMPARE(s.median.size(), m);
            for (std::size_t j = 0; j < s.median.size(); ++j) {
                doubles col;
                // The expected value reads the curve at w.lo + j, so a summary that forgot the
                // offset would differ.
                for (const doubles& c : curves) col.push_back(c[w.lo + j]);
                std::sort(col.begin(), col.end());
                const double median =
                    count % 2 ? col[count / 2] : (col[count / 2 - 1] + col[count / 2]) / 2;
                QCOMPARE(s.median[j], median);
                QCOMPARE(s.min[j], col.front());
                QCOMPARE(s.max[j], col.back());
            }
        }
    }

    // Area 100 x 100, box 20 x 10, margin 5: the nine boxes do not overlap, so a point in the
    // middle of every box but one leaves exactly that one free.
    void legend_goes_where_it_covers_least_data() {
        QTest::addColumn<legend_spot>("free");
        // Rows are named after the placements, so a failure tells which one was not found.
        for (legend_spot spot : legend_spots)
            QTest::newRow(std::string(spot_name(spot)).c_str()) << spot;
    }
    void legend_goes_where_it_covers_least() {
        QFETCH(legend_spot, free);
        std::vector<pixel_point> points;
        for (legend_spot spot : legend_spots) {
            if (spot == free) continue;
            const legend_box b = spot_box(spot, 100, 100, 20, 10, 5);
            // The centre of the box, far enough from its border that rounding to grid cells cannot
            // move the point out.
            points.push_back({b.left + b.width / 2, b.top + b.height / 2});
        }
        const legend_choice c = best_legend_spot(points, 100, 100, 20, 10, 5);
        QCOMPARE(c.spot, free);
        QCOMPARE(c.covered, std::uint64_t{0});
    }

    void legend_counts_and_ties() {
        // Nothing drawn: the first placement.
        QCOMPARE(best_legend_spot(std::vector<pixel_point>{}, 100, 100, 20, 10, 5).spot,
                 legend_spot::upper_right);
        // Every box covered once, upper right twice: the earliest of the least covered.
        std::vector<pixel_point> points;
        for (legend_spot spot : legend_spots) {
            const legend_box b = spot_box(spot, 100, 100, 20, 10, 5);
            // One point just inside each box. The second one added below makes upper right the
            // only box with two, so the choice falls to the next in the order of `legend_spots`.
            points.push_back({b.left + 1, b.top + 1});
            if (spot == legend_spot::upper_right) points.push_back({b.left + 2, b.top + 2});
        }
        // Points off the area or not finite are never covered.
        points.push_back({-5, 7});
        points.push_back({not_a_number, 7});
        points.push_back({250, 250});
        const legend_choice c = best_legend_spot(points, 100, 100, 20, 10, 5);
        QCOMPARE(c.spot, legend_spot::upper_left);
        QCOMPARE(c.covered, std::uint64_t{1});
    }

    // Area 100 x 100, box 20 x 10, no margin: one point, under the upper right box when counted
    // there. Points on the right or bottom edge are drawn, so they count.
    void legend_counts_points_on_the_edges_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<legend_spot>("spot");
        // Without a margin the upper right box covers x 80 to 100 and y 0 to 10. The point at
        // (100, 5) is on its border and counts, which pushes the legend to upper left.
        QTest::newRow("on the right edge") << 100.0 << 5.0 << true << legend_spot::upper_left;
        QTest::newRow("on the top edge") << 90.0 << 0.0 << true << legend_spot::upper_left;
        // This point is counted too but lies under a box at the bottom, so upper right stays free
        // and is chosen.
        QTest::newRow("on the bottom edge") << 50.0 << 100.0 << true << legend_spot::upper_right;
        QTest::newRow("bottom right corner") << 100.0 << 100.0 << true << legend_spot::upper_right;
        // A thousandth of a pixel outside is not drawn and must not be pulled into the last cell:
        // the total is 0.
        QTest::newRow("just past the right edge")
            << 100.001 << 5.0 << false << legend_spot::upper_right;
        QTest::newRow("just past the bottom edge")
            << 50.0 << 100.001 << false << legend_spot::upper_right;
    }
    void legend_counts_points_on_the_edges() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(bool, counted);
        QFETCH(legend_spot, spot);
        point_grid g = make_point_grid(100, 100);
        add_point(g, x, y);
        std::uint64_t total = 0;
        for (std::uint32_t n : g.counts) total += n;
        // The flag turns into the expected total, 1 or 0, which tells a point that was dropped
        // from one that was counted elsewhere.
        QCOMPARE(total, std::uint64_t{counted});
        QCOMPARE(best_legend_spot(g, 20, 10, 0).spot, spot);
    }

    void legend_on_a_large_area() {
        // A coarser grid for a very large figure still separates the placements.
        point_grid g = make_point_grid(6000, 3000);
        // Ensures that the case is about a coarse grid at all: a cell here is wider than one
        // pixel.
        QVERIFY(g.cell > 1);
        const legend_box ur = spot_box(legend_spot::upper_right, 6000, 3000, 300, 200, 10);
        // The point is the centre of the upper right box, at least 100 px from its sides, so
        // rounding to a cell should not decide the outcome.
        for (int i = 0; i < 1000; ++i) add_point(g, ur.left + 150, ur.top + 100);
        QCOMPARE(best_legend_spot(g, 300, 200, 10).spot, legend_spot::upper_left);
    }

    // The boxes are scored where they are given, e.g. where the plot draws them inset from the
    // edges: a point beside the corner, under a box flush with it, is clear of the inset box.
    void legend_scores_the_boxes_given() {
        point_grid g = make_point_grid(100, 80);
        add_point(g, 96, 7);
        spot_boxes flush, inset;
        for (std::size_t i = 0; i < legend_spots.size(); ++i) {
            // Boxes are stored in the order of `legend_spots`, which is how the chooser tells
            // which placement an index stands for; index 0 is upper right.
            flush[i] = spot_box(legend_spots[i], 100, 80, 20, 10, 0);
            inset[i] = spot_box(legend_spots[i], 100, 80, 20, 10, 5);
        }
        // The flush box covers x 80 to 100 and y 0 to 10 and so holds (96, 7). The inset box
        // covers x 75 to 95 and y 5 to 15, and the point is 1 px to its right.
        QCOMPARE(points_under(g, flush[0]), std::uint64_t{1});
        QCOMPARE(points_under(g, inset[0]), std::uint64_t{0});
        QCOMPARE(best_legend_spot(g, flush).spot, legend_spot::upper_left);
        const legend_choice c = best_legend_spot(g, inset);
        QCOMPARE(c.spot, legend_spot::upper_right);
        QCOMPARE(c.covered, std::uint64_t{0});
        // Boxes that reach past the area count only what lies inside it.
        QCOMPARE(points_under(g, {90, -50, 500, 500}), std::uint64_t{1});
        // A grid without cells has nothing to count; the box must not be looked up in it.
        QCOMPARE(points_under(point_grid{}, flush[0]), std::uint64_t{0});
    }

    // Lines and bands break where a point cannot be drawn; a lone point between gaps draws
    // nothing. Drawable points are marked 'x'.
    void runs_between_gaps_data() {
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("runs");
        // Runs are half-open, first to one past the last: five points give 0-5.
        QTest::newRow("all drawable") << "xxxxx"
                                      << "0-5";
        QTest::newRow("gap in the middle") << "xx.xx"
                                           << "0-2 3-5";
        QTest::newRow("gap at both ends") << ".xxx."
                                          << "1-4";
        QTest::newRow("lone points") << "x.x.x"
                                     << "";
        // A run needs two points to draw a line, so the lone one at index 0 is left out without
        // disturbing the run that starts at 2.
        QTest::newRow("lone point beside a run") << "x.xxx"
                                                 << "2-5";
        QTest::newRow("long gap") << "xx...xx"
                                  << "0-2 5-7";
        QTest::newRow("nothing drawable") << "...."
                                          << "";
        // With no points neither the test for a point nor the callback may touch index 0.
        QTest::newRow("no points") << ""
                                   << "";
    }
    void runs_between_gaps() {
        QFETCH(QString, points);
        QFETCH(QString, runs);
        QStringList got;
        // The function knows only a count, a test for each index and a callback for each run, so
        // the same code can serve lines and bands.
        for_each_run(
            static_cast<std::size_t>(points.size()),
            [&](std::size_t i) { return points[static_cast<qsizetype>(i)] == 'x'; },
            [&](std::size_t first, std::size_t last) {
                got << QStringLiteral("%1-%2").arg(first).arg(last);
            });
        QCOMPARE(got.join(' '), runs);
    }

    void log_axis_ticks_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<double>("axis_px");
        QTest::addColumn<int>("step");
        QTest::addColumn<QList<int>>("exponents");
        QTest::addColumn<int>("minor_count");
        // Four powers are labelled, and each of the three decades between them has eight minor
        // ticks, the multiples 2 to 9: 3 x 8 = 24.
        QTest::newRow("room for every decade")
            << 1e-6 << 1e-3 << 500.0 << 1 << QList<int>{-6, -5, -4, -3} << 24;
        // 12 decades on 200 px with 40 px labels: every third decade; the skipped powers and
        // all their multiples stay as minor ticks.
        QTest::newRow("wide span skips decades")
            << 1e-9 << 1e3 << 200.0 << 3 << QList<int>{-9, -6, -3, 0, 3} << 12 * 8 + 8;
        // Both ends belong to the axis, so the multiples 2 to 8 make seven minor ticks although
        // there is no power to label.
        QTest::newRow("no power of ten inside") << 2e-6 << 8e-6 << 500.0 << 1 << QList<int>{} << 7;
        QTest::newRow("single point") << 1e-5 << 1e-5 << 500.0 << 1 << QList<int>{-5} << 0;
        // Zero has no logarithm. Like a reversed range it gives an empty plan with step 1, not an
        // endless search for the first decade.
        QTest::newRow("zero lower bound") << 0.0 << 1.0 << 500.0 << 1 << QList<int>{} << 0;
        QTest::newRow("reversed") << 1.0 << 0.1 << 500.0 << 1 << QList<int>{} << 0;
    }
    void log_axis_ticks() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(double, axis_px);
        QFETCH(int, step);
        QFETCH(QList<int>, exponents);
        QFETCH(int, minor_count);
        const double label_px = 40;
        const log_tick_plan p = log_ticks(lo, hi, axis_px, label_px);
        QCOMPARE(p.step, step);
        QCOMPARE(QList<int>(p.exponents.begin(), p.exponents.end()), exponents);
        QCOMPARE(int(p.minors.size()), minor_count);
        // `majors` and `exponents` run side by side, one value for each exponent.
        for (std::size_t i = 0; i < p.majors.size(); ++i)
            QCOMPARE(p.majors[i], power_of_ten(p.exponents[i]));
        for (double m : p.minors) {
            QVERIFY(m >= lo && m <= hi);
            QVERIFY(std::find(p.majors.begin(), p.majors.end(), m) == p.majors.end());
        }
        QVERIFY(std::is_sorted(p.minors.begin(), p.minors.end()));
        // Labels never overlap: neighbouring majors are at least a label apart.
        if (p.majors.size() > 1) {
            // Computed only when there are two majors, so hi is above lo and the divisor is not
            // zero. In the wide row this is 200 / 12 = 16.7 px: two decades give 33 px, too few
            // for a label of 40, and three give 50.
            const double px_per_decade = axis_px / (std::log10(hi) - std::log10(lo));
            QVERIFY(step * px_per_decade >= label_px);
        }
    }

    void powers_are_exact() {
        // Lags read from a workbook are the nearest doubles to 1e-6 etc.: ticks must equal them.
        QCOMPARE(power_of_ten(-6), 1e-6);
        QCOMPARE(power_of_ten(-23), 1e-23);
        QCOMPARE(times_power_of_ten(3, -7), 3e-7);
        // The first tick sits on the lower bound itself. If it were computed slightly below 1e-6,
        // it would fall outside the axis and be lost.
        QCOMPARE(log_ticks(1e-6, 1e-1, 400, 30).majors.front(), 1e-6);
        const power_label l = power_of_ten_label(-6);
        QCOMPARE(l.mantissa, std::string("10"));
        QCOMPARE(l.exponent, std::string("-6"));
    }
    // The lag axis labels powers of ten while it shows two or more; zoomed inside a decade it
    // labels the multiples between them instead of showing one label or none.
    void lag_axis_labels_minor_ticks_inside_a_decade_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("decades: powers only")
            << 1e-6 << 1e-3 << QStringList{"1e-6", "1e-5", "1e-4", "1e-3"};
        // There is no power of ten between the ends, so the multiples take the labels that would
        // otherwise be minor ticks.
        QTest::newRow("inside one decade")
            << 2e-5 << 8e-5 << QStringList{"2e-5", "3e-5", "4e-5", "5e-5", "6e-5", "7e-5", "8e-5"};
        // One label alone would not show the scale, so a single power, 1e-5, still brings in the
        // multiples on both sides.
        QTest::newRow("across one power")
            << 5e-6 << 2e-5 << QStringList{"5e-6", "6e-6", "7e-6", "8e-6", "9e-6", "1e-5", "2e-5"};
        QTest::newRow("nothing to show") << 1.0 << 0.1 << QStringList{};
    }
    void lag_axis_labels_minor_ticks_inside_a_decade() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(QStringList, labels);
        // The width of a label grows with its mantissa, 36 px for "2" and 52 px for "1.2", so the
        // caller supplies it as a function.
        const auto label_px = [](const value_tick& t) { return 28.0 + 8.0 * t.mantissa.size(); };
        const log_value_plan p = lag_axis_ticks(lo, hi, 600.0, 40.0, label_px);
        QStringList got;
        for (const value_tick& t : p.majors) got << QString::fromStdString(t.text());
        QCOMPARE(got, labels);
        for (double m : p.minors) {
            for (const value_tick& t : p.majors) QVERIFY(m != t.value);
        }
    }

    // A value axis of a histogram or scatter plot, from many decades to a sliver of one: labels
    // of one form, exact values, never two labels on top of each other.
    void log_value_axis_ticks_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<double>("axis_px");
        QTest::addColumn<QStringList>("labels");
        // The axis has about 2106 px per decade. In steps of 0.1 the ticks 1.8 and 1.9 would be 49
        // px apart, less than the 52 px a label takes, so the step is 0.2.
        QTest::newRow("a sliver of one decade")
            << 1.1e-12 << 1.9e-12 << 500.0
            << QStringList{"1.2e-12", "1.4e-12", "1.6e-12", "1.8e-12"};
        // At about 529 px per decade a label of 36 px does not fit between 6 and 7, which are 35
        // px apart, nor between 8 and 9. So 7 and 9 go unlabelled and 8 stays.
        QTest::newRow("part of a decade, no power inside")
            << 1.1e-12 << 9.7e-12 << 500.0
            << QStringList{"2e-12", "3e-12", "4e-12", "5e-12", "6e-12", "8e-12"};
        QTest::newRow("one and a half decades: 1, 2, 3 and 5")
            << 3e-13 << 1.2e-11 << 500.0
            << QStringList{"3e-13", "5e-13", "1e-12", "2e-12", "3e-12", "5e-12", "1e-11"};
        // With 162 px per decade, 2 and 3 are only 29 px apart, so the 3 is dropped throughout; 1
        // and 2, at 49 px, still fit.
        QTest::newRow("one and a half decades, shorter axis: 1, 2 and 5")
            << 3e-13 << 1.2e-11 << 260.0
            << QStringList{"5e-13", "1e-12", "2e-12", "5e-12", "1e-11"};
        // Twenty decades on 300 px leave 15 px each. Every second power would be 30 px apart, too
        // few for 36 px, so every third one is labelled, at 45 px.
        QTest::newRow("many decades thin out as on the lag axis")
            << 1e-15 << 1e5 << 300.0
            << QStringList{"1e-15", "1e-12", "1e-9", "1e-6", "1e-3", "1e0", "1e3"};
        QTest::newRow("short axis: one label, not a heap")
            << 1.1e-12 << 1.9e-12 << 90.0 << QStringList{"1.5e-12"};
        // A narrow range needs more digits: steps of 0.01 put 1.28 and 1.29 about 70 px apart,
        // enough for labels of 60 px.
        QTest::newRow("above one")
            << 1234.0 << 1290.0 << 400.0
            << QStringList{"1.24e3", "1.25e3", "1.26e3", "1.27e3", "1.28e3", "1.29e3"};
        QTest::newRow("reversed range: nothing") << 1.0 << 0.1 << 500.0 << QStringList{};
    }
    void log_value_axis_ticks() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(double, axis_px);
        QFETCH(QStringList, labels);
        // A label takes 28 px plus 8 px per mantissa character.
        const auto label_px = [](const value_tick& t) { return 28.0 + 8.0 * t.mantissa.size(); };
        const log_value_plan p = log_value_ticks(lo, hi, axis_px, label_px);
        QStringList got;
        for (const value_tick& t : p.majors) got << QString::fromStdString(t.text());
        QCOMPARE(got, labels);
        // For the reversed range this is negative, but it is not used then, as there are no labels
        // to measure.
        const double per_decade = axis_px / (std::log10(hi) - std::log10(lo));
        for (std::size_t i = 0; i < p.majors.size(); ++i) {
            const value_tick& t = p.majors[i];
            QVERIFY(t.value >= lo && t.value <= hi);
            // The label is the exact decimal of the tick, m x 10^k with 1 <= m < 10.
            QCOMPARE(QString::fromStdString(t.text()).toDouble(), t.value);
            // The mantissa starts with a digit from 1 to 9 and has at most that one digit before
            // the point, which rules out forms such as 12e-13 or 0.5e-12.
            QVERIFY(t.mantissa.front() >= '1' && t.mantissa.front() <= '9');
            QVERIFY(t.mantissa.size() == 1 || t.mantissa[1] == '.');
            // The first label has no neighbour before it to measure against.
            if (i == 0) continue;
            const double gap =
                (std::log10(t.value) - std::log10(p.majors[i - 1].value)) * per_decade;
            // Labels are centred on their ticks, so two of them stay apart when the distance is at
            // least half of one width plus half of the other.
            QVERIFY(gap >= (label_px(t) + label_px(p.majors[i - 1])) / 2);
        }
        QVERIFY(std::is_sorted(p.minors.begin(), p.minors.end()));
        for (double m : p.minors) {
            QVERIFY(m >= lo && m <= hi);
            for (const value_tick& t : p.majors) QVERIFY(m != t.value);
        }
    }

    void statements_wrap_whole_data() {
        QTest::addColumn<doubles>("widths");
        QTest::addColumn<double>("room");
        QTest::addColumn<QList<int>>("lines");
        QTest::newRow("all on one line") << doubles{10, 20, 30} << 100.0 << QList<int>{3};
        // The spaces between pieces count, 10 each: 10 + 10 + 20 + 10 + 30 = 80, and a line that
        // is exactly full does not break.
        QTest::newRow("exactly full") << doubles{10, 20, 30} << 80.0 << QList<int>{3};
        QTest::newRow("breaks between") << doubles{30, 30, 30, 30} << 70.0 << QList<int>{2, 2};
        // A piece is never split. The one of 90 exceeds the room of 50 and gets a line to itself,
        // and what follows starts on a new one, so there is no endless wait for space.
        QTest::newRow("too wide stands alone")
            << doubles{10, 90, 10} << 50.0 << QList<int>{1, 1, 1};
        QTest::newRow("nothing") << doubles{} << 50.0 << QList<int>{};
    }
    void statements_wrap_whole() {
        QFETCH(doubles, widths);
        QFETCH(double, room);
        QFETCH(QList<int>, lines);
        QList<int> got;
        // The result holds the number of pieces on each line, not their positions, so the numbers
        // add up to the number of pieces.
        for (std::size_t n : wrap_pieces(widths, 10.0, room)) got << int(n);
        QCOMPARE(got, lines);
    }

    // Plot, the lists and the tests find views, modes and methods by the names the tables give;
    // text that is no name must find nothing rather than a neighbour.
    void tables_find_their_own_rows() {
        for (const auto& v : velmora::fcs::views()) {
            // Compares addresses: the lookup must return the row of the table itself, not a copy,
            // so the loop has to take its rows by reference.
            QCOMPARE(velmora::fcs::find_view(v.name), &v);
            QVERIFY(!v.sheets.empty());
        }
        QCOMPARE(velmora::fcs::find_view(""), nullptr);
        // Names are matched with their case.
        QCOMPARE(velmora::fcs::find_view("cf"), nullptr);
        for (const plot_mode_entry& m : plot_modes()) {
            // Checks both directions, name to mode and mode to name; two rows with the same name
            // or the same mode would fail here.
            QCOMPARE(find_plot_mode(m.name), std::optional<plot_mode>(m.mode));
            QCOMPARE(plot_mode_name(m.mode), m.name);
        }
        QCOMPARE(find_plot_mode("All (summary)"), std::nullopt);
        QCOMPARE(find_plot_mode(""), std::nullopt);
        // The Norm button steps through every method and comes back to the first.
        norm_method m = norm_methods().front().method;
        // As many steps as there are methods must end at the first again, which the comparison
        // after the loop checks.
        for (std::size_t i = 0; i < norm_methods().size(); ++i) {
            QCOMPARE(find_norm_method(norm_method_name(m)), m);
            m = next_norm_method(m);
        }
        QCOMPARE(m, norm_methods().front().method);
        // Unlike views and modes, an unknown method is not reported as missing: the first method
        // of the table takes its place.
        QCOMPARE(find_norm_method("no such method"), norm_methods().front().method);
    }

    // Range mode takes its corners in either order, bounds included.
    void pixel_rect_from_corners() {
        const pixel_rect r = pixel_rect::from_corners({4, 2}, {2, 3});
        // The rectangle holds the x range first and the y range second, each from low to high, so
        // corners (4, 2) and (2, 3) become 2 to 4 and 2 to 3.
        QCOMPARE(r, (pixel_rect{2, 4, 2, 3}));
        QVERIFY(r.contains({2, 2}) && r.contains({4, 3}));
        // One point fails on x alone and the other on y alone, so both ranges are seen to matter.
        QVERIFY(!r.contains({1, 2}) && !r.contains({3, 4}));
    }
};

// Provides a main without an application object, as nothing here needs an event loop or a window.
// The .moc file is included after it because the class with Q_OBJECT is defined in this source and
// not in a header.
QTEST_APPLESS_MAIN(curves_core_test)
#include "curves_core_test.moc"
