#include "fit/curve_fit.h"

#include <ceres/ceres.h>
#include <ceres/tiny_solver.h>

#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <optional>
#include <string>

namespace velmora::fit {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Multiplies a parameter in the export's unit into um, s and um2/s.
double unit_of(const units& u, param p) {
    switch (p) {
        case param::D:
        case param::D2:
        case param::D3:
            return u.d;
        case param::vx:
        case param::vy:
            return u.v;
        default:
            return 1.0;
    }
}

struct bounds {
    double lower, upper;
};

// The parameters' own bounds, internal units. The open ends (N > 0, D > 0, FTrip < 1, TTrip > 0)
// stop just short, so that the model stays finite on them.
bounds own_bounds(param p) {
    switch (p) {
        case param::N:
            return {1e-12, inf};
        case param::D:
        case param::D2:
        case param::D3:
            return {1e-12, inf};
        case param::F2:
        case param::F3:
            return {0.0, 1.0};
        case param::FTrip:
            return {0.0, 1.0 - 1e-9};
        case param::TTrip:
            return {1e-15, inf};
        default:
            return {-inf, inf};
    }
}

bounds bounds_of(const fit_request& r, param p) {
    const bounds own = own_bounds(p);
    const param_setting& s = r.params[index(p)];
    const double u = unit_of(r.units, p);
    return {std::isnan(s.lower) ? own.lower : std::max(own.lower, s.lower * u),
            std::isnan(s.upper) ? own.upper : std::min(own.upper, s.upper * u)};
}

// The data of one curve as the cost sees it: fitted lags only, weights 1 / SD.
struct curve_data {
    const fit::model* model = nullptr;
    std::vector<double> tau, g, weight;
    param_values full{};            // every parameter; the free ones are overwritten
    std::vector<std::size_t> free;  // indexes of the free parameters
};

// Weighted residuals (model - curve) / SD at the free parameters x and, when asked, their
// Jacobian, row by row (Ceres' cost functions) or column by column (Eigen's matrices, which the
// small solver hands in). False where anything is not finite, which either solver takes as a
// step to refuse.
class residuals_of {
public:
    explicit residuals_of(const curve_data& d)
        : d_(d), value_(d.tau.size()), jacobian_(d.tau.size() * param_count) {}

    bool operator()(const double* x, double* residuals, double* jacobian, bool column_major) const {
        // The solvers ask for the Jacobian at the point whose residuals they have just taken
        // (a step accepted): each evaluation keeps the Jacobian with the values, which costs
        // little beside the erf and exp terms they share, and a second call at the same point
        // takes both from it.
        const std::size_t n = d_.tau.size(), nf = d_.free.size();
        const bool same = kept_ && std::equal(x, x + nf, last_x_.begin());
        if (!same) {
            param_values p = d_.full;
            for (std::size_t k = 0; k < nf; ++k) p[d_.free[k]] = x[k];
            evaluate(*d_.model, p, d_.tau, value_, jacobian_);
            std::copy(x, x + nf, last_x_.begin());
            kept_ = true;
        }
        bool finite = true;
        for (std::size_t i = 0; i < n; ++i) {
            residuals[i] = (value_[i] - d_.g[i]) * d_.weight[i];
            finite = finite && std::isfinite(residuals[i]);
        }
        if (jacobian) {
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t k = 0; k < nf; ++k) {
                    const double v = jacobian_[i * param_count + d_.free[k]] * d_.weight[i];
                    finite = finite && std::isfinite(v);
                    jacobian[column_major ? k * n + i : i * nf + k] = v;
                }
        }
        return finite;
    }

    // The fixed parameters changed (another start): the kept evaluation no longer holds.
    void forget() const { kept_ = false; }

private:
    const curve_data& d_;
    mutable std::vector<double> value_, jacobian_;
    mutable param_values last_x_{};
    mutable bool kept_ = false;
};

class curve_cost final : public ceres::CostFunction {
public:
    explicit curve_cost(const curve_data& d) : residuals_(d) {
        set_num_residuals(static_cast<int>(d.tau.size()));
        mutable_parameter_block_sizes()->push_back(static_cast<int>(d.free.size()));
    }

    bool Evaluate(double const* const* parameters, double* residuals,
                  double** jacobians) const override {
        return residuals_(parameters[0], residuals, jacobians ? jacobians[0] : nullptr, false);
    }
    void forget() const { residuals_.forget(); }

private:
    residuals_of residuals_;
};

