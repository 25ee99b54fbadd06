/*
 * Assigns each workbook a condition from its path, compares the conditions on one median per
 * workbook, and lays the results out as export tables and one-line texts. conditions_of prepares a
 * rule once and applies it to every path, with the outermost folder as the fallback.
 * summarize_workbook reduces pixel values to the figures that compare groups by condition name.
 * test_lines flattens the outcome of compare into the lines that comparison_table prints.
 * Conditions stand in order of first appearance in the rows, and that order decides which is first
 * and second in every signed figure. Indices kept in a comparison refer to the rows given to
 * compare.
 */
#include "study/study_table.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>

#include "shell/number_format.h"
#include "workbook/folder_scan.h"

namespace velmora::study {

namespace {

// A rule ready to apply to many names: the pattern compiled once.
struct prepared_rule {
    // Held by reference, so the rule must outlive the prepared copy; conditions_of keeps both
    // within one call.
    const condition_rule& rule;
    // RE2 matches in time linear in the name, whatever the pattern: a hostile file name cannot
    // make a rule take exponential time, as a backtracking matcher would.
    std::unique_ptr<re2::RE2> pattern;
};

// The folders of a workbook's path below the loaded folder, outermost first.
std::vector<std::string> folders_of(const std::filesystem::path& relative) {
    // parent_path drops the file name first, so "A/B/x.xlsx" gives A and B, and a workbook
    // directly in the loaded folder gives an empty list.
    std::vector<std::string> out;
    for (const std::filesystem::path& part : relative.parent_path()) {
        if (part.empty() || part == "." || part == "/") continue;
        out.push_back(part.string());
    }
    return out;
}

// The condition a rule takes from a workbook's path below the folder and its file name's stem,
// nothing when it does not match.
using name_taker = std::optional<std::string> (*)(const prepared_rule&,
                                                  const std::filesystem::path& relative,
                                                  const std::string& stem);

// Never names a condition, so conditions_of falls through to condition_of, which takes the
// outermost folder.
std::optional<std::string> take_nothing(const prepared_rule&, const std::filesystem::path&,
                                        const std::string&) {
    return {};
}

// Level 1 is the outermost folder. A workbook that lies less deep than the level gives nothing and
// so falls back to its first folder. The test for 0 must stay ahead of the index, because part - 1
// is unsigned and would wrap.
std::optional<std::string> take_folder(const prepared_rule& r,
                                       const std::filesystem::path& relative, const std::string&) {
    const std::vector<std::string> folders = folders_of(relative);
    if (r.rule.part == 0 || r.rule.part > folders.size()) return {};
    return workbook::display_name(folders[r.rule.part - 1]);
}

// Counts only non-empty pieces, so repeated or leading separators do not shift the numbering. With
// separators "_" and part 2, "ctrl__03" gives "ctrl" at 0 to 4, skips the empty piece at 5, and
// returns "03" from 6.
std::optional<std::string> take_part(const prepared_rule& r, const std::filesystem::path&,
                                     const std::string& stem) {
    std::size_t seen = 0;
    std::size_t start = 0;
    while (start <= stem.size()) {
        std::size_t end = stem.find_first_of(r.rule.separators, start);
        // The last piece has no separator after it and ends with the stem; start then becomes size
        // + 1, which ends the loop.
        if (end == std::string::npos) end = stem.size();
        if (end > start && ++seen == r.rule.part) return stem.substr(start, end - start);
        start = end + 1;
    }
    return {};
}

// The pattern may match anywhere in the stem. A capture group that took no part in the match or
// matched no characters counts as no match, so that no condition gets an empty name this way.
std::optional<std::string> take_match(const prepared_rule& r, const std::filesystem::path&,
                                      const std::string& stem) {
    re2::StringPiece group;
    if (!re2::RE2::PartialMatch(stem, *r.pattern, &group) || group.empty()) return {};
    // The group points into the stem's own characters, so the text is copied out before it is
    // returned.
    return std::string(group.data(), group.size());
}

// Ties a kind of rule to the function that carries it out, so adding a kind means one row here
// plus whatever checks prepare needs.
struct rule_kind_row {
    condition_rule_kind kind;
    name_taker take;
};

// The order of the rows is the order in which condition_rule_kinds hands the kinds out.
constexpr rule_kind_row rule_kind_rows[] = {
    {{condition_source::folder, "First folder"}, take_nothing},
    {{condition_source::name_part, "Part of the file name"}, take_part},
    {{condition_source::name_pattern, "Pattern in the file name"}, take_match},
    {{condition_source::folder_level, "Folder at level"}, take_folder},
};

// A source without a row throws instead of silently grouping the workbooks by some other rule.
const rule_kind_row& row_of(condition_source source) {
    for (const rule_kind_row& row : rule_kind_rows) {
        if (row.kind.source == source) return row;
    }
    throw rule_error("unknown kind of condition rule");
}

// Checks a rule and compiles its pattern before any path is looked at, so a bad rule throws
// rule_error even for an empty list of paths. The pattern stays null for the other sources;
// take_match dereferences it and relies on this function having run.
prepared_rule prepare(const condition_rule& rule) {
    prepared_rule out{rule, {}};
    // take_part raises its count before comparing, so part 0 could never match, and without
    // separators the whole stem would be a single piece. Both would quietly fall back to the
    // folder for every workbook.
    if (rule.source == condition_source::name_part) {
        if (rule.part == 0) throw rule_error("the part of the file name is counted from 1");
        if (rule.separators.empty()) throw rule_error("no separator characters to split at");
    }
    if (rule.source == condition_source::folder_level && rule.part == 0)
        throw rule_error("the folder level is counted from 1");
    if (rule.source == condition_source::name_pattern) {
        re2::RE2::Options options;
        // RE2 would otherwise also write a bad pattern to its own log; here the message travels
        // with the exception.
        options.set_log_errors(false);
        out.pattern = std::make_unique<re2::RE2>(rule.pattern, options);
        if (!out.pattern->ok()) {
            throw rule_error("not a regular expression: " + rule.pattern + " (" +
                             out.pattern->error() + ")");
        }
        // take_match reads one group. With none RE2 would report no match for every name, and with
        // several it would be unclear which one names the condition.
        if (out.pattern->NumberOfCapturingGroups() != 1) {
            throw rule_error("the pattern needs exactly one capture group: " + rule.pattern);
        }
    }
    return out;
}

// Drops infinities as well as NaN: summarize requires values without NaN, and a single infinity
// would make the mean infinite.
std::vector<double> finite_only(std::span<const double> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values) {
        if (std::isfinite(v)) out.push_back(v);
    }
    return out;
}

// A uniform integer in [0, bound), bound > 0, from the engine's raw 64-bit output: outputs below
// 2^64 mod bound are drawn again, so that the rest fall evenly on every remainder. Written out
// because std::uniform_int_distribution may differ between standard libraries.
std::uint64_t below(std::mt19937_64& engine, std::uint64_t bound) {
    // Unsigned wrap-around makes 0 - bound equal 2^64 - bound, which has the same remainder as
    // 2^64 itself. For bound 10 the remainder is 6, so outputs 0 to 5 are redrawn and the 2^64 - 6
    // left are a whole multiple of 10.
    const std::uint64_t skip = (0 - bound) % bound;
    for (;;) {
        const std::uint64_t r = engine();
        if (r >= skip) return r % bound;
    }
}

// A double in [0, 1) from the top 53 bits of one raw output.
double unit(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1p-53; }

// Starts a column without cells. The tables below fill either its texts or its values, not both.
data_export::column heading(std::string text) { return {std::move(text), {}, {}}; }

std::string join(std::string_view a, std::string_view b) {
    std::string out(a);
    out += ' ';
    out += b;
    return out;
}

// The longest 64-bit count has 20 digits, so 24 characters suffice. to_chars writes no terminator,
// hence the string is built from the range.
std::string count_text(std::size_t n) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    return std::string(buf, end);
}

