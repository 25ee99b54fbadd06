// Statistics, histogram bins, the pixel filter and the per-pixel parameter samples behind the
// histogram and scatter windows.
#include <QtTest>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "fcs/pixel_filter.h"
#include "fcs/sheet_readers.h"
#include "model/export_model.h"
#include "param_views/param_export.h"
#include "param_views/param_samples.h"
#include "param_views/param_stats.h"
#include "support/memory_workbook.h"

using namespace velmora;
using namespace velmora::test;
using param_views::value_scale;
using doubles = std::vector<double>;
using counts = std::vector<std::size_t>;
using pixels = std::vector<fcs::pixel_coord>;

// Follows fit parameters from workbook cells to the numbers that are drawn and exported.
// four_pixels() builds a sheet in memory; export_model and a pixel_filter choose its pixels, and
// read_samples() turns those into arrays of values. Statistics, bin counts and histograms are
// tested on plain arrays, and the finished histograms and samples go through to_csv() to check the
// exported text. The metatype declarations let test tables carry these column types.
Q_DECLARE_METATYPE(value_scale)
Q_DECLARE_METATYPE(counts)
Q_DECLARE_METATYPE(pixels)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// NaN equals only NaN here, since an expected NaN means no result. The tolerance is relative to b
// above 1 and absolute below: b = 100 allows 1e-10, b = 0.01 allows 1e-12. Values of the order of
// 1e-12 therefore cannot be told apart with it and need another comparison.
bool same(double a, double b, double tol = 1e-12) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b));
}

