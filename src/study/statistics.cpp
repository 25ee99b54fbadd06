#include "study/statistics.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/complement.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/special_functions/binomial.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <numeric>

#include "param_views/param_stats.h"

namespace velmora::study {

namespace {

namespace bm = boost::math;

// Arguments outside a distribution's domain (df of 0, an infinite statistic over an undefined df)
// give NaN instead of an exception: a p-value that cannot be had is shown as missing.
using quiet = bm::policies::policy<bm::policies::domain_error<bm::policies::ignore_error>,
                                   bm::policies::overflow_error<bm::policies::ignore_error>,
                                   bm::policies::pole_error<bm::policies::ignore_error>,
                                   bm::policies::evaluation_error<bm::policies::ignore_error>>;

double student_sf(double t, double df) {
    if (std::isnan(t) || !(df > 0.0)) return no_value;
    return bm::cdf(bm::complement(bm::students_t_distribution<double, quiet>(df), t));
}

double chi_squared_sf(double x, double df) {
    if (std::isnan(x) || !(df > 0.0)) return no_value;
    return bm::cdf(bm::complement(bm::chi_squared_distribution<double, quiet>(df), x));
}

double normal_sf(double z) {
    if (std::isnan(z)) return no_value;
    return bm::cdf(bm::complement(bm::normal_distribution<double, quiet>(), z));
}

double fisher_sf(double f, double df1, double df2) {
    if (std::isnan(f) || !(df1 > 0.0) || !(df2 > 0.0)) return no_value;
    return bm::cdf(bm::complement(bm::fisher_f_distribution<double, quiet>(df1, df2), f));
}

// Twice a one-sided tail, at most 1; NaN stays NaN (std::min would turn it into 1).
double two_sided(double tail) { return tail > 0.5 ? 1.0 : 2.0 * tail; }

double mean_of(std::span<const double> v) {
    if (v.empty()) return no_value;
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Sample variance (divisor n - 1) around a given mean; two passes keep it exact for values that
// sit far from 0 with little spread, as diffusion coefficients do.
double variance_of(std::span<const double> v, double mean) {
    if (v.size() < 2) return no_value;
    double squares = 0.0;
    for (double x : v) squares += (x - mean) * (x - mean);
    return squares / static_cast<double>(v.size() - 1);
}

// Mid-ranks of all groups pooled, in the order the groups and their values come, and the tie
// term sum(t^3 - t) over the groups of equal values.
struct pooled_ranks {
    std::vector<double> ranks;
    double tie_term = 0.0;
};

pooled_ranks rank_pooled(samples groups) {
    std::vector<double> values;
    for (std::span<const double> g : groups) values.insert(values.end(), g.begin(), g.end());
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t l, std::size_t r) { return values[l] < values[r]; });
    pooled_ranks out;
    out.ranks.resize(values.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && values[order[j]] == values[order[i]]) ++j;
        // Ranks i + 1 .. j share their mean.
        const double rank = 0.5 * static_cast<double>(i + 1 + j);
        for (std::size_t k = i; k < j; ++k) out.ranks[order[k]] = rank;
        const double t = static_cast<double>(j - i);
        out.tie_term += t * t * t - t;
        i = j;
    }
    return out;
}

// P(U <= u) for the Mann-Whitney U of samples of m and n values without ties. The counts of the
// arrangements giving each U are the coefficients of the Gaussian binomial [m + n choose m] in q,
// built as the product over i = 1..m of (1 - q^(n + i)) / (1 - q^i); each partial product is
// itself a polynomial, so the division is exact, and the coefficients up to degree u depend only
// on those below them, so the product is kept to that degree. Only the lower tail is summed: its
// coefficients are small whole numbers, held exactly, while those near the middle outgrow the 53
// bits of a double (8 values against 1000 reach 10^16), and an upper tail taken from them as a
// difference loses every digit. Boost has no such distribution, and the product takes O(m u)
// steps where the textbook recursion over (m, n, u) takes O(m^2 n^2) memory.
double exact_u_lower_tail(std::size_t m, std::size_t n, std::size_t u) {
    if (m > n) std::swap(m, n);
    u = std::min(u, m * n);
    std::vector<double> counts(u + 1, 0.0);
    counts[0] = 1.0;
    for (std::size_t i = 1; i <= m; ++i) {
        const std::size_t up = n + i;
        // Multiply by (1 - q^up): from the top down so that each coefficient reads the old ones.
        for (std::size_t k = u + 1; k-- > up;) counts[k] -= counts[k - up];
        // Divide by (1 - q^i): running sums with stride i.
        for (std::size_t k = i; k <= u; ++k) counts[k] += counts[k - i];
    }
    const double tail = std::accumulate(counts.begin(), counts.end(), 0.0);
    // The number of all arrangements, C(m + n, m), as a double: at most 8 factors for the exact
    // test, so it stays finite for any n a workbook can hold.
    return tail /
           bm::binomial_coefficient<double>(static_cast<unsigned>(m + n), static_cast<unsigned>(m));
}