// The same residuals for Ceres' small dense solver, which moves the diffusion coefficients in
// their logarithm (`logarithmic`, per free parameter; always above 0 by their bounds): a species
// a decade from its start is then a step like any other, where in D itself the solver crept
// toward it over several damped steps (a fit of two species took 15 iterations, now 8). The
// minimum is the same point; its errors are taken in D.
struct small_problem {
    using Scalar = double;
    enum { NUM_RESIDUALS = Eigen::Dynamic, NUM_PARAMETERS = Eigen::Dynamic };
    explicit small_problem(const curve_data& d)
        : residuals(d), n(int(d.tau.size())), k(int(d.free.size())) {}
    int NumResiduals() const { return n; }
    int NumParameters() const { return k; }
    bool operator()(const double* x, double* r, double* jacobian) const {
        param_values y;
        for (int q = 0; q < k; ++q)
            y[std::size_t(q)] = logarithmic[std::size_t(q)] ? std::exp(x[q]) : x[q];
        if (!residuals(y.data(), r, jacobian, true)) return false;
        if (jacobian)
            for (int q = 0; q < k; ++q)
                if (logarithmic[std::size_t(q)])
                    for (int i = 0; i < n; ++i) jacobian[q * n + i] *= y[std::size_t(q)];
        return true;
    }
    residuals_of residuals;
    int n, k;
    std::array<bool, param_count> logarithmic{};
};

class cancel_check final : public ceres::IterationCallback {
public:
    explicit cancel_check(const std::atomic<bool>* flag) : flag_(flag) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
        return flag_->load(std::memory_order_relaxed) ? ceres::SOLVER_ABORT
                                                      : ceres::SOLVER_CONTINUE;
    }

private:
    const std::atomic<bool>* flag_;
};

// The curve's own starts, internal units: G_inf from the last lags, the amplitude at the first
// lags (or the peak of a curve that rises first, as a spatial cross-correlation does), D from the
// time the curve takes to fall to half of it, N from the amplitude the model gives with that D.
struct curve_starts {
    double n, d, g;
};

curve_starts starts_of(const fit::model& m, const std::vector<double>& tau,
                       const std::vector<double>& g) {
    const std::size_t n = tau.size();
    const std::size_t tail = std::min(n, std::max<std::size_t>(3, n / 10));
    double g_inf = 0.0;
    for (std::size_t k = n - tail; k < n; ++k) g_inf += g[k];
    g_inf /= double(tail);
    const auto smooth = [&](std::size_t k) {
        const std::size_t lo = k == 0 ? 0 : k - 1, hi = std::min(n - 1, k + 1);
        double s = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) s += g[j];
        return s / double(hi - lo + 1) - g_inf;
    };
    std::size_t peak = 0;
    double amplitude = smooth(0);
    for (std::size_t k = 1; k < n / 2; ++k)
        if (const double v = smooth(k); v > amplitude) amplitude = v, peak = k;
    if (!(amplitude > 0.0)) amplitude = 0.0;
    double half = tau.back();
    for (std::size_t k = peak + 1; k < n; ++k)
        if (smooth(k) <= amplitude / 2.0) {
            // Between the two lags around the crossing, on the log axis the lags are spaced on.
            const double y0 = smooth(k - 1), y1 = smooth(k);
            const double f =
                y0 > y1 ? std::clamp((y0 - amplitude / 2.0) / (y0 - y1), 0.0, 1.0) : 1.0;
            half = std::exp(std::log(tau[k - 1]) + f * (std::log(tau[k]) - std::log(tau[k - 1])));
            break;
        }

    fit::model one{1, false, false, m.three_d, m.optics};
    param_values p{};
    for (std::size_t j = 0; j < param_count; ++j) p[j] = neutral_value(param(j));
    p[index(param::N)] = 1.0;
    p[index(param::G)] = 0.0;
    const double pair[2] = {tau[peak], half};
    const auto decay = [&](double d) {
        p[index(param::D)] = d;
        double out[2];
        evaluate(one, p, pair, out);
        return out[1] / out[0];
    };
    const double lo = std::log(1e-6), hi = std::log(1e6);
    const double at_lo = decay(std::exp(lo)) - 0.5, at_hi = decay(std::exp(hi)) - 0.5;
    double d;
    if (!(at_lo > 0.0)) {
        d = std::exp(lo);
    } else if (!(at_hi < 0.0)) {
        d = std::exp(hi);
    } else {
        // The decay falls smoothly with log D: TOMS 748 finds the crossing to 1e-12 in about
        // eight evaluations, where halving the interval took sixty.
        std::uintmax_t most = 60;
        const auto [a, b] = boost::math::tools::toms748_solve(
            [&](double x) { return decay(std::exp(x)) - 0.5; }, lo, hi, at_lo, at_hi,
            boost::math::tools::eps_tolerance<double>(40), most);
        d = std::exp(0.5 * (a + b));
    }
    p[index(param::D)] = d;
    double at_peak;
    evaluate(one, p, std::span<const double>(pair, 1), std::span<double>(&at_peak, 1));
    const double n_start = amplitude > 0.0 && std::isfinite(at_peak) ? at_peak / amplitude : 1.0;
    return {n_start, d, g_inf};
}