std::string p_text(double p) { return shell::number_to_digits(p, 3); }

}  // namespace

// Orders names with their digit runs read as numbers, so "s2" comes before "s10": the runs have
// lengths 1 and 2. The runs are never converted to integers, so a run of any length compares
// without overflow.
bool natural_less(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Leading zeros aside, the longer run of digits is the larger number.
            std::size_t i0 = i, j0 = j;
            while (i0 < a.size() && a[i0] == '0') ++i0;
            while (j0 < b.size() && b[j0] == '0') ++j0;
            std::size_t i1 = i0, j1 = j0;
            while (i1 < a.size() && digit(a[i1])) ++i1;
            while (j1 < b.size() && digit(b[j1])) ++j1;
            if (i1 - i0 != j1 - j0) return i1 - i0 < j1 - j0;
            // Runs of equal length without leading zeros order as text exactly as they do as
            // numbers.
            if (const int c = a.substr(i0, i1 - i0).compare(b.substr(j0, j1 - j0)); c != 0)
                return c < 0;
            // The numbers are equal, so both positions jump past their whole runs, which may
            // differ in length because of leading zeros.
            i = i1;
            j = j1;
            continue;
        }
        // Compared as unsigned bytes, so characters outside ASCII sort after it whether or not
        // plain char is signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // At least one name is used up here, so the one with nothing left comes first. What remains is
    // compared rather than the full length, because zeros skipped earlier make the positions
    // differ: "07" comes before "7a", with 0 and 1 bytes left.
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Equal as numbers ("7" and "07"): the bytes decide, so that the order is total.
    return a < b;
}