// The sizes are compared first because the loop indexes b by the length of a.
bool same(const doubles& a, const doubles& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

QByteArray show(const doubles& v) {
    QByteArray s = "{";
    for (double d : v) s += QByteArray::number(d, 'g', 10) + " ";
    return s + "}";
}

doubles one_to(int n) {
    doubles v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

// Pixels (0..3, 0) with N and reduced Chi2; (3, 0) has a failed fit.
std::shared_ptr<workbook::workbook> four_pixels() {
    // The header and the rows below share fixed positions: N is at index 1, D at 2, reduced Chi2
    // at 12 and the fit status at 14. The empty cells hold the places between them.
    mem_sheet params{"CF - Fit Parameters",
                     {{"Coordinate",
                       "N",
                       "D",
                       {},
                       {},
                       {},
                       {},
                       {},
                       {},
                       {},
                       {},
                       {},
                       "reduced Chi2",
                       {},
                       "valid pixels"}}};
    // Builds a row to match the header: three cells, padded to 12 so that Chi2 lands at index 12,
    // then one empty cell and the status at 14. A column moved in the header has to be moved here
    // too. D is 1e-12 for every pixel.
    auto row = [&](const char* label, mem_cell n, mem_cell chi2, double status) {
        mem_row r{label, n, 1e-12};
        r.resize(12);
        r.push_back(chi2);
        r.push_back({});
        r.push_back(status);
        params.rows.push_back(r);
    };
    row("(0, 0)", 5.0, 1.0, 1);
    row("(1, 0)", 0.0, 2.0, 1);    // both bounds of the example filter exactly
    row("(2, 0)", 4.0, 2.5, 1);    // Chi2 too high
    row("(3, 0)", 3.0, 1.5, 0);    // passes the filter, but its fit failed
    row("(4, 0)", "abc", 1.0, 1);  // N not a number
    row("(5, 0)", {}, 1.0, 1);     // N empty
    return make_workbook({settings_sheet(), params});
}

}  // namespace

// The slots share no state; each makes its own values or workbook, so one can be run alone or
// moved.
class fit_param_stats_test : public QObject {
    Q_OBJECT

private slots:
    void describe_values_data() {
        QTest::addColumn<doubles>("values");
        QTest::addColumn<int>("n");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("sd");
        QTest::addColumn<double>("median");
        // The standard deviation divides by n, not n - 1: the squared distances from 2.5 sum to 5,
        // and 5 / 4 = 1.25. The values come unsorted, and the median is the mean of the middle
        // two, 2 and 3.
        QTest::newRow("even count, NaN left out")
            << doubles{4, NaN, 1, 3, 2} << 4 << 2.5 << std::sqrt(1.25) << 2.5;
        QTest::newRow("odd count, median is the middle value")
            << doubles{10, 1, 2} << 3 << 13.0 / 3
            << std::sqrt(((10 - 13.0 / 3) * (10 - 13.0 / 3) + (1 - 13.0 / 3) * (1 - 13.0 / 3) +
                          (2 - 13.0 / 3) * (2 - 13.0 / 3)) /
                         3)
            << 2.0;
        // Dividing by n gives a deviation of 0 for a single value, where n - 1 would give 0 / 0.
        QTest::newRow("one value") << doubles{7} << 1 << 7.0 << 0.0 << 7.0;
        QTest::newRow("all NaN") << doubles{NaN, NaN} << 0 << NaN << NaN << NaN;
        QTest::newRow("nothing") << doubles{} << 0 << NaN << NaN << NaN;
    }

    void describe_values() {
        QFETCH(doubles, values);
        QFETCH(int, n);
        QFETCH(double, mean);
        QFETCH(double, sd);
        QFETCH(double, median);
        const param_views::value_stats s = param_views::describe_values(values);
        // The tables hold counts as int; the cast gives QCOMPARE the same type on both sides.
        QCOMPARE(s.n, std::size_t(n));
        QVERIFY2(same(s.mean, mean), QByteArray::number(s.mean, 'g', 17));
        QVERIFY2(same(s.sd, sd), QByteArray::number(s.sd, 'g', 17));
        QVERIFY2(same(s.median, median), QByteArray::number(s.median, 'g', 17));
    }

    void quantiles_interpolate_between_ranks() {
        const doubles v{1, 2, 3, 4};
        // The rank is q * (n - 1), counted from 0, and a fraction interpolates to the next value:
        // 0.25 * 3 = 0.75 gives 1 + 0.75 = 1.75. The input must already be sorted in ascending
        // order; an empty one gives NaN.
        QCOMPARE(param_views::quantile_sorted(v, 0.25), 1.75);
        QCOMPARE(param_views::quantile_sorted(v, 0.75), 3.25);
        QCOMPARE(param_views::quantile_sorted(v, 0.0), 1.0);
        QCOMPARE(param_views::quantile_sorted(v, 1.0), 4.0);
        QVERIFY(std::isnan(param_views::quantile_sorted(doubles{}, 0.5)));
    }

    void freedman_diaconis_bins_data() {
        QTest::addColumn<doubles>("values");
        QTest::addColumn<value_scale>("scale");
        QTest::addColumn<int>("bins");

        // 1..100: IQR 49.5, width 2 * 49.5 / 100^(1/3) = 21.3, span 99: 5 bins.
        QTest::newRow("evenly spread") << one_to(100) << value_scale::linear << 5;
        doubles decades;
        // The exponents run from 0.1 to 10 in steps of 0.1, a tenth of the row above, so the rule
        // again gives 5: the IQR is 4.95, the width 2.13 and the span 9.9.
        for (double k : one_to(100)) decades.push_back(std::pow(10.0, k / 10));
        QTest::newRow("log axis bins the exponents") << decades << value_scale::log << 5;
        doubles with_junk = one_to(100);
        // One infinity left in would make the span infinite, so non-finite values have to go
        // before any width is worked out.
        with_junk.insert(with_junk.end(), {NaN, inf, -inf});
        QTest::newRow("NaN and infinities left out") << with_junk << value_scale::linear << 5;
        doubles log_junk = decades;
        // log10 gives minus infinity for 0 and NaN for -5, so neither can have a place on a log
        // axis.
        log_junk.insert(log_junk.end(), {0.0, -5.0, NaN});
        QTest::newRow("log axis leaves out zero and below") << log_junk << value_scale::log << 5;
        // Seven equal values and one apart: IQR 0, so Sturges' log2(8) + 1 = 4 bins.
        QTest::newRow("IQR 0 falls back to Sturges")
            << doubles{0, 0, 0, 0, 0, 0, 0, 10} << value_scale::linear << 4;
        // Equal values have no span to divide, and the answer is a single bin. The rows below with
        // nothing usable expect 0 instead.
        QTest::newRow("one distinct value") << doubles{3, 3, 3} << value_scale::linear << 1;
        QTest::newRow("a single value") << doubles{3} << value_scale::linear << 1;
        QTest::newRow("all NaN") << doubles{NaN, NaN} << value_scale::linear << 0;
        QTest::newRow("nothing positive on a log axis") << doubles{0, -1} << value_scale::log << 0;
        // The IQR of these 1001 values is 500 and the bin width about 100, so a span of 1e12 would
        // ask for some 1e10 bins. The cap keeps one stray value from demanding that much memory.
        doubles outlier = one_to(1000);
        outlier.push_back(1e12);
        QTest::newRow("a far outlier is capped")
            << outlier << value_scale::linear << int(param_views::max_bins);
    }

    void freedman_diaconis_bins() {
        QFETCH(doubles, values);
        QFETCH(value_scale, scale);
        QFETCH(int, bins);
        QCOMPARE(param_views::freedman_diaconis_bins(values, scale), std::size_t(bins));
    }

    void histogram_edges_and_counts_data() {
        QTest::addColumn<doubles>("values");
        QTest::addColumn<int>("bins");
        QTest::addColumn<value_scale>("scale");
        QTest::addColumn<doubles>("edges");
        QTest::addColumn<counts>("expected");
        QTest::addColumn<int>("dropped");

        // An interior edge opens the bin on its right; the largest value stays in the last bin.
        QTest::newRow("edges split left-closed")
            << doubles{0, 1, 2, 3, 4} << 2 << value_scale::linear << doubles{0, 2, 4}
            << counts{2, 3} << 0;
        QTest::newRow("NaN dropped, order irrelevant")
            << doubles{4, NaN, 0, 4} << 4 << value_scale::linear << doubles{0, 1, 2, 3, 4}
            << counts{1, 0, 0, 2} << 1;
        // With no span to divide, the bin is as wide as the value itself and centred on it: 5 -
        // 2.5 to 5 + 2.5. That width would be 0 for the value 0, hence the fixed width of 1 in the
        // next row.
        QTest::newRow("one distinct value sits in a bin around it")
            << doubles{5, 5} << 1 << value_scale::linear << doubles{2.5, 7.5} << counts{2} << 0;
        QTest::newRow("zero gets a bin of width 1")
            << doubles{0} << 1 << value_scale::linear << doubles{-0.5, 0.5} << counts{1} << 0;
        // 1000 equals the last edge and stays in the last bin with 100, which opens it. Zero, -1
        // and NaN make up the three dropped.
        QTest::newRow("log axis: decades, non-positive dropped")
            << doubles{1, 10, 100, 1000, 0, -1, NaN} << 3 << value_scale::log
            << doubles{1, 10, 100, 1000} << counts{1, 1, 2} << 3;
        // The single exponent is 2, and the bin reaches half a decade to each side of it, from 1.5
        // to 2.5.
        QTest::newRow("log axis, one value: a decade around it")
            << doubles{100} << 1 << value_scale::log
            << doubles{std::pow(10.0, 1.5), std::pow(10.0, 2.5)} << counts{1} << 0;
        // Five bins over 1 to 100 are 19.8 wide, so the first ends at 20.8 and holds the 20 values
        // 1 to 20.
        QTest::newRow("bin count 0 takes the automatic number")
            << one_to(100) << 0 << value_scale::linear << doubles{1, 20.8, 40.6, 60.4, 80.2, 100}
            << counts{20, 20, 20, 20, 20} << 0;
        // When no value is left the histogram has neither edges nor counts, whatever number of
        // bins was asked for, so code that reads the first edge must check for that.
        QTest::newRow("nothing to bin")
            << doubles{NaN} << 5 << value_scale::linear << doubles{} << counts{} << 1;
    }

    void histogram_edges_and_counts() {
        QFETCH(doubles, values);
        QFETCH(int, bins);
        QFETCH(value_scale, scale);
        QFETCH(doubles, edges);
        QFETCH(counts, expected);
        QFETCH(int, dropped);
        const param_views::histogram h =
            param_views::make_histogram(values, std::size_t(bins), scale);
        // The edges are computed numbers and are compared with a tolerance; the counts below have
        // to match exactly.
        QVERIFY2(same(h.edges, edges), show(h.edges));
        QCOMPARE(h.counts, expected);
        QCOMPARE(h.dropped, std::size_t(dropped));
        std::size_t total = 0;
        for (std::size_t c : h.counts) total += c;
        QCOMPARE(h.binned, total);
    }

    void histogram_of_many_values_counts_each_once() {
        doubles v;
        // The values lie between 0 and 2e-12, so binning that relied on an absolute tolerance
        // would put them in the wrong place or lose them.
        for (int i = 0; i < 16384; ++i) v.push_back(1e-12 * (1 + std::sin(i * 0.37)));
        for (value_scale scale : {value_scale::linear, value_scale::log}) {
            const param_views::histogram h = param_views::make_histogram(v, 0, scale);
            QVERIFY(!h.counts.empty() && h.counts.size() <= param_views::max_bins);
            QCOMPARE(h.edges.size(), h.counts.size() + 1);
            // Every value must be either binned or dropped. The sum is checked, not binned alone,
            // because a log axis may drop a value that is not positive.
            QCOMPARE(h.binned + h.dropped, v.size());
            QVERIFY(std::is_sorted(h.edges.begin(), h.edges.end()));
        }
    }

    // What Export Data writes must be what was counted: the outer edges are the extreme values
    // themselves, and recounting the values with the exported edges (each bin closed on the
    // left, the last on both sides) gives the exported counts.
    void histogram_counts_agree_with_the_exported_edges_data() {
        QTest::addColumn<doubles>("values");
        QTest::addColumn<int>("bins");
        QTest::addColumn<value_scale>("scale");
        QTest::addColumn<QString>("first_row");  // the first data row of the CSV
        // 0.1 + 3 * (0.8 / 12) is 0.30000000000000004: 0.3 lies below that edge.
        QTest::newRow("linear: value just below a computed edge")
            << doubles{0.1, 0.2, 0.3, 0.9} << 12 << value_scale::linear
            << "0.1,0.16666666666666669,1";
        // 0.6 lies ten widths of 0.015 above 0.45. A bin number found by division could round to
        // either side of that edge, so the count has to follow the edge as it is exported.
        QTest::newRow("linear: value on a computed edge")
            << doubles{0.45, 0.6, 0.63} << 12 << value_scale::linear << "0.45,0.465,1";
        // 10^log10(1.1e-12) is 1.1000000000000008e-12.
        QTest::newRow("log: outer edges are the values")
            << doubles{1.1e-12, 3e-12, 9.7e-12} << 3 << value_scale::log
            << "1.1e-12,2.272579238842886e-12,1";
        QTest::newRow("log: many bins on a short decade")
            << doubles{1.1e-12, 1.2e-12, 1.3e-12, 1.9e-12} << 40 << value_scale::log
            << "1.1e-12,1.1151331027637775e-12,1";
    }
    void histogram_counts_agree_with_the_exported_edges() {
        QFETCH(doubles, values);
        QFETCH(int, bins);
        QFETCH(value_scale, scale);
        QFETCH(QString, first_row);
        const param_views::histogram h =
            param_views::make_histogram(values, std::size_t(bins), scale);
        QCOMPARE(h.counts.size(), std::size_t(bins));
        // QCOMPARE lets doubles differ by about one part in 1e12, so this does not settle the last
        // digits. The exact comparisons in the loop and the CSV text do.
        QCOMPARE(h.edges.front(), *std::min_element(values.begin(), values.end()));
        QCOMPARE(h.edges.back(), *std::max_element(values.begin(), values.end()));
        QVERIFY(std::is_sorted(h.edges.begin(), h.edges.end()));
        counts recount(h.counts.size(), 0);
        for (double v : values) {
            // Recounts as a reader of the exported table would: move right while the value reaches
            // the next edge. The walk stops at the last bin, so the largest value, equal to the
            // last edge, is counted there.
            std::size_t bin = 0;
            while (bin + 1 < h.counts.size() && v >= h.edges[bin + 1]) ++bin;
            // Exact on purpose: a first edge of 1.1000000000000008e-12 would leave the value
            // 1.1e-12 outside its own bin.
            QVERIFY(v >= h.edges[bin] && v <= h.edges[bin + 1]);
            ++recount[bin];
        }
        QCOMPARE(h.counts, recount);
        const std::string csv = data_export::to_csv(param_views::histogram_table(h, "D"));
        // Skips the header; the 2 steps over the carriage return and line feed that end it.
        const auto second_line = csv.find("\r\n") + 2;
        QCOMPARE(QString::fromStdString(
                     csv.substr(second_line, csv.find("\r\n", second_line) - second_line)),
                 first_row);
    }

    // The example filter of a user: reduced Chi2 at most 2 and N from 0 on. Only pixels with a
    // valid fit pass, and M counts those: (3, 0) lies inside every range, but its fit failed.
    void filter_keeps_pixels_inside_every_range_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("status");
        QTest::addColumn<pixels>("passing");
        QTest::newRow("in use") << true << "Filter: 2 of 5 pixels pass" << pixels{{0, 0}, {1, 0}};
        // Switching the filter off changes the status text but not the result of passing(), which
        // still lists the pixels inside the ranges.
        QTest::newRow("off") << false << "Filter: off" << pixels{{0, 0}, {1, 0}};
    }

    void filter_keeps_pixels_inside_every_range() {
        QFETCH(bool, enabled);
        QFETCH(QString, status);
        QFETCH(pixels, passing);
        const auto wb = four_pixels();
        fcs::pixel_filter filter;
        filter.enabled = enabled;
        // Bounds are inclusive, so (1, 0) passes with N = 0 and Chi2 = 2. A range without bounds
        // rejects nothing, nor does one whose column the workbook lacks, even with bounds of 100
        // to 100. Pixels whose N is text or empty fail the bound on N.
        filter.ranges = {{"N", 0.0, std::nullopt},
                         {"D", std::nullopt, std::nullopt},
                         {"reduced Chi2", std::nullopt, 2.0},
                         {"not in this workbook", 100.0, 100.0}};
        const fcs::filter_result r = *model::export_model(wb).passing(filter);
        // The total counts the pixels with a valid fit, five of the six rows, and not just those
        // with a usable N.
        QCOMPARE(r.total, std::size_t(5));
        QCOMPARE(r.passing.size(), passing.size());
        for (const auto& p : passing) QVERIFY(r.passing.contains(p));
        QCOMPARE(QString::fromStdString(fcs::filter_status_text(filter, r)), status);
    }

    void filter_without_bounds_passes_every_valid_pixel() {
        const auto wb = four_pixels();
        fcs::pixel_filter filter{true, {{"N", std::nullopt, std::nullopt}}};
        const auto r = *model::export_model(wb).passing(filter);
        // A range with neither bound does not look at the value, so the pixels with "abc" and an
        // empty cell for N pass as well.
        QCOMPARE(r.passing.size(), std::size_t(5));
        QCOMPARE(QString::fromStdString(fcs::filter_status_text(filter, r)),
                 QString("Filter: 5 of 5 pixels pass"));
        // The ranges alone, without the fit status, let every pixel through.
        QCOMPARE(fcs::apply_filter(filter, fcs::build_fit_param_lookup(*wb),
                                   fcs::get_fit_param_columns(*wb))
                     .passing.size(),
                 std::size_t(6));
    }

    void bounds_typed_by_the_user_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::optional<double>>("value");
        QTest::newRow("blank is no bound") << "  " << true << std::optional<double>();
        QTest::newRow("decimal point") << " 2.5 " << true << std::optional(2.5);
        QTest::newRow("exponent") << "1e-12" << true << std::optional(1e-12);
        // An infinity that was typed is a valid bound. A number that merely overflows to infinity,
        // such as 1e400 below, is refused, so the result alone cannot decide.
        QTest::newRow("infinity") << "-inf" << true << std::optional(-inf);
        QTest::newRow("decimal comma is not a number") << "2,5" << false << std::optional<double>();
        QTest::newRow("NaN bounds nothing") << "nan" << false << std::optional<double>();
        QTest::newRow("words") << "two" << false << std::optional<double>();
        QTest::newRow("beyond the largest double") << "1e400" << false << std::optional<double>();
        QTest::newRow("beyond the largest, negative")
            << "-1e400" << false << std::optional<double>();
        // 1e-400 would round to 0 and quietly become a different bound, so it is refused, while
        // 0.0e-400 really is zero and is accepted.
        QTest::newRow("closer to 0 than any double")
            << "1e-400" << false << std::optional<double>();
        QTest::newRow("zero written long") << "0.0e-400" << true << std::optional(0.0);
        // The smallest subnormal is a valid bound. C conversion functions may report a range error
        // for such results, so an error flag alone is not enough to refuse a text.
        QTest::newRow("smallest double") << "5e-324" << true << std::optional(5e-324);
    }

    void bounds_typed_by_the_user() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(std::optional<double>, value);
        const fcs::bound_entry b = fcs::parse_bound(text.toStdString());
        QCOMPARE(b.ok, ok);
        QCOMPARE(b.value, value);
        // Writing an accepted bound and reading it back must return the same value, so the text
        // needs enough digits, and a missing bound must come back as missing.
        if (ok) QCOMPARE(fcs::parse_bound(fcs::bound_text(b.value)).value, value);
    }

    void samples_take_valid_finite_pixels_in_sheet_order() {
        const auto wb = four_pixels();
        const auto columns = fcs::get_fit_param_columns(*wb);
        // A default filter has no ranges and is not switched on, so (2, 0) stays in despite its
        // Chi2 of 2.5. The fit status still counts.
        fcs::pixel_filter off;
        const param_views::param_samples one =
            param_views::read_samples(model::export_model(wb), columns, off, "N");
        QCOMPARE(one.pixels, (pixels{{0, 0}, {1, 0}, {2, 0}}));  // (3, 0) failed its fit
        QCOMPARE(one.first, (doubles{5, 0, 4}));
        QVERIFY(one.second.empty());
        // left_out counts chosen pixels that lack a finite value. (3, 0) is not among them, as its
        // failed fit ruled it out earlier.
        QCOMPARE(one.left_out, std::size_t(2));  // "abc" and the empty cell

        // Only (2, 0) fails this range. (4, 0) and (5, 0) pass it with a Chi2 of 1 but have no
        // usable N.
        fcs::pixel_filter on{true, {{"reduced Chi2", std::nullopt, 2.0}}};
        const param_views::param_samples two =
            param_views::read_samples(model::export_model(wb), columns, on, "reduced Chi2", "N");
        QCOMPARE(two.pixels, (pixels{{0, 0}, {1, 0}}));
        // The three arrays run in step: entry i of first and second belongs to pixel i. A pixel
        // missing either value is therefore left out of all of them, which is why left_out is 2
        // again.
        QCOMPARE(two.first, (doubles{1, 2}));
        QCOMPARE(two.second, (doubles{5, 0}));
        QCOMPARE(two.left_out, std::size_t(2));
    }

    // What Export Data writes for the two windows.
    void exported_tables() {
        const param_views::histogram h =
            param_views::make_histogram(doubles{0, 1, 2, 3, 4}, 2, value_scale::linear);
        const std::string csv =
            data_export::to_csv(param_views::histogram_table(h, "reduced Chi2"));
        // Each bin is one row with its two edges, so the inner edge 2 ends the first row and
        // starts the second. The metric's name goes into both edge headers.
        QCOMPARE(QString::fromStdString(csv),
                 QString("reduced Chi2 from,reduced Chi2 to,pixels\r\n0,2,2\r\n2,4,3\r\n"));

        // The samples are filled in by hand so that only the table is tested. The negative y and
        // the values near 1e-12 show that signs and small numbers survive the export.
        param_views::param_samples s;
        s.pixels = {{12, -3}, {14, -3}};
        s.first = {1.5, 2.5};
        s.second = {1e-12, 2.5e-12};
        QCOMPARE(
            QString::fromStdString(data_export::to_csv(param_views::scatter_table(s, "N", "D"))),
            QString("x,y,N,D\r\n12,-3,1.5,1e-12\r\n14,-3,2.5,2.5e-12\r\n"));
    }

    void samples_name_the_sheet_when_they_cannot_be_read_data() {
        QTest::addColumn<bool>("has_sheet");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no fit-parameter sheet") << false << "N"
                                                << ""
                                                << "no such sheet";
        QTest::newRow("unknown metric") << true << "Grid Values"
                                        << ""
                                        << "Grid Values";
        QTest::newRow("unknown second metric") << true << "N"
                                               << "Column 3"
                                               << "Column 3";
    }

    void samples_name_the_sheet_when_they_cannot_be_read() {
        QFETCH(bool, has_sheet);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, cause);
        auto wb = has_sheet ? four_pixels() : make_workbook({settings_sheet()}, "plain.xlsx");
        // The optional passed as the second metric is a view into b, so b has to be a named string
        // that outlives the call.
        const std::string a = first.toStdString(), b = second.toStdString();
        try {
            // The columns are looked up only if the sheet exists; without it an empty optional is
            // passed, and the error has to come from read_samples().
            param_views::read_samples(
                model::export_model(wb),
                has_sheet ? fcs::get_fit_param_columns(*wb) : std::optional<fcs::col_map>(),
                fcs::pixel_filter{}, a,
                b.empty() ? std::nullopt : std::optional<std::string_view>(b));
            // QFAIL records the failure and returns from the slot, so a call that throws nothing
            // cannot pass unnoticed.
            QFAIL("no error");
        } catch (const workbook::workbook_error& e) {
            // The error names the fit-parameter sheet in every row, even when the workbook has no
            // such sheet, so the user learns which one was wanted.
            QCOMPARE(QString::fromStdString(e.sheet()), QString("CF - Fit Parameters"));
            QVERIFY2(QString(e.what()).contains(cause), e.what());
            QVERIFY(!e.file().empty());
        }
    }
};

// No application object is created. These tests handle only values, text and workbooks in memory,
// so they need no event loop or display.
QTEST_APPLESS_MAIN(fit_param_stats_test)
#include "fit_param_stats_test.moc"