// The pairs (i, j), i < j, of `count` groups, in the order the post-hoc tests give them.
std::vector<pair_test> all_pairs(std::size_t count) {
    std::vector<pair_test> out;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) out.push_back({.first = i, .second = j});
    }
    return out;
}

// Adaptive Gauss-Kronrod (21 points) over the finite [a, b] to a relative error of 1e-10.
template <class F>
double integral(F f, double a, double b) {
    return bm::quadrature::gauss_kronrod<double, 21>::integrate(f, a, b, 12, 1e-10);
}

// A smooth integrand over [a, b] by 20-point Gauss-Legendre on panels of at most 4.5 wide: a
// bell of spread 1 / sqrt(2) or more needs no more (to 1e-14 against scipy), and the inner integral
// of the studentized range costs a third of the adaptive rule with its error estimates.
template <class F>
double panel_integral(F f, double a, double b) {
    const int panels = std::max(1, static_cast<int>(std::ceil((b - a) / 4.5)));
    const double width = (b - a) / panels;
    double sum = 0.0;
    for (int i = 0; i < panels; ++i) {
        sum += bm::quadrature::gauss<double, 20>::integrate(f, a + i * width, a + (i + 1) * width);
    }
    return sum;
}

// P(range of k standard normals > w) = k * integral of phi(z) (Phi(z)^(k-1) - (Phi(z) -
// Phi(z - w))^(k-1)) dz. The difference of powers is written as Phi(z - w) times a sum of
// positive terms, so that a far tail keeps its digits instead of cancelling to 0.
double normal_range_sf(double w, std::size_t k) {
    if (!(w > 0.0)) return 1.0;
    // Below exp(-w^2 / 4), which no double holds beyond this.
    if (w > 60.0) return 0.0;
    const bm::normal_distribution<double, quiet> normal;
    const auto f = [&](double z) {
        const double a = bm::cdf(normal, z);
        const double b = bm::cdf(normal, z - w);
        // P(z - w < Z <= z) from whichever tail keeps it exact.
        const double c = z - w > 0.0 ? bm::cdf(bm::complement(normal, z - w)) -
                                           bm::cdf(bm::complement(normal, z))
                                     : a - b;
        // a^(k-1) - c^(k-1) = (a - c) * sum over j < k - 1 of a^j c^(k-2-j), and a - c = b.
        double sum = 0.0;
        double power = 1.0;
        for (std::size_t j = 0; j + 1 < k; ++j) {
            sum = sum * c + power;
            power *= a;
        }
        return bm::pdf(normal, z) * b * sum;
    };
    // phi(z) Phi(z - w) gathers round w / 2 with a spread of 1 / sqrt(2); 9 on either side the
    // integrand is below exp(-81) of its peak, and for a small w that range holds phi alone too.
    return std::min(1.0, static_cast<double>(k) * panel_integral(f, w / 2 - 9.0, w / 2 + 9.0));
}

}  // namespace

std::vector<double> holm_adjusted(std::span<const double> p) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (!std::isnan(p[i])) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t l, std::size_t r) { return p[l] < p[r]; });
    std::vector<double> out(p.size(), no_value);
    const double m = static_cast<double>(order.size());
    double running = 0.0;
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        running =
            std::max(running, std::min(1.0, (m - static_cast<double>(rank)) * p[order[rank]]));
        out[order[rank]] = running;
    }
    return out;
}