std::string condition_of(const std::filesystem::path& relative) {
    const std::vector<std::string> folders = folders_of(relative);
    if (folders.empty()) return std::string(top_condition);
    return workbook::display_name(folders.front());
}

// Copies out just the kinds, since the rows also carry the functions. The list is built on the
// first call and lives to the end of the program, so the span stays valid.
std::span<const condition_rule_kind> condition_rule_kinds() {
    static const std::vector<condition_rule_kind> kinds = [] {
        std::vector<condition_rule_kind> out;
        for (const rule_kind_row& row : rule_kind_rows) out.push_back(row.kind);
        return out;
    }();
    return kinds;
}

// Gives one condition per path, in the order of the paths, so callers can pair the two by index. A
// path the rule does not match takes its outermost folder instead, or top_condition when it has
// none.
std::vector<std::string> conditions_of(const condition_rule& rule,
                                       std::span<const std::filesystem::path> relative_paths) {
    const prepared_rule prepared = prepare(rule);
    const name_taker take = row_of(rule.source).take;
    std::vector<std::string> out;
    out.reserve(relative_paths.size());
    for (const std::filesystem::path& relative : relative_paths) {
        // The rule sees the stem as display_name returns it, so separators and patterns have to
        // fit that form rather than the raw file name.
        const std::string stem = workbook::display_name(relative.filename().stem().string());
        std::optional<std::string> named = take(prepared, relative, stem);
        out.push_back(named ? std::move(*named) : condition_of(relative));
    }
    return out;
}

// The three counts pass through as given, while used is counted here from the finite values. With
// no finite value used is 0 and the other figures are NaN, which compare takes as the sign to
// leave the workbook out.
workbook_summary summarize_workbook(std::size_t pixels, std::size_t valid, std::size_t passing,
                                    std::span<const double> values) {
    const summary s = summarize(finite_only(values));
    workbook_summary out;
    out.pixels = pixels;
    out.valid = valid;
    out.passing = passing;
    out.used = s.n;
    out.mean = s.mean;
    out.median = s.median;
    out.sd = s.sd;
    out.iqr = s.iqr;
    return out;
}

std::string_view reason_text(left_out_reason reason) {
    switch (reason) {
        case left_out_reason::error:
            return "error";
        case left_out_reason::unticked:
            return "unticked";
        case left_out_reason::no_passing_pixel:
            return "no passing pixel";
        case left_out_reason::no_finite_value:
            return "no finite value";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new reason has no text.
    return {};
}

// Every workbook counts as one observation, its median, so n in the tests is the number of
// workbooks and not of pixels. Each row ends up either in one condition or in left_out with one
// reason; an error is checked first, then the tick, then the median, so a failed and unticked row
// is listed as an error.
comparison compare(std::span<const study_row> rows) {
    comparison out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const study_row& row = rows[i];
        if (!row.error.empty()) {
            out.left_out.push_back({i, row.path, left_out_reason::error});
            continue;
        }
        if (!row.included) {
            out.left_out.push_back({i, row.path, left_out_reason::unticked});
            continue;
        }
        // A median that is not finite must stay out, since the statistics require values without
        // NaN.
        if (!std::isfinite(row.summary.median)) {
            out.left_out.push_back({i, row.path,
                                    row.summary.passing == 0 && row.summary.used == 0
                                        ? left_out_reason::no_passing_pixel
                                        : left_out_reason::no_finite_value});
            continue;
        }
        auto it = std::find_if(out.conditions.begin(), out.conditions.end(),
                               [&](const condition_summary& c) { return c.name == row.condition; });
        if (it == out.conditions.end()) {
            out.conditions.push_back({row.condition, {}, {}, {}});
            // push_back may move the whole vector, so the iterator is taken afresh.
            it = out.conditions.end() - 1;
        }
        // rows and medians grow together, so the same position in both means the same workbook.
        it->rows.push_back(i);
        it->medians.push_back(row.summary.median);
        ++out.workbooks;
    }
    // The spans point into the medians, so they are taken only after every row has been sorted in;
    // a later push_back could leave them dangling.
    std::vector<std::span<const double>> groups;
    for (condition_summary& c : out.conditions) {
        c.mean = mean_with_ci(c.medians);
        groups.emplace_back(c.medians);
    }
    // With no condition or just one there is nothing to compare, and both two and many stay empty.
    if (groups.size() == 2) {
        // Second against first throughout; see two_conditions.
        const std::span<const double> first = groups[0];
        const std::span<const double> second = groups[1];
        // Passing second before first makes a positive figure mean that the second condition is
        // higher. For medians 1, 2 against 3, 4 all four pairs favour the second, and Cliff's
        // delta is (4 - 0) / 4 = 1.
        out.two = two_conditions{welch_t_test(second, first), mann_whitney(second, first),
                                 hedges_g(second, first), cliffs_delta(second, first)};
    } else if (groups.size() > 2) {
        out.many = many_conditions{kruskal_wallis(groups), welch_anova(groups),
                                   games_howell(groups), dunn_holm(groups)};
    }
    return out;
}