// A start for two species from the curve itself: each pair of diffusion coefficients on a grid
// around the curve's own D (the faster first), with the amplitudes of the two species that fit
// the curve best at G_inf for that pair, a linear problem; the pair of the lowest chi2 whose
// amplitudes are both positive gives D, D2 and from the amplitudes N and F2. A curve of two
// species far apart then starts nearer its minimum than fixed multiples of the curve's D, which
// may miss a species by one or two decades.
struct two_species_guess {
    double n, d1, d2, f2;
};

std::optional<two_species_guess> two_species_start(const fit::model& m, const curve_data& data,
                                                   double d_curve, double g_inf, const bounds& b1,
                                                   const bounds& b2) {
    constexpr int grid = 11;
    constexpr double step = 2.5;  // 2.5^5: about a hundred times either way
    const std::size_t n = data.tau.size();
    fit::model one{1, false, false, m.three_d, m.optics};
    param_values p{};
    for (std::size_t j = 0; j < param_count; ++j) p[j] = neutral_value(param(j));
    p[index(param::N)] = 1.0;
    p[index(param::G)] = 0.0;
    // The shape of one species of N 1 at each D of the grid, weighted, and its products.
    std::array<double, grid> d{};
    std::vector<double> shape(grid * n);
    for (int i = 0; i < grid; ++i) {
        d[i] = d_curve * std::pow(step, double(grid / 2 - i));  // falling: the faster first
        p[index(param::D)] = d[i];
        const std::span<double> row(shape.data() + std::size_t(i) * n, n);
        evaluate(one, p, data.tau, row);
        for (std::size_t k = 0; k < n; ++k) row[k] *= data.weight[k];
    }
    std::array<double, grid> sy{};
    std::array<std::array<double, grid>, grid> ss{};
    for (int i = 0; i < grid; ++i) {
        const double* si = shape.data() + std::size_t(i) * n;
        for (std::size_t k = 0; k < n; ++k) sy[i] += si[k] * (data.g[k] - g_inf) * data.weight[k];
        for (int j = i; j < grid; ++j) {
            const double* sj = shape.data() + std::size_t(j) * n;
            double v = 0.0;
            for (std::size_t k = 0; k < n; ++k) v += si[k] * sj[k];
            ss[i][j] = v;
        }
    }
    std::optional<two_species_guess> best;
    double best_gain = 0.0;  // the fall of chi2 below that of G_inf alone
    for (int i = 0; i < grid; ++i) {
        if (d[i] < b1.lower || d[i] > b1.upper) continue;
        for (int j = i + 1; j < grid; ++j) {
            if (d[j] < b2.lower || d[j] > b2.upper) continue;
            const double det = ss[i][i] * ss[j][j] - ss[i][j] * ss[i][j];
            if (!(det > 0.0)) continue;
            const double c1 = (sy[i] * ss[j][j] - sy[j] * ss[i][j]) / det;
            const double c2 = (sy[j] * ss[i][i] - sy[i] * ss[i][j]) / det;
            const double gain = c1 * sy[i] + c2 * sy[j];
            if (!(c1 > 0.0) || !(c2 > 0.0) || !(gain > best_gain)) continue;
            // c_i = rho_i q_i^2 / (N Q^2) with Q = sum rho_i q_i and rho_1 + rho_2 = 1.
            const double q2 = m.optics.q2;
            const double r1 = c1, r2 = c2 / (q2 * q2), sum = r1 + r2;
            const double f2 = r2 / sum, big_q = (1.0 - f2) + f2 * q2;
            best_gain = gain;
            best = two_species_guess{1.0 / (big_q * big_q * sum), d[i], d[j], f2};
        }
    }
    return best;
}