double studentized_range_sf(double q, std::size_t groups, double df) {
    if (groups < 2 || std::isnan(q) || !(df > 0.0)) return no_value;
    if (!(q > 0.0)) return 1.0;
    if (std::isinf(df)) return normal_range_sf(q, groups);
    // The scale s = sqrt(chi2(df) / df) has the density 2 df s f_chi2(df s^2). It gathers
    // round 1 with a spread of about 1 / sqrt(2 df): the range is cut there so that the
    // quadrature sees the peak however narrow it is, and it ends where chi2(df) has less than
    // 1e-17 of its mass above df s^2.
    const bm::chi_squared_distribution<double, quiet> chi2(df);
    const auto f = [&](double s) {
        if (!(s > 0.0)) return 0.0;
        const double density = 2.0 * df * s * bm::pdf(chi2, df * s * s);
        return density > 0.0 ? density * normal_range_sf(q * s, groups) : 0.0;
    };
    const double spread = 1.0 / std::sqrt(2.0 * df);
    const double low = std::max(0.0, 1.0 - 8.0 * spread);
    const double high = 1.0 + 8.0 * spread;
    const double end = std::max(high, std::sqrt((df + 12.0 * std::sqrt(2.0 * df) + 80.0) / df));
    double sf = integral(f, low, 1.0) + integral(f, 1.0, high) + integral(f, high, end);
    if (low > 0.0) sf += integral(f, 0.0, low);
    return std::min(1.0, sf);
}

std::vector<pair_test> games_howell(samples groups) {
    std::vector<pair_test> out = all_pairs(groups.size());
    for (pair_test& pair : out) {
        const std::span<const double> a = groups[pair.first];
        const std::span<const double> b = groups[pair.second];
        if (a.size() < 2 || b.size() < 2) continue;
        const double ma = mean_of(a);
        const double mb = mean_of(b);
        const double qa = variance_of(a, ma) / static_cast<double>(a.size());
        const double qb = variance_of(b, mb) / static_cast<double>(b.size());
        pair.difference = mb - ma;
        if (!(qa + qb > 0.0)) continue;
        pair.statistic = pair.difference / std::sqrt(qa + qb);
        pair.df = (qa + qb) * (qa + qb) /
                  (qa * qa / static_cast<double>(a.size() - 1) +
                   qb * qb / static_cast<double>(b.size() - 1));
        pair.p = studentized_range_sf(std::sqrt(2.0) * std::fabs(pair.statistic), groups.size(),
                                      pair.df);
        pair.p_adjusted = pair.p;
    }
    return out;
}

std::vector<pair_test> dunn_holm(samples groups) {
    std::vector<pair_test> out = all_pairs(groups.size());
    for (std::span<const double> g : groups) {
        if (g.empty()) return out;
    }
    const pooled_ranks ranked = rank_pooled(groups);
    const double n = static_cast<double>(ranked.ranks.size());
    const double spread = n * (n + 1.0) / 12.0 - ranked.tie_term / (12.0 * (n - 1.0));
    if (!(spread > 0.0)) return out;
    std::vector<double> mean_rank;
    std::size_t at = 0;
    for (std::span<const double> g : groups) {
        mean_rank.push_back(mean_of(std::span(ranked.ranks).subspan(at, g.size())));
        at += g.size();
    }
    std::vector<double> p;
    for (pair_test& pair : out) {
        const double na = static_cast<double>(groups[pair.first].size());
        const double nb = static_cast<double>(groups[pair.second].size());
        pair.difference = mean_rank[pair.second] - mean_rank[pair.first];
        pair.statistic = pair.difference / std::sqrt(spread * (1.0 / na + 1.0 / nb));
        pair.p = two_sided(normal_sf(std::fabs(pair.statistic)));
        p.push_back(pair.p);
    }
    const std::vector<double> adjusted = holm_adjusted(p);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].p_adjusted = adjusted[i];
    return out;
}

summary summarize(std::span<const double> values) {
    summary s;
    s.n = values.size();
    if (values.empty()) return s;
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    s.mean = mean_of(sorted);
    s.sd = std::sqrt(variance_of(sorted, s.mean));
    s.median = param_views::quantile_sorted(sorted, 0.5);
    s.iqr = param_views::quantile_sorted(sorted, 0.75) - param_views::quantile_sorted(sorted, 0.25);
    s.min = sorted.front();
    s.max = sorted.back();
    return s;
}

mean_interval mean_with_ci(std::span<const double> values) {
    mean_interval out;
    out.n = values.size();
    out.mean = mean_of(values);
    if (values.size() < 2) return out;
    const double df = static_cast<double>(values.size() - 1);
    const double se = std::sqrt(variance_of(values, out.mean) / static_cast<double>(values.size()));
    const double t =
        bm::quantile(bm::complement(bm::students_t_distribution<double, quiet>(df), 0.025));
    out.low = out.mean - t * se;
    out.high = out.mean + t * se;
    return out;
}

