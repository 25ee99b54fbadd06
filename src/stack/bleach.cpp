#include "stack/bleach.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>

namespace velmora::stack {

std::span<const std::pair<std::string_view, bleach_kind>> bleach_short_names() {
    static constexpr std::pair<std::string_view, bleach_kind> names[] = {
        {"none", bleach_kind::none},
        {"polynomial", bleach_kind::polynomial},
        {"single", bleach_kind::single_exponential},
        {"double", bleach_kind::double_exponential},
        {"sliding", bleach_kind::sliding_window},
        {"segments", bleach_kind::linear_segments},
    };
    return names;
}

std::string_view bleach_name(bleach_kind k) {
    switch (k) {
        case bleach_kind::none:
            return "none";
        case bleach_kind::polynomial:
            return "Polynomial";
        case bleach_kind::single_exponential:
            return "Single Exp";
        case bleach_kind::double_exponential:
            return "Double Exp";
        case bleach_kind::sliding_window:
            return "Sliding Window";
        case bleach_kind::linear_segments:
            return "Linear Segment";
    }
    return "none";
}

namespace {

// Solves the small symmetric system a x = b in place by Gaussian elimination with partial
// pivoting; false when singular.
bool solve(std::vector<double>& a, std::vector<double>& b, std::size_t n) {
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[piv * n + c])) piv = r;
        if (!(std::fabs(a[piv * n + c]) > 0.0)) return false;
        if (piv != c) {
            for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[piv * n + k]);
            std::swap(b[c], b[piv]);
        }
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            for (std::size_t k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
            b[r] -= f * b[c];
        }
    }
    for (std::size_t c = n; c-- > 0;) {
        double s = b[c];
        for (std::size_t k = c + 1; k < n; ++k) s -= a[c * n + k] * b[k];
        b[c] = s / a[c * n + c];
    }
    return std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
}

// Legendre polynomials P_0..P_order at x in [-1, 1]: well conditioned where powers of t are not.
void legendre(double x, std::size_t order, double* p) {
    p[0] = 1.0;
    if (order >= 1) p[1] = x;
    for (std::size_t k = 2; k <= order; ++k)
        p[k] = ((2.0 * k - 1.0) * x * p[k - 1] - (k - 1.0) * p[k - 2]) / static_cast<double>(k);
}

using model_fn = std::function<double(const std::vector<double>&, double)>;

// Levenberg-Marquardt on weighted squares with forward-difference derivatives; the parameters are
// few and the model smooth.
bool levenberg_marquardt(const model_fn& f, std::vector<double>& p, std::span<const double> t,
                         std::span<const double> y, std::span<const double> w) {
    const std::size_t np = p.size(), n = t.size();
    auto cost = [&](const std::vector<double>& q) {
        double s = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = y[i] - f(q, t[i]);
            s += w[i] * r * r;
        }
        return s;
    };
    double c = cost(p);
    if (!std::isfinite(c)) return false;
    double lambda = 1e-3;
    std::vector<double> jac(n * np), a(np * np), g(np);
    for (int iter = 0; iter < 200; ++iter) {
        for (std::size_t k = 0; k < np; ++k) {
            std::vector<double> q = p;
            const double h = 1e-7 * std::max(1.0, std::fabs(p[k]));
            q[k] += h;
            for (std::size_t i = 0; i < n; ++i) jac[i * np + k] = (f(q, t[i]) - f(p, t[i])) / h;
        }
        std::fill(a.begin(), a.end(), 0.0);
        std::fill(g.begin(), g.end(), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double r = y[i] - f(p, t[i]);
            for (std::size_t j = 0; j < np; ++j) {
                g[j] += w[i] * jac[i * np + j] * r;
                for (std::size_t k = 0; k < np; ++k)
                    a[j * np + k] += w[i] * jac[i * np + j] * jac[i * np + k];
            }
        }
        bool stepped = false;
        for (int tries = 0; tries < 20 && !stepped; ++tries) {
            std::vector<double> m = a, step = g;
            for (std::size_t j = 0; j < np; ++j) m[j * np + j] *= 1.0 + lambda;
            if (solve(m, step, np)) {
                std::vector<double> q = p;
                for (std::size_t j = 0; j < np; ++j) q[j] += step[j];
                const double cq = cost(q);
                if (std::isfinite(cq) && cq <= c) {
                    const bool done = c - cq <= 1e-12 * c;
                    p = q;
                    c = cq;
                    lambda = std::max(lambda / 10.0, 1e-12);
                    stepped = true;
                    if (done) return true;
                    continue;
                }
            }
            lambda *= 10.0;
        }
        if (!stepped) return true;  // no better point near: converged as far as it goes
    }
    return true;
}