// The starts of the species tried for two and three components, as multiples of the curve's D
// and the shares F2, F3.
struct species_start {
    double d1, d2, d3, f2, f3;
};
constexpr species_start two_species[] = {
    {3.0, 1.0 / 3.0, 1.0, 0.5, 0.0}, {10.0, 0.1, 1.0, 0.5, 0.0}, {1.5, 0.05, 1.0, 0.2, 0.0}};
constexpr species_start three_species[] = {{10.0, 1.0, 0.1, 0.33, 0.33},
                                           {3.0, 1.0 / 3.0, 1.0 / 30.0, 0.3, 0.2},
                                           {30.0, 1.0, 1.0 / 30.0, 0.2, 0.3},
                                           {1.0, 0.1, 0.01, 0.3, 0.3}};

// Code using the wide vector registers that does not clear their upper halves when it returns
// (an inflater's AVX-512 loops, say) leaves every later instruction of the older encoding, as
// libm's erf has, waiting on them: on the machines measured the fit then took three times as
// long after a workbook had been loaded. New threads inherit that state from the thread that
// starts them.
void clear_upper_vector_state() {
#if defined(__x86_64__)
    static const bool avx = __builtin_cpu_supports("avx");
    // Told that every vector register is lost, the compiler keeps nothing in them across it.
    if (avx)
        asm volatile("vzeroupper" ::
                         : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
                           "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#endif
}

double clamp_into(double v, const bounds& b) { return std::clamp(v, b.lower, b.upper); }

}  // namespace

std::string_view status_text(fit_status s) {
    switch (s) {
        case fit_status::ok:
            return "fitted";
        case fit_status::not_chosen:
            return "not among the pixels fitted";
        case fit_status::nan_value:
            return "the curve has a cell that is not a number";
        case fit_status::nan_sd:
            return "the standard deviation has a cell that is not a number";
        case fit_status::zero_sd:
            return "the standard deviation is 0 or below at a lag";
        case fit_status::too_few_lags:
            return "no more lags than free parameters";
        case fit_status::not_converged:
            return "the fit did not converge";
        case fit_status::at_bound:
            return "a parameter ended on its bound";
        case fit_status::ran_off:
            return "a parameter ran off beyond what the lags resolve";
        case fit_status::undetermined:
            return "a parameter is not determined by the curve";
        case fit_status::failed:
            return "the model cannot be evaluated at the start";
        case fit_status::cancelled:
            return "cancelled";
    }
    return "";
}

bool has_fit_values(fit_status s) {
    switch (s) {
        case fit_status::ok:
        case fit_status::not_converged:
        case fit_status::at_bound:
        case fit_status::ran_off:
        case fit_status::undetermined:
            return true;
        default:
            return false;
    }
}

std::vector<std::size_t> fitted_lags(std::span<const double> tau) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < tau.size(); ++k) {
        if (!std::isfinite(tau[k]))
            throw fit_error("Lag " + std::to_string(k) + " of the lag axis is not a number");
        if (k > 0 && !(tau[k] > tau[k - 1]))
            throw fit_error("The lag axis does not rise at lag " + std::to_string(k));
        if (tau[k] > 0.0) out.push_back(k);
    }
    return out;
}

void check(const fit_request& r) {
    check(r.model);
    for (std::size_t j = 0; j < param_count; ++j) {
        const param p = param(j);
        const param_setting& s = r.params[j];
        const std::string name(param_name(p));
        if (std::isinf(s.start)) throw fit_error("The start of " + name + " is not finite");
        if (!in_model(r.model, p)) continue;
        const bounds b = bounds_of(r, p);
        if (!(b.lower <= b.upper))
            throw fit_error("The bounds of " + name + " leave no value it may take");
        if (!s.free && !std::isnan(s.start) &&
            (s.start * unit_of(r.units, p) < b.lower || s.start * unit_of(r.units, p) > b.upper))
            throw fit_error("The fixed value of " + name + " is outside its bounds");
    }
    if (!(r.units.d > 0.0) || !(r.units.v > 0.0) || !std::isfinite(r.units.d) ||
        !std::isfinite(r.units.v))
        throw fit_error("The units of D and v must be numbers above 0");
    if (r.max_iterations < 1) throw fit_error("The fit needs at least one iteration");
}