test_result welch_t_test(std::span<const double> a, std::span<const double> b) {
    test_result out;
    if (a.size() < 2 || b.size() < 2) return out;
    const double ma = mean_of(a);
    const double mb = mean_of(b);
    const double qa = variance_of(a, ma) / static_cast<double>(a.size());
    const double qb = variance_of(b, mb) / static_cast<double>(b.size());
    out.statistic = (ma - mb) / std::sqrt(qa + qb);
    out.df =
        (qa + qb) * (qa + qb) /
        (qa * qa / static_cast<double>(a.size() - 1) + qb * qb / static_cast<double>(b.size() - 1));
    out.p = two_sided(student_sf(std::fabs(out.statistic), out.df));
    return out;
}

mann_whitney_result mann_whitney(std::span<const double> a, std::span<const double> b) {
    mann_whitney_result out;
    if (a.empty() || b.empty()) return out;
    const std::span<const double> both[] = {a, b};
    const pooled_ranks ranked = rank_pooled(both);
    const double n1 = static_cast<double>(a.size());
    const double n2 = static_cast<double>(b.size());
    const double n = n1 + n2;
    const double rank_sum =
        std::accumulate(ranked.ranks.begin(), ranked.ranks.begin() + a.size(), 0.0);
    out.u = rank_sum - n1 * (n1 + 1.0) / 2.0;
    // The larger of the two U's: the upper tail doubled is the two-sided p.
    const double u = std::max(out.u, n1 * n2 - out.u);
    // Exact for small samples without ties: the rule of scipy.stats.mannwhitneyu's default
    // method="auto", so that its p-values and ours agree.
    out.exact = std::min(a.size(), b.size()) <= 8 && ranked.tie_term == 0.0;
    if (out.exact) {
        // P(U >= u) for the larger U is P(U <= m n - u): the distribution is symmetric.
        const std::size_t low = static_cast<std::size_t>(std::llround(n1 * n2 - u));
        out.p = exact_u_lower_tail(a.size(), b.size(), low);
    } else {
        const double spread = n1 * n2 / 12.0 * ((n + 1.0) - ranked.tie_term / (n * (n - 1.0)));
        // Every value the same: the ranks say nothing either way.
        if (!(spread > 0.0)) return {out.u, no_value, false};
        // Half a step towards the centre: the tail then holds the whole mass at U.
        out.p = normal_sf((u - n1 * n2 / 2.0 - 0.5) / std::sqrt(spread));
    }
    out.p = two_sided(out.p);
    return out;
}

double hedges_g(std::span<const double> a, std::span<const double> b) {
    if (a.empty() || b.empty() || a.size() + b.size() < 4) return no_value;
    const double df = static_cast<double>(a.size() + b.size() - 2);
    const double ma = mean_of(a);
    const double mb = mean_of(b);
    double squares = 0.0;
    for (double x : a) squares += (x - ma) * (x - ma);
    for (double x : b) squares += (x - mb) * (x - mb);
    const double pooled = std::sqrt(squares / df);
    if (!(pooled > 0.0)) return no_value;
    const double j = bm::tgamma_delta_ratio(df / 2.0, -0.5) / std::sqrt(df / 2.0);
    return j * (ma - mb) / pooled;
}

double cliffs_delta(std::span<const double> a, std::span<const double> b) {
    if (a.empty() || b.empty()) return no_value;
    // Counting pairs through the rank sum keeps it O(n log n) for the pixel counts of a workbook.
    const std::span<const double> both[] = {a, b};
    const pooled_ranks ranked = rank_pooled(both);
    const double n1 = static_cast<double>(a.size());
    const double n2 = static_cast<double>(b.size());
    const double u = std::accumulate(ranked.ranks.begin(), ranked.ranks.begin() + a.size(), 0.0) -
                     n1 * (n1 + 1.0) / 2.0;
    return (2.0 * u - n1 * n2) / (n1 * n2);
}