namespace {

// The last field is the primary flag, which test_lines copies into every line of that kind.
constexpr test_kind_row test_kind_rows[] = {
    {test_kind::welch_t, "Welch t", true},
    {test_kind::mann_whitney, "Mann-Whitney U", false},
    {test_kind::hedges_g, "Hedges g", false},
    {test_kind::cliffs_delta, "Cliff delta", false},
    {test_kind::kruskal_wallis, "Kruskal-Wallis H", false},
    {test_kind::welch_anova, "Welch ANOVA F", true},
    {test_kind::games_howell, "Games-Howell t", true},
    {test_kind::dunn_holm, "Dunn z, Holm-adjusted p", false},
};

// Finding no row means that a kind was added without extending the table, a programming mistake
// and not bad input, hence logic_error.
const test_kind_row& row_of(test_kind kind) {
    for (const test_kind_row& r : test_kind_rows) {
        if (r.kind == kind) return r;
    }
    throw std::logic_error("a test without its row");
}

}  // namespace

// The array lives as long as the program, so the span can be kept.
std::span<const test_kind_row> test_kinds() { return test_kind_rows; }

// Two conditions give 4 lines. Three give 2 lines over all groups, then 3 pairs for Games-Howell
// and 3 for Dunn, 8 in all; fewer than two give none. A figure that a test does not have is passed
// as NaN.
std::vector<test_line> test_lines(const comparison& c) {
    std::vector<test_line> out;
    const auto add = [&](test_kind kind, std::string_view first, std::string_view second,
                         double statistic, double df, double df2, double p,
                         std::string_view suffix = {}) {
        const test_kind_row& r = row_of(kind);
        out.push_back({kind, std::string(r.name) + std::string(suffix), std::string(first),
                       std::string(second), statistic, df, df2, p, r.primary});
    };
    if (c.two) {
        const two_conditions& two = *c.two;
        const std::string& first = c.conditions[0].name;
        const std::string& second = c.conditions[1].name;
        add(test_kind::welch_t, first, second, two.welch.statistic, two.welch.df, no_value,
            two.welch.p);
        // The suffix records which way the p-value was obtained, since that depends on the sample
        // sizes and on ties.
        add(test_kind::mann_whitney, first, second, two.mann_whitney.u, no_value, no_value,
            two.mann_whitney.p, two.mann_whitney.exact ? " exact" : " normal approximation");
        add(test_kind::hedges_g, first, second, two.hedges_g, no_value, no_value, no_value);
        add(test_kind::cliffs_delta, first, second, two.cliffs_delta, no_value, no_value, no_value);
    }
    if (c.many) {
        const many_conditions& many = *c.many;
        // The names stay empty for tests over all groups, and comparison_table goes by that to
        // print the test without a pair.
        add(test_kind::kruskal_wallis, {}, {}, many.kruskal_wallis.statistic,
            many.kruskal_wallis.df, no_value, many.kruskal_wallis.p);
        add(test_kind::welch_anova, {}, {}, many.welch_anova.f, many.welch_anova.df1,
            many.welch_anova.df2, many.welch_anova.p);
        // Pointers are paired with the kinds so that the lists of pairs are not copied.
        for (const auto& [kind, tests] : {std::pair{test_kind::games_howell, &many.games_howell},
                                          std::pair{test_kind::dunn_holm, &many.dunn}}) {
            for (const pair_test& t : *tests) {
                // The p-value reported is the one adjusted for all pairs, not the pair's own.
                add(kind, c.conditions[t.first].name, c.conditions[t.second].name, t.statistic,
                    t.df, no_value, t.p_adjusted);
            }
        }
    }
    return out;
}

