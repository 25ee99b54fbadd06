// The statistics a study compares conditions with: summaries, confidence intervals, two-sample
// tests and effect sizes, tests over several groups, and the empirical distribution function.
//
// Every function takes values without NaN (callers drop them) and never throws for small or
// degenerate samples: a figure that is not defined for the input (too few values, no spread) is
// NaN. The p-values follow the default two-sided forms of the common statistics libraries, so that
// a scientist who checks a number in another program finds the same one.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace velmora::study {

inline constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// n, mean, median, sample standard deviation (divisor n - 1), interquartile range (quartiles by
// linear interpolation between closest ranks), smallest and largest value. With no values all
// but n are NaN; with one value the SD is NaN.
struct summary {
    std::size_t n = 0;
    double mean = no_value;
    double median = no_value;
    double sd = no_value;
    double iqr = no_value;
    double min = no_value;
    double max = no_value;
};
summary summarize(std::span<const double> values);

// The mean and the two-sided 95 % confidence interval of the mean from Student's t with n - 1
// degrees of freedom. The interval is NaN below two values; it is the mean itself when all
// values are equal.
struct mean_interval {
    std::size_t n = 0;
    double mean = no_value;
    double low = no_value;
    double high = no_value;
};
mean_interval mean_with_ci(std::span<const double> values);

// A test statistic with its degrees of freedom (NaN where the test has none) and two-sided p.
struct test_result {
    double statistic = no_value;
    double df = no_value;
    double p = no_value;
};

// Welch's t-test: t = (mean a - mean b) / sqrt(var a / n a + var b / n b), Welch-Satterthwaite
// degrees of freedom. NaN below two values in either sample; p is NaN when neither sample varies.
test_result welch_t_test(std::span<const double> a, std::span<const double> b);

// The Mann-Whitney U test, two-sided. `u` is U of the first sample: the pairs (a, b) with a > b,
// ties counting one half. p is exact (the null distribution of U counted out) when the smaller
// sample has at most 8 values and no value occurs twice in the two samples together; otherwise it
// comes from the normal approximation with the tie-corrected variance and a continuity correction
// of 1/2. NaN when a sample is empty or every value is the same.
struct mann_whitney_result {
    double u = no_value;
    double p = no_value;
    bool exact = false;
};
mann_whitney_result mann_whitney(std::span<const double> a, std::span<const double> b);

// Hedges' g of a against b: (mean a - mean b) over the pooled standard deviation, times the exact
// small-sample correction J(m) = Gamma(m / 2) / (sqrt(m / 2) Gamma((m - 1) / 2)) with
// m = n a + n b - 2 (Hedges 1981; the common 1 - 3 / (4 m - 1) approximates it). NaN when m < 2 or
// the pooled standard deviation is 0.
double hedges_g(std::span<const double> a, std::span<const double> b);

// Cliff's delta of a against b: (pairs with a > b - pairs with a < b) / (n a * n b), from -1 to 1.
// NaN when a sample is empty.
double cliffs_delta(std::span<const double> a, std::span<const double> b);

// Several samples at once, as the tests over three or more conditions take them.
using samples = std::span<const std::span<const double>>;

// The Kruskal-Wallis H test with the tie correction; df = groups - 1, p from chi-squared. NaN with
// fewer than two groups, an empty group, or every value the same.
test_result kruskal_wallis(samples groups);

// Welch's one-way ANOVA (unequal variances): F, its two degrees of freedom and p from the F
// distribution. NaN with fewer than two groups, or a group with fewer than two values or without
// spread (its weight n / var would be infinite).
struct anova_result {
    double f = no_value;
    double df1 = no_value;
    double df2 = no_value;
    double p = no_value;
};
anova_result welch_anova(samples groups);

// ---- Pairs after a test over several groups -------------------------------------------------

// One pair of groups, first < second (indices into the groups), every signed figure read as the
// second group against the first, as for two conditions.
struct pair_test {
    std::size_t first = 0;
    std::size_t second = 0;
    double difference = no_value;  // of the means (Games-Howell) or mean ranks (Dunn)
    double statistic = no_value;   // t or z
    double df = no_value;          // Games-Howell's Welch-Satterthwaite df; NaN for Dunn
    double p = no_value;           // the pair's own p
    double p_adjusted = no_value;  // for the family of all pairs
};

// Holm's step-down correction of a family of p-values, in their order: the i-th smallest times
// (m - i + 1), never below the one before it, at most 1. NaN entries keep NaN and do not count
// in m.
std::vector<double> holm_adjusted(std::span<const double> p);

// P(Q > q) for the studentized range of `groups` standard normals over an independent scale with
// `df` degrees of freedom (infinite df: the range itself). NaN for fewer than two groups or df
// not above 0. Boost has no such distribution: a double integral by adaptive Gauss-Kronrod
// quadrature, to about 10 significant digits.
double studentized_range_sf(double q, std::size_t groups, double df);

// Games-Howell: every pair of groups by Welch's t, t = (mean second - mean first) /
// sqrt(var first / n first + var second / n second) with Welch-Satterthwaite df, and p from the
// studentized range of all groups at q = sqrt(2) |t|, which already holds for the family
// (p_adjusted = p). A pair is NaN where a group has fewer than two values or neither varies.
// Pairs in the order (0, 1), (0, 2), ..., (1, 2), ...
std::vector<pair_test> games_howell(samples groups);

// Dunn's test on the ranks of all groups pooled: z = (mean rank second - mean rank first) /
// sqrt((N (N + 1) / 12 - sum(t^3 - t) / (12 (N - 1))) (1 / n first + 1 / n second)), two-sided
// p from the normal distribution, adjusted over all pairs by Holm. NaN with an empty group or
// every value the same. Pairs in the order of games_howell.
std::vector<pair_test> dunn_holm(samples groups);

// The empirical distribution function of the finite values as steps: the distinct values
// ascending and, for each, the fraction of finite values less than or equal to it (the last is 1).
struct ecdf_steps {
    std::vector<double> x;
    std::vector<double> fraction;
};
ecdf_steps ecdf(std::span<const double> values);

// The mean of the samples' distribution functions, as steps: every sample weighs the same
// whatever its number of values, so that a cell of 16,000 pixels counts as much as one of 900.
// Empty samples take no part.
ecdf_steps pooled_ecdf(samples groups);

}  // namespace velmora::study