test_result kruskal_wallis(samples groups) {
    test_result out;
    if (groups.size() < 2) return out;
    for (std::span<const double> g : groups) {
        if (g.empty()) return out;
    }
    const pooled_ranks ranked = rank_pooled(groups);
    const double n = static_cast<double>(ranked.ranks.size());
    const double tie_factor = 1.0 - ranked.tie_term / (n * n * n - n);
    if (!(tie_factor > 0.0)) return out;
    double between = 0.0;
    std::size_t at = 0;
    for (std::span<const double> g : groups) {
        double sum = 0.0;
        for (std::size_t i = 0; i < g.size(); ++i) sum += ranked.ranks[at + i];
        at += g.size();
        between += sum * sum / static_cast<double>(g.size());
    }
    out.statistic = (12.0 / (n * (n + 1.0)) * between - 3.0 * (n + 1.0)) / tie_factor;
    out.df = static_cast<double>(groups.size() - 1);
    out.p = chi_squared_sf(out.statistic, out.df);
    return out;
}

anova_result welch_anova(samples groups) {
    anova_result out;
    const double k = static_cast<double>(groups.size());
    if (groups.size() < 2) return out;
    std::vector<double> means;
    std::vector<double> weights;
    for (std::span<const double> g : groups) {
        if (g.size() < 2) return out;
        means.push_back(mean_of(g));
        const double var = variance_of(g, means.back());
        if (!(var > 0.0)) return out;
        weights.push_back(static_cast<double>(g.size()) / var);
    }
    const double total_weight = std::accumulate(weights.begin(), weights.end(), 0.0);
    double grand = 0.0;
    for (std::size_t i = 0; i < groups.size(); ++i) grand += weights[i] * means[i];
    grand /= total_weight;
    double between = 0.0;
    double lambda = 0.0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        between += weights[i] * (means[i] - grand) * (means[i] - grand);
        const double share = 1.0 - weights[i] / total_weight;
        lambda += share * share / static_cast<double>(groups[i].size() - 1);
    }
    out.f = (between / (k - 1.0)) / (1.0 + 2.0 * (k - 2.0) / (k * k - 1.0) * lambda);
    out.df1 = k - 1.0;
    out.df2 = (k * k - 1.0) / (3.0 * lambda);
    out.p = fisher_sf(out.f, out.df1, out.df2);
    return out;
}

ecdf_steps ecdf(std::span<const double> values) {
    // NaN would break the sort's order and an infinity is no value a pixel has: the finite
    // values alone, as every other statistic of the study counts them.
    std::vector<double> sorted;
    sorted.reserve(values.size());
    for (double v : values) {
        if (std::isfinite(v)) sorted.push_back(v);
    }
    std::sort(sorted.begin(), sorted.end());
    ecdf_steps out;
    const double n = static_cast<double>(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i + 1 < sorted.size() && sorted[i + 1] == sorted[i]) continue;
        out.x.push_back(sorted[i]);
        out.fraction.push_back(static_cast<double>(i + 1) / n);
    }
    return out;
}

ecdf_steps pooled_ecdf(samples groups) {
    // As ecdf(), over the finite values: a NaN or infinity would count as a value and break the
    // sort.
    const auto finite_count = [](std::span<const double> g) {
        return static_cast<std::size_t>(
            std::count_if(g.begin(), g.end(), [](double v) { return std::isfinite(v); }));
    };
    std::size_t filled = 0;
    std::size_t total = 0;
    for (std::span<const double> g : groups) {
        const std::size_t n = finite_count(g);
        if (n == 0) continue;
        ++filled;
        total += n;
    }
    ecdf_steps out;
    if (filled == 0) return out;
    // Each value with its sample's share of the whole, 1 / (n of the sample * samples).
    std::vector<std::pair<double, double>> weighted;
    weighted.reserve(total);
    for (std::span<const double> g : groups) {
        const std::size_t n = finite_count(g);
        if (n == 0) continue;
        const double share = 1.0 / (static_cast<double>(n) * static_cast<double>(filled));
        for (double v : g) {
            if (std::isfinite(v)) weighted.emplace_back(v, share);
        }
    }
    std::sort(weighted.begin(), weighted.end(),
              [](const auto& l, const auto& r) { return l.first < r.first; });
    double sum = 0.0;
    for (std::size_t i = 0; i < weighted.size(); ++i) {
        sum += weighted[i].second;
        if (i + 1 < weighted.size() && weighted[i + 1].first == weighted[i].first) continue;
        out.x.push_back(weighted[i].first);
        out.fraction.push_back(sum);
    }
    // The shares add up to 1 but for rounding.
    out.fraction.back() = 1.0;
    return out;
}

}  // namespace velmora::study