namespace {

// Why a converged minimum is no fit the curve vouches for (see fit_curve), or none. `p` holds
// the minimum in internal units, `out` its errors in the export's.
std::optional<fit_status> runaway(const fit_request& r, const curve_data& d, const param_values& p,
                                  const curve_fit& out) {
    // A bound the request gave holds the value where it was asked to; only the parameter's own
    // (N or D at 0, a share at 0 or 1, FTrip at 0) says the curve has none of it.
    for (std::size_t j : d.free) {
        const param q = param(j);
        const bounds own = own_bounds(q);
        const double x = p[j], margin = 1e-6 * std::max(1.0, std::abs(x));
        const param_setting& s = r.params[j];
        const bool lower = std::isnan(s.lower) || s.lower * unit_of(r.units, q) <= own.lower;
        const bool upper = std::isnan(s.upper) || s.upper * unit_of(r.units, q) >= own.upper;
        if ((lower && x - own.lower <= margin) || (upper && own.upper - x <= margin))
            return fit_status::at_bound;
    }
    // The lags fitted see a time between a hundredth of the first and a hundred times the last.
    const double first = d.tau.front(), last = d.tau.back();
    const auto unseen = [&](double t) { return !(t >= first / 100.0 && t <= 100.0 * last); };
    const fit::optics& o = r.model.optics;
    const double spot = o.a * o.a + o.w * o.w;
    for (param q : {param::D, param::D2, param::D3}) {
        if (!in_model(r.model, q)) continue;
        if (unseen(spot / (4.0 * p[index(q)]))) return fit_status::ran_off;
    }
    if (in_model(r.model, param::TTrip) && unseen(p[index(param::TTrip)]))
        return fit_status::ran_off;
    if (in_model(r.model, param::vx)) {
        const double speed = std::hypot(p[index(param::vx)], p[index(param::vy)]);
        const double reach = o.a + o.w + std::hypot(o.rx, o.ry);
        if (!(speed * first <= 100.0 * reach)) return fit_status::ran_off;
    }
    for (std::size_t j : d.free)
        if (!std::isfinite(out.error[j])) return fit_status::undetermined;
    // Two species of one D are one species whose share between them the curve cannot tell.
    const int nc = r.model.components;
    const double dc[3] = {p[index(param::D)], p[index(param::D2)], p[index(param::D3)]};
    for (int i = 0; i < nc; ++i)
        for (int j = 0; j < i; ++j)
            if (!(std::abs(dc[i] - dc[j]) > 1e-3 * std::max(dc[i], dc[j])))
                return fit_status::undetermined;
    return std::nullopt;
}

}  // namespace

