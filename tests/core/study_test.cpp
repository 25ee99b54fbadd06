// The study table: conditions from folders and file names, per-workbook summaries, the
// comparison of conditions, the points a strip draws, the exported tables and the trace lines.
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "study/study_table.h"
#include "support/strict_csv.h"

using namespace velmora;
using study::condition_rule;
using study::condition_source;
using study::study_row;
using doubles = std::vector<double>;
using strings = std::vector<std::string>;

// QVariant can hold a type of its own only once it is declared, and the test tables below store
// their cells that way. Both declarations must stand outside any namespace and before the first
// addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(condition_rule)
Q_DECLARE_METATYPE(std::string)

namespace {

// Stands for a workbook without a median. NaN is unequal to itself, so the checks below ask
// std::isnan or look for an empty cell instead of comparing with it.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Parts are counted from 1 and each character of the separators splits on its own: "ctrl_cell-03"
// with the default set gives ctrl, cell and 03.
condition_rule part_rule(std::size_t part, std::string separators = "_-. ") {
    condition_rule r;
    r.source = condition_source::name_part;
    r.part = part;
    r.separators = std::move(separators);
    return r;
}

// The one capture group of the pattern supplies the condition, so a pattern needs exactly one;
// unusable_rules_throw holds the cases with none and with two.
condition_rule pattern_rule(std::string pattern) {
    condition_rule r;
    r.source = condition_source::name_pattern;
    r.pattern = std::move(pattern);
    return r;
}

// The level travels in the same field as the part number of a name_part rule, and the source
// decides how it is read. Level 1 is the outermost folder.
condition_rule level_rule(std::size_t level) {
    condition_rule r;
    r.source = condition_source::folder_level;
    r.part = level;
    return r;
}

// Sets only the median and the used count of the summary, the latter 0 for a NaN median. The
// passing count keeps its default, which rows_left_out_say_why relies on for "no passing pixel".
study_row row(std::string path, std::string condition, double median, bool included = true,
              std::string error = {}) {
    study_row r;
    r.path = std::move(path);
    r.condition = std::move(condition);
    r.included = included;
    r.error = std::move(error);
    r.summary.median = median;
    r.summary.used = std::isnan(median) ? 0 : 1;
    return r;
}

// Two conditions of four and five cells, the second clearly higher, and rows that must not count:
// one left out, one that failed, one whose pixels all failed the filter.
std::vector<study_row> two_condition_rows() {
    // The conditions alternate on purpose, so grouping has to collect scattered rows: ctrl sits at
    // indices 0, 2, 4 and 6, drug at 1, 3, 5, 7 and 8. The last three rows do not count; the 9.0
    // among them would pull the control mean far up if it did. Other tests depend on these
    // positions and values, and append their own rows at the end.
    return {row("ctrl/c1.xlsx", "ctrl", 1.0),
            row("drug/d1.xlsx", "drug", 2.1),
            row("ctrl/c2.xlsx", "ctrl", 1.4),
            row("drug/d2.xlsx", "drug", 2.6),
            row("ctrl/c3.xlsx", "ctrl", 0.8),
            row("drug/d3.xlsx", "drug", 1.9),
            row("ctrl/c4.xlsx", "ctrl", 1.1),
            row("drug/d4.xlsx", "drug", 2.4),
            row("drug/d5.xlsx", "drug", 2.2),
            row("ctrl/out.xlsx", "ctrl", 9.0, false),
            row("ctrl/bad.xlsx", "ctrl", NaN, true, "damaged"),
            row("drug/empty.xlsx", "drug", NaN)};
}

// Writes the table as CSV and reads it back, so the tests see the text a user would get, with
// quoting and number formatting included. Cells are therefore compared as strings.
test::records csv_of(const data_export::table& t) {
    return test::read_csv_strictly(data_export::to_csv(t));
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name without the ending; rename the two together. A failed QCOMPARE or QVERIFY
// returns from its function, so a size or has_value check placed first guards the indexing and
// dereferencing after it.
class study_test : public QObject {
    Q_OBJECT

private slots:
    void conditions_follow_the_rule_data() {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<condition_rule>("rule");
        QTest::addColumn<std::string>("condition");
        // A rule left at its defaults takes the first folder of the path, and gives "(top)" when
        // the path has no folder.
        const condition_rule folder;
        QTest::newRow("first folder")
            << std::string("ctrl/cell1.xlsx") << folder << std::string("ctrl");
        QTest::newRow("first of several folders")
            << std::string("ctrl/day 2/cell1.xlsx") << folder << std::string("ctrl");
        QTest::newRow("directly in the folder")
            << std::string("cell1.xlsx") << folder << std::string("(top)");
        // The byte E9 alone is é in Latin-1 but not valid UTF-8. The condition must still come out
        // as UTF-8, where é is the two bytes C3 A9.
        QTest::newRow("folder name not UTF-8")
            << std::string("caf\xE9/cell1.xlsx") << folder << std::string("caf\xC3\xA9");
        QTest::newRow("first part")
            << std::string("day1/ctrl_cell-03.xlsx") << part_rule(1) << std::string("ctrl");
        QTest::newRow("middle part")
            << std::string("day1/ctrl_cell-03.xlsx") << part_rule(2) << std::string("cell");
        QTest::newRow("last part, extension not a part")
            << std::string("day1/ctrl_cell-03.xlsx") << part_rule(3) << std::string("03");
        // Splitting "__ctrl__03" at each underscore leaves empty pieces before and between the
        // words. They are not counted, so part 2 is 03.
        QTest::newRow("empty pieces skipped")
            << std::string("day1/__ctrl__03.xlsx") << part_rule(2) << std::string("03");
        QTest::newRow("own separators")
            << std::string("a/x+drug+2.xlsx") << part_rule(2, "+") << std::string("drug");
        // A name with two parts has no third, so the rule falls back to the folder, and for a file
        // without a folder to "(top)" in the next row. A workbook thus gets a condition even where
        // the rule does not fit its name.
        QTest::newRow("too few parts: folder")
            << std::string("day1/ctrl_03.xlsx") << part_rule(3) << std::string("day1");
        QTest::newRow("too few parts at the top: (top)")
            << std::string("ctrl_03.xlsx") << part_rule(3) << std::string("(top)");
        // The pattern may match anywhere in the name. It needs a digit after the word, but only
        // the group is kept: drug7 gives drug.
        QTest::newRow("pattern") << std::string("x/2024-05-01 drug7 cell3.xlsx")
                                 << pattern_rule("(ctrl|drug)\\d") << std::string("drug");
        // The extension is cut off before matching. Against the whole file name this pattern would
        // yield xlsx; against the stem "ctrl" it finds nothing and the folder x is used.
        QTest::newRow("pattern sees the stem only")
            << std::string("x/ctrl.xlsx") << pattern_rule("\\.(xlsx)") << std::string("x");
        QTest::newRow("pattern without a match: folder")
            << std::string("x/mutant.xlsx") << pattern_rule("(ctrl|drug)") << std::string("x");
        QTest::newRow("second folder level")
            << std::string("day1/drug/cell3.xlsx") << level_rule(2) << std::string("drug");
        QTest::newRow("first folder level")
            << std::string("day1/drug/cell3.xlsx") << level_rule(1) << std::string("day1");
        QTest::newRow("not that deep: folder")
            << std::string("day1/cell3.xlsx") << level_rule(2) << std::string("day1");
        QTest::newRow("not that deep at the top: (top)")
            << std::string("cell3.xlsx") << level_rule(1) << std::string("(top)");
        // The pattern does match here, with nothing in its group. An empty name is no use as a
        // condition, so this counts as no match.
        QTest::newRow("empty group: folder")
            << std::string("x/cell.xlsx") << pattern_rule("cell(\\d*)") << std::string("x");
        // A pattern that makes a backtracking matcher take time exponential in the name, on a
        // name made for it: matched in linear time, or not at all.
        QTest::newRow("nested repetition")
            << std::string("x/aaab.xlsx") << pattern_rule("(a+)+b") << std::string("aaa");
        // Without a b the match must fail, and a backtracking matcher would first try the
        // countless ways to split 5000 letters between the two repetitions. The expected folder
        // fits both a plain failure to match and a refusal to try.
        QTest::newRow("nested repetition on a hostile name")
            << "x/" + std::string(5000, 'a') + ".xlsx" << pattern_rule("(a+)+b")
            << std::string("x");
        // The closing "!" keeps the anchored pattern from reaching the end, after a run of letters
        // that can be divided into ones and twos in very many ways. The inner group is
        // non-capturing, so the pattern still has the single group a rule needs.
        QTest::newRow("nested alternatives on a hostile name")
            << "x/" + std::string(5000, 'a') + "!.xlsx" << pattern_rule("^((?:a|aa)*)$")
            << std::string("x");
    }
    void conditions_follow_the_rule() {
        QFETCH(std::string, path);
        QFETCH(condition_rule, rule);
        QFETCH(std::string, condition);
        const std::filesystem::path paths[] = {path};
        // The result holds one condition for each path, in a vector, so a single path must give a
        // vector of one.
        QCOMPARE(study::conditions_of(rule, paths), strings{condition});
    }

    // A rule that could not work for any name is refused outright, unlike one that merely misses a
    // name and falls back to the folder. Parts and levels start at 1, so 0 is refused too.
    void unusable_rules_throw_data() {
        QTest::addColumn<condition_rule>("rule");
        QTest::newRow("part 0") << part_rule(0);
        QTest::newRow("no separators") << part_rule(1, "");
        QTest::newRow("not a regular expression") << pattern_rule("(ctrl");
        QTest::newRow("no group") << pattern_rule("ctrl|drug");
        QTest::newRow("two groups") << pattern_rule("(ctrl)_(\\d+)");
        QTest::newRow("back-reference, which no linear-time matcher has") << pattern_rule("(a)\\1");
        QTest::newRow("folder level 0") << level_rule(0);
    }
    void unusable_rules_throw() {
        QFETCH(condition_rule, rule);
        // The path is an ordinary one with a folder, so an exception can only be due to the rule.
        const std::filesystem::path paths[] = {"a/b.xlsx"};
        QVERIFY_THROWS_EXCEPTION(study::rule_error, study::conditions_of(rule, paths));
    }

    void every_rule_kind_is_listed_once() {
        std::set<condition_source> sources;
        std::set<std::string_view> names;
        for (const study::condition_rule_kind& k : study::condition_rule_kinds()) {
            sources.insert(k.source);
            names.insert(k.name);
        }
        // Sets drop duplicates, so a size of four needs four different sources and four different
        // names. Adding a kind means raising both numbers.
        QCOMPARE(sources.size(), std::size_t{4});
        QCOMPARE(names.size(), std::size_t{4});
    }

    // Sorting by it gives the order a person reads, and the same for any listing order.
    void workbooks_sort_as_read() {
        // Runs of digits compare by value, so cell 2 comes before cell 10 and 007 after 1. Where
        // the values are equal, as in day01 and day1, the one with the leading zero goes first,
        // which leaves no ties. The number of twenty nines is too large for 64 bits, so converting
        // digit runs to such an integer would not do.
        const strings expected{"control/cell 2.xlsx",
                               "control/cell 10.xlsx",
                               "control/cell10a.xlsx",
                               "control/cell10b.xlsx",
                               "day01/a.xlsx",
                               "day1/a.xlsx",
                               "day2/a.xlsx",
                               "day10/a.xlsx",
                               "drug/cell 1.xlsx",
                               "drug/cell 007.xlsx",
                               "drug/cell 99999999999999999999.xlsx",
                               "top.xlsx"};
        strings paths = expected;
        for (int turn = 0; turn < 3; ++turn) {
            std::reverse(paths.begin(), paths.end());
            // Turns 0, 1 and 2 rotate the reversed list by 0, 5 and 10 places, giving three
            // different starting orders. std::sort is not stable, so two names that compared as
            // equal could come out swapped.
            std::rotate(paths.begin(), paths.begin() + turn * 5 % paths.size(), paths.end());
            std::sort(paths.begin(), paths.end(), study::natural_less);
            QCOMPARE(paths, expected);
        }
        // std::sort requires a strict ordering: an element that came before itself would make its
        // behaviour undefined.
        for (const std::string& p : expected) QVERIFY(!study::natural_less(p, p));
    }

    void workbook_summary_drops_what_is_not_finite() {
        // The three counts are pixels, valid and passing, and are handed through as given. NaN and
        // inf are dropped from the values, which leaves 1, 2, 3 and 4: used is 4 although passing
        // is 6.
        const study::workbook_summary s =
            study::summarize_workbook(100, 90, 6, doubles{4, NaN, 1, inf, 3, 2});
        QCOMPARE(s.pixels, std::size_t{100});
        QCOMPARE(s.valid, std::size_t{90});
        QCOMPARE(s.passing, std::size_t{6});
        QCOMPARE(s.used, std::size_t{4});
        QCOMPARE(s.mean, 2.5);
        QCOMPARE(s.median, 2.5);
        // Quartiles interpolated linearly between the sorted values are 1.75 and 3.25, hence 1.5.
        // The standard deviation below divides the squared deviations, 5 in sum, by n - 1 = 3.
        QCOMPARE(s.iqr, 1.5);
        QVERIFY(std::fabs(s.sd - std::sqrt(5.0 / 3.0)) < 1e-15);

        // With no finite value left, the mean and median are NaN and not 0, which could be taken
        // for a measurement.
        const study::workbook_summary none = study::summarize_workbook(10, 0, 0, doubles{NaN});
        QCOMPARE(none.used, std::size_t{0});
        QVERIFY(std::isnan(none.median) && std::isnan(none.mean));
    }

    void two_conditions_compare_second_against_first() {
        const std::vector<study_row> rows = two_condition_rows();
        const study::comparison c = study::compare(rows);
        // Four ctrl and five drug rows count; the three at the end of the list do not.
        QCOMPARE(c.workbooks, std::size_t{9});
        QCOMPARE(c.conditions.size(), std::size_t{2});
        QCOMPARE(c.conditions[0].name, std::string("ctrl"));
        // Members are kept as indices into the rows passed in, so they are valid only for that
        // same list in that same order.
        QCOMPARE(c.conditions[0].rows, (std::vector<std::size_t>{0, 2, 4, 6}));
        QCOMPARE(c.conditions[1].medians, (doubles{2.1, 2.6, 1.9, 2.4, 2.2}));
        QCOMPARE(c.conditions[1].mean.n, std::size_t{5});
        // The mean of the control medians is (1.0 + 1.4 + 0.8 + 1.1) / 4 = 1.075, and the interval
        // must enclose it.
        QVERIFY(c.conditions[0].mean.low < 1.075 && 1.075 < c.conditions[0].mean.high);
        QVERIFY(c.two.has_value());
        QVERIFY(!c.many.has_value());

        // Every drug median is above every control median: all figures positive, U all pairs.
        const study::two_conditions& two = *c.two;
        QVERIFY(two.welch.statistic > 0);
        // U counts the pairs in which the drug median is higher: all 5 * 4 = 20. Cliff's delta is
        // wins minus losses over all pairs, (20 - 0) / 20 = 1.
        QCOMPARE(two.mann_whitney.u, 20.0);
        QVERIFY(two.mann_whitney.exact);
        QCOMPARE(two.cliffs_delta, 1.0);
        QVERIFY(two.hedges_g > 0);
        const doubles ctrl{1.0, 1.4, 0.8, 1.1};
        const doubles drug{2.1, 2.6, 1.9, 2.4, 2.2};
        // The second condition is the first argument. Swapping the two would flip the sign of
        // Hedges' g, so the order matters here.
        QCOMPARE(two.welch.p, study::welch_t_test(drug, ctrl).p);
        QCOMPARE(two.mann_whitney.p, study::mann_whitney(drug, ctrl).p);
        QCOMPARE(two.hedges_g, study::hedges_g(drug, ctrl));
    }

    void the_number_of_conditions_picks_the_tests() {
        std::vector<study_row> rows = two_condition_rows();
        rows.push_back(row("mut/m1.xlsx", "mut", 1.5));
        rows.push_back(row("mut/m2.xlsx", "mut", 1.7));
        const study::comparison three = study::compare(rows);
        QCOMPARE(three.conditions.size(), std::size_t{3});
        QVERIFY(!three.two.has_value());
        QVERIFY(three.many.has_value());
        // Degrees of freedom between groups are the number of conditions less one, here 3 - 1 = 2,
        // for both omnibus tests.
        QCOMPARE(three.many->kruskal_wallis.df, 2.0);
        QCOMPARE(three.many->welch_anova.df1, 2.0);

        const std::vector<study_row> one{row("a.xlsx", "(top)", 1), row("b.xlsx", "(top)", 2)};
        const study::comparison single = study::compare(one);
        QCOMPARE(single.conditions.size(), std::size_t{1});
        // One condition leaves nothing to compare, so neither set of tests is filled. Callers have
        // to check both before reading either.
        QVERIFY(!single.two && !single.many);

        // A condition whose every row is left out takes no part.
        rows[rows.size() - 1].included = false;
        rows[rows.size() - 2].included = false;
        // Unticking both mut rows brings the count back to two: conditions are built from the rows
        // that count, not from all the names present.
        QCOMPARE(study::compare(rows).conditions.size(), std::size_t{2});
    }

    // Every row that takes no part is named with the first reason that holds: a failed row is
    // an error even when unticked, a row with passing pixels but no finite value is told apart
    // from one without passing pixels.
    void rows_left_out_say_why() {
        std::vector<study_row> rows = two_condition_rows();
        rows.push_back(row("drug/nan.xlsx", "drug", NaN));
        // Passing pixels together with a NaN median and a used count of 0 make the case "no finite
        // value". Without this line the row would read "no passing pixel", like drug/empty.xlsx.
        rows.back().summary.passing = 12;
        rows.push_back(row("ctrl/both.xlsx", "ctrl", NaN, false, "damaged"));
        const study::comparison c = study::compare(rows);
        std::vector<std::pair<std::string, std::string>> out;
        for (const study::left_out_row& r : c.left_out) {
            // The index of a left-out row refers to the list given to compare, and must lead back
            // to the same path.
            QCOMPARE(rows[r.row].path, r.path);
            out.emplace_back(r.path, std::string(study::reason_text(r.reason)));
        }
        // The reasons come in the order of the rows, not grouped by kind.
        QCOMPARE(out, (std::vector<std::pair<std::string, std::string>>{
                          {"ctrl/out.xlsx", "unticked"},
                          {"ctrl/bad.xlsx", "error"},
                          {"drug/empty.xlsx", "no passing pixel"},
                          {"drug/nan.xlsx", "no finite value"},
                          {"ctrl/both.xlsx", "error"}}));
        // Each row is either counted or left out, not both and not neither: 9 + 5 = 14.
        QCOMPARE(c.workbooks + c.left_out.size(), rows.size());
    }

    // Three conditions: both omnibus tests and, after each, its test of every pair, read as the
    // later condition against the earlier; Welch's tests are the ones to read first.
    void pairs_follow_three_conditions() {
        std::vector<study_row> rows = two_condition_rows();
        // The three rows share one path on purpose or not at their peril: rows count one by one,
        // so all three medians enter the mut group.
        for (double m : {1.5, 1.7, 1.2}) rows.push_back(row("mut/m.xlsx", "mut", m));
        const study::comparison c = study::compare(rows);
        QVERIFY(c.many.has_value());
        const doubles ctrl{1.0, 1.4, 0.8, 1.1};
        const doubles drug{2.1, 2.6, 1.9, 2.4, 2.2};
        const doubles mut{1.5, 1.7, 1.2};
        // The spans only point into the three vectors above, which must outlive them. The order of
        // the groups fixes the order of the pairs: ctrl-drug, ctrl-mut, drug-mut.
        const std::vector<std::span<const double>> groups{ctrl, drug, mut};
        const std::vector<study::pair_test> gh = study::games_howell(groups);
        const std::vector<study::pair_test> dunn = study::dunn_holm(groups);

        const std::vector<study::test_line> lines = study::test_lines(c);
        // Two omnibus lines, then three pairs for each of the two pairwise tests: 3 * 2 / 2 = 3.
        QCOMPARE(lines.size(), std::size_t{2 + 3 + 3});
        struct expected {
            std::string test, first, second;
            double statistic, p;
            bool primary;
        };
        // The omnibus lines concern all conditions at once and so leave both names empty. For
        // Dunn's test the line carries the adjusted p, not the raw one.
        const std::vector<expected> want{
            {"Kruskal-Wallis H", "", "", c.many->kruskal_wallis.statistic, c.many->kruskal_wallis.p,
             false},
            {"Welch ANOVA F", "", "", c.many->welch_anova.f, c.many->welch_anova.p, true},
            {"Games-Howell t", "ctrl", "drug", gh[0].statistic, gh[0].p, true},
            {"Games-Howell t", "ctrl", "mut", gh[1].statistic, gh[1].p, true},
            {"Games-Howell t", "drug", "mut", gh[2].statistic, gh[2].p, true},
            {"Dunn z, Holm-adjusted p", "ctrl", "drug", dunn[0].statistic, dunn[0].p_adjusted,
             false},
            {"Dunn z, Holm-adjusted p", "ctrl", "mut", dunn[1].statistic, dunn[1].p_adjusted,
             false},
            {"Dunn z, Holm-adjusted p", "drug", "mut", dunn[2].statistic, dunn[2].p_adjusted,
             false},
        };
        for (std::size_t i = 0; i < want.size(); ++i) {
            QCOMPARE(lines[i].test, want[i].test);
            QCOMPARE(lines[i].first, want[i].first);
            QCOMPARE(lines[i].second, want[i].second);
            QCOMPARE(lines[i].statistic, want[i].statistic);
            QCOMPARE(lines[i].p, want[i].p);
            QCOMPARE(lines[i].primary, want[i].primary);
        }
        // The sign follows later minus earlier: drug lies above ctrl, so the first is positive;
        // mut, with a mean near 1.47, lies below drug at 2.24, so the last is negative.
        QVERIFY(gh[0].statistic > 0 && gh[2].statistic < 0);
        // Holm's method multiplies the smallest of three p values by 3, the next by 2 and the last
        // by 1, so an adjusted p cannot be below its raw one.
        QVERIFY(dunn[0].p_adjusted >= dunn[0].p);

        // The same lines in Export Data, every number as written in full.
        const test::records table = csv_of(study::comparison_table(c, "D"));
        // Row 0 is the header, so table[3] holds lines[2]. The conditions share the first rows
        // with the tests and add none of their own.
        QCOMPARE(table.size(), std::size_t{1 + 8});
        QCOMPARE(table[3][5], std::string("Games-Howell t (drug vs ctrl)"));
        QCOMPARE(table[5][5], std::string("Games-Howell t (mut vs drug)"));
        QCOMPARE(table[7][5], std::string("Dunn z, Holm-adjusted p (mut vs ctrl)"));
        // Reading the text back must return the computed number, so the export may not round to a
        // few digits as the trace lines do.
        QCOMPARE(std::stod(table[3][9]), gh[0].p);
        QCOMPARE(std::stod(table[3][7]), gh[0].df);
        QCOMPARE(std::stod(table[7][6]), dunn[1].statistic);
        // Three conditions fill rows 1 to 3 of the left-hand columns; from row 4 on only the test
        // columns are used.
        QCOMPARE(table[4][0], std::string(""));

        // Two conditions: Welch's t first and primary, the others beside it.
        const std::vector<study::test_line> two =
            study::test_lines(study::compare(two_condition_rows()));
        QCOMPARE(two.size(), std::size_t{4});
        QVERIFY(two[0].primary && !two[1].primary && !two[2].primary && !two[3].primary);
        for (const study::test_line& t : two) {
            QCOMPARE(t.first, std::string("ctrl"));
            QCOMPARE(t.second, std::string("drug"));
        }
    }

    void subsample_is_fixed_and_uniform() {
        // Five points are under the drawing limit, so all are kept, each with a jitter of its own.
        const study::drawn_points all = study::draw_subsample(5);
        QCOMPARE(all.index, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        QCOMPARE(all.jitter.size(), std::size_t{5});

        const study::drawn_points d = study::draw_subsample(16384);
        QCOMPARE(d.index.size(), study::default_draw_limit);
        QCOMPARE(d.jitter.size(), study::default_draw_limit);
        // Ascending order with no equal neighbours means no index is drawn twice, and then the
        // last one being in range means that all are.
        QVERIFY(std::is_sorted(d.index.begin(), d.index.end()));
        QVERIFY(std::adjacent_find(d.index.begin(), d.index.end()) == d.index.end());
        QVERIFY(d.index.back() < 16384);
        // Pinned: the same points on every machine. The numbers come from a separate Python
        // transcription of the documented algorithm over its own Mersenne Twister (mt19937_64).
        QCOMPARE(std::vector<std::size_t>(d.index.begin(), d.index.begin() + 4),
                 (std::vector<std::size_t>{1, 11, 13, 15}));
        // These belong to the first four drawn indices, position by position. A change to the
        // order in which random numbers are used alters them even if the points stay as uniform.
        const doubles first_jitter{0.20853214178464358, 0.2194263558582557, -0.1746032015503838,
                                   -0.19185547499846045};
        for (std::size_t i = 0; i < first_jitter.size(); ++i) {
            QVERIFY(std::fabs(d.jitter[i] - first_jitter[i]) < 1e-15);
        }
        // A repeated call must not continue a random sequence left over from the one before, or a
        // strip would change each time it is drawn.
        QCOMPARE(study::draw_subsample(16384).index, d.index);
        QCOMPARE(study::draw_subsample(16384).jitter, d.jitter);

        // Spread over the whole range, jitter over the whole band.
        const auto low_half =
            std::count_if(d.index.begin(), d.index.end(), [](std::size_t i) { return i < 8192; });
        QVERIFY2(low_half > 1400 && low_half < 1600, QByteArray::number(qlonglong(low_half)));
        const auto [lo, hi] = std::minmax_element(d.jitter.begin(), d.jitter.end());
        // The band runs from -0.3 up to, but not including, 0.3. Asking for values close to both
        // ends catches a jitter that is too narrow.
        QVERIFY(*lo >= -0.3 && *lo < -0.29 && *hi < 0.3 && *hi > 0.29);
        double sum = 0;
        for (double j : d.jitter) sum += j;
        QVERIFY(std::fabs(sum / d.jitter.size()) < 0.02);

        // A limit of 0 and a workbook without points both give an empty result instead of failing.
        QVERIFY(study::draw_subsample(10, 0).index.empty());
        QVERIFY(study::draw_subsample(0).index.empty());
    }

    void study_table_has_every_row() {
        // The comma in the second condition forces quoting in the CSV; unquoted, it would split
        // the cell and shift the columns after it.
        std::vector<study_row> rows{row("ctrl/c1.xlsx", "ctrl", 1.25),
                                    row("drug, 10 uM/d1.xlsx", "drug, 10 uM", 2.5, false),
                                    row("bad.xlsx", "(top)", NaN, true, "not a workbook")};
        rows[0].summary = study::summarize_workbook(16384, 16000, 15000, doubles{1, 1.25, 1.5});
        const test::records csv = csv_of(study::study_table(rows, "D"));
        // Unlike the summaries behind the figure, this table keeps unticked and failed rows: a
        // header and all three.
        QCOMPARE(csv.size(), std::size_t{4});
        QCOMPARE(csv[0], (strings{"workbook", "condition", "included", "pixels", "valid pixels",
                                  "passing pixels", "D n", "D mean", "D median", "D SD", "D IQR",
                                  "error"}));
        // For 1, 1.25 and 1.5 the deviations are -0.25, 0 and 0.25, so the SD is sqrt(0.125 / 2) =
        // 0.25. The quartiles 1.125 and 1.375 give the same IQR.
        QCOMPARE(csv[1], (strings{"ctrl/c1.xlsx", "ctrl", "1", "16384", "16000", "15000", "3",
                                  "1.25", "1.25", "0.25", "0.25", ""}));
        QCOMPARE(csv[2][1], std::string("drug, 10 uM"));
        QCOMPARE(csv[2][2], std::string("0"));
        // A median that is NaN becomes an empty cell, not the text "nan".
        QCOMPARE(csv[3][8], std::string(""));
        QCOMPARE(csv[3][11], std::string("not a workbook"));
    }

    void figure_tables_follow_the_comparison() {
        const std::vector<study_row> rows = two_condition_rows();
        const study::comparison c = study::compare(rows);

        const test::records summaries = csv_of(study::workbook_summaries_table(rows, c, "D"));
        QCOMPARE(summaries.size(), std::size_t{10});
        QCOMPARE(summaries[0],
                 (strings{"workbook", "condition", "D n", "D mean", "D median", "D SD", "D IQR"}));
        // Only the nine counted rows appear, grouped by condition and in input order within each:
        // ctrl fills rows 1 to 4 and drug starts at row 5, though the input alternates.
        QCOMPARE(summaries[4][0], std::string("ctrl/c4.xlsx"));
        QCOMPARE(summaries[5][0], std::string("drug/d1.xlsx"));
        QCOMPARE(summaries[5][4], std::string("2.1"));

        const test::records tests = csv_of(study::comparison_table(c, "D"));
        // A header and four lines of tests. The two conditions take the left-hand cells of rows 1
        // and 2, so those are empty from row 3.
        QCOMPARE(tests.size(), std::size_t{5});
        QCOMPARE(tests[0],
                 (strings{"condition", "workbooks", "D mean of workbook medians", "95% CI low",
                          "95% CI high", "test", "statistic", "df", "df2", "p"}));
        QCOMPARE(tests[2][0], std::string("drug"));
        QCOMPARE(tests[2][1], std::string("5"));
        QCOMPARE(tests[3][0], std::string(""));
        QCOMPARE(tests[1][5], std::string("Welch t (drug vs ctrl)"));
        QCOMPARE(tests[2][5], std::string("Mann-Whitney U exact (drug vs ctrl)"));
        QCOMPARE(tests[2][6], std::string("20"));
        QCOMPARE(tests[4][5], std::string("Cliff delta (drug vs ctrl)"));
        QCOMPARE(tests[4][6], std::string("1"));
        // Cliff's delta is an effect size without a p value, so its last cell stays empty.
        QCOMPARE(tests[4][9], std::string(""));
    }

    void pixel_values_come_in_long_form() {
        // The second workbook has a value but no coordinates. Its value must still be exported,
        // with x and y empty.
        const std::vector<study::workbook_values> w{
            {"ctrl/c1.xlsx", "ctrl", {{0, 0}, {1, 0}}, {1.5, 2.5}},
            {"drug/d1.xlsx", "drug", {}, {3.5}},
        };
        const test::records csv = csv_of(study::pixel_values_table(w, "D [um2/s]"));
        QCOMPARE(csv, (test::records{{"workbook", "condition", "x", "y", "D [um2/s]"},
                                     {"ctrl/c1.xlsx", "ctrl", "0", "0", "1.5"},
                                     {"ctrl/c1.xlsx", "ctrl", "1", "0", "2.5"},
                                     {"drug/d1.xlsx", "drug", "", "", "3.5"}}));
    }

    void trace_lines_data() {
        QTest::addColumn<double>("welch");
        QTest::addColumn<double>("mann_whitney");
        QTest::addColumn<QString>("tail");
        // Values are cut to three significant digits without trailing zeros: 0.045649 becomes
        // 0.0456 and 1.0 becomes 1. The plain literal is stored by Qt Test as a QString, which is
        // why the tail column has that type.
        QTest::newRow("three digits")
            << 0.0123456 << 0.045649 << " p(Welch)=0.0123 p(Mann-Whitney)=0.0456";
        QTest::newRow("tiny and one") << 1.5e-5 << 1.0 << " p(Welch)=1.5e-05 p(Mann-Whitney)=1";
        QTest::newRow("no p") << NaN << 0.2 << " p(Welch)=nan p(Mann-Whitney)=0.2";
    }
    void trace_lines() {
        QFETCH(double, welch);
        QFETCH(double, mann_whitney);
        QFETCH(QString, tail);
        study::comparison c = study::compare(two_condition_rows());
        // Overwriting the p values of a real comparison tests the formatting alone, with numbers
        // the data would not give. It relies on the rows having exactly two conditions, as
        // otherwise two would be empty.
        c.two->welch.p = welch;
        c.two->mann_whitney.p = mann_whitney;
        QCOMPARE(QString::fromStdString(study::compare_trace("D", c)),
                 "COMPARE: D 2 conditions 9 workbooks" + tail);
    }

    void trace_lines_without_p_values() {
        QCOMPARE(study::study_trace(20, 3), std::string("STUDY: 20 workbooks 3 conditions"));
        std::vector<study_row> rows = two_condition_rows();
        rows.push_back(row("mut/m1.xlsx", "mut", 1.5));
        // With three conditions the line ends after the counts and shows no p values. The added
        // mut row makes ten workbooks.
        QCOMPARE(study::compare_trace("ACF1 N", study::compare(rows)),
                 std::string("COMPARE: ACF1 N 3 conditions 10 workbooks"));
        QCOMPARE(study::ecdf_trace("D", 2, 9), std::string("ECDF: D 2 conditions 9 workbooks"));
        QCOMPARE(study::maps_trace("D", 2), std::string("MAPS: D 2 workbooks"));
    }
};

// Runs the tests without creating an application object, so nothing here may need an event loop or
// a window. The moc file must be included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_APPLESS_MAIN(study_test)
#include "study_test.moc"