double exp_model(const std::vector<double>& p, double t) {
    double v = p.back();
    for (std::size_t k = 0; k + 1 < p.size(); k += 2) v += p[k] * std::exp(-p[k + 1] * t);
    return v;
}

}  // namespace

double bleach_curve::at(double t) const {
    const double x = t / scale_;
    switch (kind_) {
        case bleach_kind::none:
        case bleach_kind::sliding_window:
            return 1.0;
        case bleach_kind::polynomial: {
            // Clenshaw's sum of the Legendre series at x in [-1, 1].
            const double u = 2.0 * x - 1.0;
            double b1 = 0.0, b2 = 0.0;
            for (std::size_t k = c_.size(); k-- > 1;) {
                const double alpha = (2.0 * k + 1.0) / (k + 1.0) * u;
                const double beta = -(k + 1.0) / (k + 2.0);
                const double b0 = c_[k] + alpha * b1 + beta * b2;
                b2 = b1;
                b1 = b0;
            }
            return c_[0] + u * b1 - 0.5 * b2;
        }
        case bleach_kind::single_exponential:
        case bleach_kind::double_exponential:
            return exp_model(c_, x);
        case bleach_kind::linear_segments: {
            // c_ holds (centre, mean) pairs in order of time.
            const std::size_t n = c_.size() / 2;
            if (n == 1) return c_[1];
            std::size_t s = 0;
            while (s + 2 < n && x > c_[2 * (s + 1)]) ++s;
            const double x0 = c_[2 * s], y0 = c_[2 * s + 1], x1 = c_[2 * s + 2], y1 = c_[2 * s + 3];
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
        }
    }
    return 1.0;
}

namespace {

// The polynomial correction over a run, built for the vector units this processor has.
[[gnu::target_clones("avx512f", "avx2", "default")]] void correct_polynomial(
    const double* in, double* out, std::size_t n, double t0, double background, double centre,
    double a, double f0, const double* powers) {
    double c[9];
    for (int k = 0; k < 9; ++k) c[k] = powers[k];
    const double inv_f0 = 1.0 / f0;
    static volatile double one_stored = 1.0;
    const double one = one_stored;
    for (std::size_t f = 0; f < n; ++f) {
        // The frame within the run as a 32-bit count (a run is far shorter), which converts to
        // a double in vector registers where a 64-bit one needs AVX-512DQ.
        const double u = (t0 + double(static_cast<std::int32_t>(f))) * a - 1.0;
        // Written out, so that the loop over the values is the only one and goes into vector
        // registers.
        double v = c[8];
        v = v * u + c[7];
        v = v * u + c[6];
        v = v * u + c[5];
        v = v * u + c[4];
        v = v * u + c[3];
        v = v * u + c[2];
        v = v * u + c[1];
        v = v * u + c[0];
        const double x = in[f] - background;
        // A product rather than a second division: the divider is the slowest unit the
        // correction of every value uses.
        // Where the curve is not above 0 the value stays as it is: s = 1 leaves it so, and
        // choosing the root's argument rather than the result keeps the loop free of branches
        // (with a literal 1 the compiler would take that case apart again as a branch).
        const double w = v * inv_f0;
        const double s = std::sqrt(v > 0.0 ? w : one);
        out[f] = x / s + f0 * (1.0 - s) - centre;
    }
}

}  // namespace

void bleach_curve::correct_run(const double* in, double* out, std::size_t n, double t0,
                               double background, double centre) const {
    if (!corrects()) {
        for (std::size_t f = 0; f < n; ++f) out[f] = in[f] - background - centre;
        return;
    }
    if (kind_ != bleach_kind::polynomial) {
        for (std::size_t f = 0; f < n; ++f)
            out[f] = correct(in[f] - background, t0 + double(f)) - centre;
        return;
    }
    // In runs whose frame numbers fit the 32-bit count the vector code converts.
    constexpr std::size_t run = std::size_t{1} << 30;
    for (std::size_t i = 0; i < n; i += run)
        correct_polynomial(in + i, out + i, std::min(run, n - i), t0 + double(i), background,
                           centre, 2.0 / scale_, f0_, powers_.data());
}