curve_fit fit_curve(const fit_request& r, std::span<const double> tau, std::span<const double> g,
                    std::span<const double> sd, std::span<const double> start,
                    const std::atomic<bool>* cancel) {
    clear_upper_vector_state();
    curve_fit out;
    out.weighted = !sd.empty();
    for (std::size_t j = 0; j < param_count; ++j) {
        out.value[j] = in_model(r.model, param(j)) ? none : neutral_value(param(j));
        out.error[j] = none;
    }
    if (g.size() != tau.size() || (!sd.empty() && sd.size() != tau.size()))
        throw fit_error("The curve, its SD and the lag axis differ in length");
    const std::vector<std::size_t> lags = fitted_lags(tau);

    curve_data d;
    d.model = &r.model;
    d.tau.reserve(lags.size());
    d.g.reserve(lags.size());
    d.weight.reserve(lags.size());
    for (std::size_t k : lags) {
        if (!std::isfinite(g[k])) {
            out.status = fit_status::nan_value;
            return out;
        }
        double w = 1.0;
        if (!sd.empty()) {
            if (std::isnan(sd[k])) {
                out.status = fit_status::nan_sd;
                return out;
            }
            if (!(sd[k] > 0.0) || std::isinf(sd[k])) {
                out.status = fit_status::zero_sd;
                return out;
            }
            w = 1.0 / sd[k];
        }
        d.tau.push_back(tau[k]);
        d.g.push_back(g[k]);
        d.weight.push_back(w);
    }
    // The solvers see the weights relative to their median: scaling every weight alike moves
    // no minimum, and SDs far from 1 (1e-300, say) would otherwise square into costs beyond
    // the range of a double, or below it, where every tolerance stops the fit at its start.
    double weight_scale = 1.0;
    if (!d.weight.empty()) {
        std::vector<double> sorted = d.weight;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                         sorted.end());
        weight_scale = sorted[sorted.size() / 2];
        for (double& w : d.weight) w /= weight_scale;
    }

    // Free parameters, bounds and the fixed values, internal units.
    std::array<bounds, param_count> bound{};
    for (std::size_t j = 0; j < param_count; ++j) {
        const param p = param(j);
        d.full[j] = neutral_value(p);
        if (!in_model(r.model, p)) continue;
        bound[j] = bounds_of(r, p);
        if (r.params[j].free && bound[j].lower < bound[j].upper) d.free.push_back(j);
    }
    const std::size_t n = d.tau.size(), k = d.free.size();
    out.dof = int(n) - int(k);
    if (n <= k) {
        out.status = fit_status::too_few_lags;
        return out;
    }

    const curve_starts own = starts_of(r.model, d.tau, d.g);
    const auto given = [&](param p) {
        const std::size_t j = index(p);
        const double user = r.params[j].start;
        const double pixel = start.empty() || !r.params[j].free ? none : start[j];
        return std::isnan(pixel) ? user : pixel;
    };
    std::vector<param_values> trials;
    const auto species_count = r.model.components == 1   ? 1
                               : r.model.components == 2 ? std::size(two_species)
                                                         : std::size(three_species);
    // Two species whose start nobody gave start from the curve's best pair of the grid, then,
    // unless that fit settles it, from the fixed multiples of the curve's D.
    std::optional<two_species_guess> guess;
    if (r.model.components == 2) {
        bool own_start = true;
        for (param q : {param::N, param::D, param::D2, param::F2})
            own_start = own_start && r.params[index(q)].free && std::isnan(given(q));
        const double g_start = std::isnan(given(param::G))
                                   ? clamp_into(own.g, bound[index(param::G)])
                                   : given(param::G);
        if (own_start)
            guess = two_species_start(r.model, d, own.d, g_start, bound[index(param::D)],
                                      bound[index(param::D2)]);
    }
    const std::size_t first = guess ? 0 : 1;
    for (std::size_t t = first; t < (r.multi_start ? species_count + 1 : first + 1); ++t) {
        const species_start sp = t == 0                    ? species_start{1, 1, 1, 0, 0}
                                 : r.model.components == 2 ? two_species[t - 1]
                                 : r.model.components == 3 ? three_species[t - 1]
                                                           : species_start{1, 1, 1, 0, 0};
        param_values x = d.full;
        const auto put = [&](param p, double fallback) {
            const std::size_t j = index(p);
            if (!in_model(r.model, p)) return;
            const double v = given(p);
            x[j] = clamp_into(std::isnan(v) ? fallback : v * unit_of(r.units, p), bound[j]);
        };
        const double v_start = r.model.optics.a / (10.0 * d.tau.back());
        put(param::N, own.n);
        put(param::G, own.g);
        put(param::D, own.d * sp.d1);
        put(param::D2, own.d * sp.d2);
        put(param::D3, own.d * sp.d3);
        put(param::F2, sp.f2);
        put(param::F3, sp.f3);
        put(param::vx, v_start);
        put(param::vy, v_start);
        put(param::FTrip, 0.1);
        put(param::TTrip, d.tau.front());
        if (t == 0) {
            put(param::N, guess->n);
            put(param::D, guess->d1);
            put(param::D2, guess->d2);
            put(param::F2, guess->f2);
        }
        trials.push_back(x);
    }

    curve_cost cost(d);
    cancel_check stop(cancel);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.num_threads = 1;
    options.max_num_iterations = r.max_iterations;
    options.function_tolerance = 1e-15;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-15;
    if (cancel) options.callbacks.push_back(&stop);

    // Each start goes first to Ceres' small dense solver without bounds: where its minimum lies
    // inside the bounds it is the bounded problem's minimum as well, found without the set-up
    // of a full problem, which would cost several times the fit of a small curve. Otherwise, or
    // where it stops unconverged, the bounded problem is solved from the same start.
    struct outcome {
        bool converged = false;
        double cost = inf;
        int iterations = 0;
        std::vector<double> x;
    };
    const auto inside = [&](const Eigen::VectorXd& x) {
        for (std::size_t q = 0; q < k; ++q) {
            const bounds& b = bound[d.free[q]];
            if (!std::isfinite(x[Eigen::Index(q)]) || x[Eigen::Index(q)] < b.lower ||
                x[Eigen::Index(q)] > b.upper)
                return false;
        }
        return true;
    };
    // Where the SDs are the curve's errors, chi2 at the true parameters spreads about the
    // degrees of freedom by sqrt(2 dof); a minimum of the species all present and apart, inside
    // every bound, whose chi2 lies within that spread leaves another start at most a fall of
    // chi2 that the noise alone would give, and the further starts are left out. Anything else
    // (no SD, a share at 0, two species merged, a parameter on its bound, a chi2 above the
    // noise) tries them all.
    const double chi2_settled = out.weighted
                                    ? (double(out.dof) + 3.0 * std::sqrt(2.0 * double(out.dof))) /
                                          (weight_scale * weight_scale)
                                    : -inf;
    const auto settled = [&](const outcome& o) {
        if (r.every_start || !out.weighted || !o.converged || !(o.cost <= chi2_settled))
            return false;
        param_values v = d.full;
        for (std::size_t q = 0; q < k; ++q) {
            const bounds& b = bound[d.free[q]];
            const double x = o.x[q], margin = 1e-6 * std::max(1.0, std::abs(x));
            if (x - b.lower <= margin || b.upper - x <= margin) return false;
            v[d.free[q]] = x;
        }
        const int nc = r.model.components;
        const double share[3] = {
            1.0 - (nc > 1 ? v[index(param::F2)] : 0.0) - (nc > 2 ? v[index(param::F3)] : 0.0),
            v[index(param::F2)], v[index(param::F3)]};
        const double dc[3] = {v[index(param::D)], v[index(param::D2)], v[index(param::D3)]};
        for (int i = 0; i < nc; ++i) {
            if (!(share[i] > 1e-3)) return false;
            for (int j = 0; j < i; ++j)
                if (!(std::abs(dc[i] - dc[j]) > 1e-2 * std::max(dc[i], dc[j]))) return false;
        }
        return true;
    };
    small_problem small(d);
    for (std::size_t q = 0; q < k; ++q) {
        const param p = param(d.free[q]);
        small.logarithmic[q] = p == param::D || p == param::D2 || p == param::D3;
    }
    std::vector<double> scratch(n);
    std::optional<outcome> best;
    for (const param_values& x0 : trials) {
        for (std::size_t j = 0; j < param_count; ++j)
            if (std::find(d.free.begin(), d.free.end(), j) == d.free.end()) d.full[j] = x0[j];
        small.residuals.forget();
        cost.forget();
        outcome o;
        o.x.resize(k);
        for (std::size_t q = 0; q < k; ++q) o.x[q] = x0[d.free[q]];
        if (!small.residuals(o.x.data(), scratch.data(), nullptr, true))
            continue;  // no finite start
        double start_cost = 0.0;
        for (double v : scratch) start_cost += v * v;

        ceres::TinySolver<small_problem> solver;
        // Its tolerance on the change of cost is absolute: relative to the start's here.
        solver.options.function_tolerance = 1e-15 * start_cost;
        solver.options.gradient_tolerance = 0.0;
        solver.options.parameter_tolerance = 1e-15;
        solver.options.cost_threshold = 0.0;
        solver.options.max_num_iterations = r.max_iterations + 1;
        Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(o.x.data(), Eigen::Index(k));
        for (std::size_t q = 0; q < k; ++q)
            if (small.logarithmic[q]) x[Eigen::Index(q)] = std::log(x[Eigen::Index(q)]);
        const auto& summary = solver.Solve(small, &x);
        Eigen::VectorXd xv = x;
        for (std::size_t q = 0; q < k; ++q)
            if (small.logarithmic[q]) xv[Eigen::Index(q)] = std::exp(x[Eigen::Index(q)]);
        if (summary.status != ceres::TinySolver<small_problem>::HIT_MAX_ITERATIONS && inside(xv) &&
            small(x.data(), scratch.data(), nullptr)) {
            o.converged = true;
            o.iterations = summary.iterations;
            o.cost = 0.0;
            for (double v : scratch) o.cost += v * v;
            for (std::size_t q = 0; q < k; ++q) o.x[q] = xv[Eigen::Index(q)];
        } else {
            ceres::Problem::Options po;
            po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
            ceres::Problem problem(po);
            problem.AddResidualBlock(&cost, nullptr, o.x.data());
            for (std::size_t q = 0; q < k; ++q) {
                const bounds& b = bound[d.free[q]];
                if (std::isfinite(b.lower))
                    problem.SetParameterLowerBound(o.x.data(), int(q), b.lower);
                if (std::isfinite(b.upper))
                    problem.SetParameterUpperBound(o.x.data(), int(q), b.upper);
            }
            ceres::Solver::Summary full;
            ceres::Solve(options, &problem, &full);
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                out.status = fit_status::cancelled;
                return out;
            }
            if (full.termination_type == ceres::FAILURE) continue;
            o.converged = full.termination_type == ceres::CONVERGENCE;
            o.cost = 2.0 * full.final_cost;
            o.iterations = full.num_successful_steps + full.num_unsuccessful_steps;
        }
        // Two starts that end converged on the same chi2 have found the same minimum (or its
        // mirror with the species swapped); the further starts would find it once more.
        const bool again = best && best->converged && o.converged &&
                           std::abs(o.cost - best->cost) <= 1e-9 * best->cost;
        if (!best || (o.converged && !best->converged) ||
            (o.converged == best->converged && o.cost < best->cost))
            best = std::move(o);
        if (again || settled(*best)) break;
    }
    if (cancel && cancel->load(std::memory_order_relaxed)) {
        out.status = fit_status::cancelled;
        return out;
    }
    if (!best) {
        out.status = fit_status::failed;
        return out;
    }
    const std::vector<double>& best_x = best->x;

    // The minimum: chi2 and the Jacobian there, for the covariance.
    param_values p = d.full;
    for (std::size_t q = 0; q < k; ++q) p[d.free[q]] = best_x[q];
    std::vector<double> model_value(n), jac(n * param_count);
    evaluate(r.model, p, d.tau, model_value, jac);
    double chi2 = 0.0;
    Eigen::MatrixXd j(n, k);
    for (std::size_t i = 0; i < n; ++i) {
        const double res = (model_value[i] - d.g[i]) * d.weight[i];
        chi2 += res * res;
        for (std::size_t q = 0; q < k; ++q)
            j(Eigen::Index(i), Eigen::Index(q)) = jac[i * param_count + d.free[q]] * d.weight[i];
    }
    chi2 = chi2 * weight_scale * weight_scale;
    out.chi2 = chi2;
    out.reduced_chi2 = chi2 / double(out.dof);
    // With SDs the weights are the curve's true errors; without, the scatter about the fit
    // stands in for them. The Jacobian above carries the relative weights.
    const double scale = out.weighted ? 1.0 : out.reduced_chi2;
    const double error_scale = out.weighted ? 1.0 / weight_scale : 1.0;
    const Eigen::MatrixXd jtj = j.transpose() * j;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(jtj);
    Eigen::MatrixXd covariance;
    const bool invertible =
        ldlt.info() == Eigen::Success && ldlt.isPositive() && (ldlt.vectorD().array() > 0.0).all();
    if (invertible)
        covariance = ldlt.solve(Eigen::MatrixXd::Identity(Eigen::Index(k), Eigen::Index(k)));

    const double nn = double(n), kk = double(k);
    const double misfit = out.weighted ? chi2 : nn * std::log(chi2 / nn);
    const double aic = misfit + 2.0 * kk;
    out.aicc = n > k + 1 ? aic + 2.0 * kk * (kk + 1.0) / (nn - kk - 1.0) : none;
    out.bic = misfit + kk * std::log(nn);
    out.iterations = best->iterations;
    out.converged = best->converged;
    out.status = out.converged ? fit_status::ok : fit_status::not_converged;

    for (std::size_t jx = 0; jx < param_count; ++jx) {
        const param q = param(jx);
        if (!in_model(r.model, q)) continue;
        const double u = unit_of(r.units, q);
        out.value[jx] = p[jx] / u;
        out.error[jx] = 0.0;
    }
    for (std::size_t q = 0; q < k; ++q) {
        const double var = invertible ? covariance(Eigen::Index(q), Eigen::Index(q)) * scale : none;
        out.error[d.free[q]] =
            var >= 0.0 ? std::sqrt(var) * error_scale / unit_of(r.units, param(d.free[q])) : none;
    }
    if (out.converged) {
        if (const auto why = runaway(r, d, p, out)) {
            out.status = *why;
            out.converged = false;
        }
    }
    return out;
}

std::vector<double> model_curve(const fit_request& r, const param_values& value,
                                std::span<const double> tau) {
    param_values p;
    for (std::size_t j = 0; j < param_count; ++j) p[j] = value[j] * unit_of(r.units, param(j));
    std::vector<double> out(tau.size());
    evaluate(r.model, p, tau, out);
    return out;
}

}  // namespace velmora::fit