// With count at most limit every index is kept in order and the engine is used for the jitter
// alone. The order of the draws is part of the result: an extra or moved draw would change the
// points for every existing seed.
drawn_points draw_subsample(std::size_t count, std::size_t limit, std::uint64_t seed) {
    // The Mersenne Twister's output is fixed by the standard for a given seed; everything below
    // uses only its raw output, so the points are the same everywhere. Algorithm: a partial
    // Fisher-Yates shuffle of the indices 0..count-1 (for i = 0..limit-1 swap place i with
    // i + below(count - i)), the first `limit` places sorted ascending, then one jitter
    // -0.3 + 0.6 unit() per chosen index in that order.
    std::mt19937_64 engine(seed);
    drawn_points out;
    out.index.resize(count);
    std::iota(out.index.begin(), out.index.end(), std::size_t{0});
    if (count > limit) {
        for (std::size_t i = 0; i < limit; ++i) {
            // As i < limit < count, the bound is at least 1, as below requires. For count 5 and
            // limit 2 the bounds are 5 and then 4, so a place already filled is not drawn from
            // again.
            std::swap(out.index[i], out.index[i + below(engine, count - i)]);
        }
        out.index.resize(limit);
        std::sort(out.index.begin(), out.index.end());
    }
    out.jitter.reserve(out.index.size());
    for (std::size_t i = 0; i < out.index.size(); ++i)
        out.jitter.push_back(-0.3 + 0.6 * unit(engine));
    return out;
}

// Lists every row, including those with an error or left unticked, unlike
// workbook_summaries_table. Cells go in by column number, so a new heading in the middle means
// renumbering the lines below it, and each row must add one cell to every column.
data_export::table study_table(std::span<const study_row> rows, std::string_view parameter) {
    data_export::table t;
    t.columns = {heading("workbook"),
                 heading("condition"),
                 heading("included"),
                 heading("pixels"),
                 heading("valid pixels"),
                 heading("passing pixels"),
                 heading(join(parameter, "n")),
                 heading(join(parameter, "mean")),
                 heading(join(parameter, "median")),
                 heading(join(parameter, "SD")),
                 heading(join(parameter, "IQR")),
                 heading("error")};
    for (const study_row& row : rows) {
        const workbook_summary& s = row.summary;
        t.columns[0].texts.push_back(row.path);
        t.columns[1].texts.push_back(row.condition);
        t.columns[2].values.push_back(row.included ? 1.0 : 0.0);
        t.columns[3].values.push_back(static_cast<double>(s.pixels));
        t.columns[4].values.push_back(static_cast<double>(s.valid));
        t.columns[5].values.push_back(static_cast<double>(s.passing));
        t.columns[6].values.push_back(static_cast<double>(s.used));
        t.columns[7].values.push_back(s.mean);
        t.columns[8].values.push_back(s.median);
        t.columns[9].values.push_back(s.sd);
        t.columns[10].values.push_back(s.iqr);
        t.columns[11].texts.push_back(row.error);
    }
    return t;
}

// Lists only the workbooks that took part, grouped by condition. The rows must be the same, in the
// same order, as those given to compare, because the conditions hold indices into them.
data_export::table workbook_summaries_table(std::span<const study_row> rows, const comparison& c,
                                            std::string_view parameter) {
    data_export::table t;
    t.columns = {heading("workbook"),
                 heading("condition"),
                 heading(join(parameter, "n")),
                 heading(join(parameter, "mean")),
                 heading(join(parameter, "median")),
                 heading(join(parameter, "SD")),
                 heading(join(parameter, "IQR"))};
    for (const condition_summary& condition : c.conditions) {
        for (std::size_t i : condition.rows) {
            const workbook_summary& s = rows[i].summary;
            t.columns[0].texts.push_back(rows[i].path);
            t.columns[1].texts.push_back(condition.name);
            t.columns[2].values.push_back(static_cast<double>(s.used));
            t.columns[3].values.push_back(s.mean);
            t.columns[4].values.push_back(s.median);
            t.columns[5].values.push_back(s.sd);
            t.columns[6].values.push_back(s.iqr);
        }
    }
    return t;
}