bleach_curve fit_bleach(bleach_kind kind, std::uint32_t n, std::span<const double> t,
                        std::span<const double> y, std::span<const double> w,
                        std::uint64_t frames) {
    bleach_curve out;
    if (kind == bleach_kind::none || kind == bleach_kind::sliding_window || t.empty()) {
        out.kind_ = kind;
        return out;
    }
    const double span_frames = std::max<double>(1.0, static_cast<double>(frames) - 1.0);
    out.scale_ = span_frames;
    bool ok = true;
    if (kind == bleach_kind::polynomial) {
        const std::size_t order = std::clamp<std::uint32_t>(n, 1, 8);
        const std::size_t m = order + 1;
        std::vector<double> a(m * m, 0.0), b(m, 0.0);
        std::array<double, 9> p{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            legendre(2.0 * t[i] / span_frames - 1.0, order, p.data());
            for (std::size_t j = 0; j < m; ++j) {
                b[j] += w[i] * p[j] * y[i];
                for (std::size_t k = 0; k < m; ++k) a[j * m + k] += w[i] * p[j] * p[k];
            }
        }
        ok = t.size() >= m && solve(a, b, m);
        out.c_ = b;
        // The same series in powers of u: P_k from the recurrence on coefficient lists.
        std::array<std::array<double, 9>, 9> leg{};
        leg[0][0] = 1.0;
        if (order >= 1) leg[1][1] = 1.0;
        for (std::size_t k = 2; k <= order; ++k)
            for (std::size_t j = 0; j <= k; ++j)
                leg[k][j] = ((j > 0 ? (2.0 * k - 1.0) * leg[k - 1][j - 1] : 0.0) -
                             (k - 1.0) * leg[k - 2][j]) /
                            static_cast<double>(k);
        for (std::size_t k = 0; k <= order; ++k)
            for (std::size_t j = 0; j <= k; ++j) out.powers_[j] += b[k] * leg[k][j];
    } else if (kind == bleach_kind::linear_segments) {
        const std::size_t segs = std::max<std::uint32_t>(n, 1);
        std::vector<double> sum(segs, 0.0), weight(segs, 0.0), centre(segs, 0.0);
        for (std::size_t i = 0; i < t.size(); ++i) {
            const auto s = std::min<std::size_t>(
                segs - 1, static_cast<std::size_t>(t[i] / static_cast<double>(frames) * segs));
            sum[s] += w[i] * y[i];
            centre[s] += w[i] * t[i];
            weight[s] += w[i];
        }
        for (std::size_t s = 0; s < segs; ++s) {
            if (weight[s] <= 0) continue;
            out.c_.push_back(centre[s] / weight[s] / span_frames);
            out.c_.push_back(sum[s] / weight[s]);
        }
        ok = !out.c_.empty();
    } else {
        // Times in units of the range; the start values from three points of the trace.
        std::vector<double> x(t.size());
        for (std::size_t i = 0; i < t.size(); ++i) x[i] = t[i] / span_frames;
        const std::size_t q = std::max<std::size_t>(1, y.size() / 8);
        auto mean_of = [&](std::size_t from) {
            double s = 0;
            for (std::size_t i = from; i < from + q && i < y.size(); ++i) s += y[i];
            return s / static_cast<double>(std::min(q, y.size() - from));
        };
        const double y0 = mean_of(0), y1 = mean_of((y.size() - q) / 2), y2 = mean_of(y.size() - q);
        double rate = 1.0;
        const double ratio = (y1 - y2) / (y0 - y1);
        if (ratio > 0.0 && ratio < 1.0) rate = -2.0 * std::log(ratio);
        double base = y2 - (y1 - y2) * ratio / (1.0 - ratio + 1e-300);
        if (!std::isfinite(base)) base = y2;
        std::vector<double> p{y0 - base, rate, base};
        ok = levenberg_marquardt(exp_model, p, x, y, w);
        if (ok && kind == bleach_kind::double_exponential) {
            std::vector<double> p2{p[0] / 2, p[1] * 3, p[0] / 2, p[1] / 3, p[2]};
            ok = levenberg_marquardt(exp_model, p2, x, y, w);
            p = p2;
        }
        out.c_ = p;
        out.scale_ = span_frames;
    }
    out.kind_ = kind;
    if (kind == bleach_kind::polynomial || kind == bleach_kind::linear_segments)
        out.scale_ = span_frames;
    out.f0_ = ok ? out.at(0.0) : 0.0;
    if (!std::isfinite(out.f0_)) out.f0_ = 0.0;
    return out;
}

}  // namespace velmora::stack