// Two lists stand side by side: the first five columns have one cell per condition, the last five
// one per test line. Two conditions therefore give columns of 2 and of 4 cells, and cells at the
// same height do not belong together.
data_export::table comparison_table(const comparison& c, std::string_view parameter) {
    data_export::table t;
    t.columns = {heading("condition"),
                 heading("workbooks"),
                 heading(join(parameter, "mean of workbook medians")),
                 heading("95% CI low"),
                 heading("95% CI high"),
                 heading("test"),
                 heading("statistic"),
                 heading("df"),
                 heading("df2"),
                 heading("p")};
    for (const condition_summary& condition : c.conditions) {
        t.columns[0].texts.push_back(condition.name);
        t.columns[1].values.push_back(static_cast<double>(condition.mean.n));
        t.columns[2].values.push_back(condition.mean.mean);
        t.columns[3].values.push_back(condition.mean.low);
        t.columns[4].values.push_back(condition.mean.high);
    }
    for (const test_line& line : test_lines(c)) {
        // The second condition is named first because the figures are signed that way, as in
        // "Welch t (B vs A)" for a first condition A.
        t.columns[5].texts.push_back(line.first.empty() ? line.test
                                                        : line.test + " (" + line.second + " vs " +
                                                              line.first + ")");
        t.columns[6].values.push_back(line.statistic);
        t.columns[7].values.push_back(line.df);
        t.columns[8].values.push_back(line.df2);
        t.columns[9].values.push_back(line.p);
    }
    return t;
}

data_export::table pixel_values_table(std::span<const workbook_values> workbooks,
                                      std::string_view parameter) {
    data_export::table t;
    t.columns = {heading("workbook"), heading("condition"), heading("x"), heading("y"),
                 heading(std::string(parameter))};
    // Adding up the sizes first lets each column reserve its space once, since there is one row
    // per pixel value.
    std::size_t total = 0;
    for (const workbook_values& w : workbooks) total += w.values.size();
    t.columns[0].texts.reserve(total);
    t.columns[1].texts.reserve(total);
    for (std::size_t c = 2; c < 5; ++c) t.columns[c].values.reserve(total);
    for (const workbook_values& w : workbooks) {
        // Coordinates are used only when there is exactly one per value; otherwise x and y are NaN
        // for the whole workbook, and its values are still written.
        const bool labelled = w.pixels.size() == w.values.size();
        for (std::size_t i = 0; i < w.values.size(); ++i) {
            t.columns[0].texts.push_back(w.path);
            t.columns[1].texts.push_back(w.condition);
            t.columns[2].values.push_back(labelled ? static_cast<double>(w.pixels[i].x) : no_value);
            t.columns[3].values.push_back(labelled ? static_cast<double>(w.pixels[i].y) : no_value);
            t.columns[4].values.push_back(w.values[i]);
        }
    }
    return t;
}

std::string study_trace(std::size_t workbooks, std::size_t conditions) {
    return "STUDY: " + count_text(workbooks) + " workbooks " + count_text(conditions) +
           " conditions";
}

// Counts only the workbooks that entered the comparison, and adds p-values only for two
// conditions.
std::string compare_trace(std::string_view parameter, const comparison& c) {
    std::string line = "COMPARE: " + std::string(parameter) + " " +
                       count_text(c.conditions.size()) + " conditions " + count_text(c.workbooks) +
                       " workbooks";
    if (c.two) {
        line += " p(Welch)=" + p_text(c.two->welch.p);
        line += " p(Mann-Whitney)=" + p_text(c.two->mann_whitney.p);
    }
    return line;
}

// Conditions come before workbooks here, the reverse of study_trace. Both are plain counts, so
// swapped arguments would still compile.
std::string ecdf_trace(std::string_view parameter, std::size_t conditions, std::size_t workbooks) {
    return "ECDF: " + std::string(parameter) + " " + count_text(conditions) + " conditions " +
           count_text(workbooks) + " workbooks";
}

std::string maps_trace(std::string_view parameter, std::size_t workbooks) {
    return "MAPS: " + std::string(parameter) + " " + count_text(workbooks) + " workbooks";
}

}  // namespace velmora::study
