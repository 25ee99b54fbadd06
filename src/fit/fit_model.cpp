/*
 * Computes the model correlation curve over a set of lags, with its analytic Jacobian on request,
 * for one to three diffusing species with optional flow, triplet and light-sheet terms. The
 * evaluation first replaces parameters outside the model by neutral values, then sums per species
 * the product of an x and a y pixel overlap, and scales that sum by amplitude and triplet factor.
 * The optics are not tested during evaluation, so the model has to pass the check beforehand. No
 * state is kept between calls.
 */
#include "fit/fit_model.h"

#include <cmath>
#include <numbers>

#include "fcs/observation_area.h"

namespace velmora::fit {

namespace {

constexpr double sqrt_pi = 1.7724538509055160273;

// False for NaN and infinity as well as for 0 and below, so one test covers every way a length or
// brightness can be unusable as a divisor.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

std::string_view param_name(param p) {
    // The table is read by index(p), so its order must follow that index; a parameter added
    // elsewhere needs its name at the same place here.
    static constexpr std::array<std::string_view, param_count> names{
        "N", "D", "vx", "vy", "G", "F2", "D2", "F3", "D3", "FTrip", "TTrip"};
    return names[index(p)];
}

// Decides which entries of a parameter array count. Three components include the second species
// too, since its test is >= 2.
bool in_model(const model& m, param p) {
    switch (p) {
        case param::N:
        case param::D:
        case param::G:
            return true;
        case param::vx:
        case param::vy:
            return m.flow;
        case param::F2:
        case param::D2:
            return m.components >= 2;
        case param::F3:
        case param::D3:
            return m.components >= 3;
        case param::FTrip:
        case param::TTrip:
            return m.triplet;
    }
    return false;
}

double neutral_value(param p) {
    // A species with no share, no flow and no triplet leave the curve as the others make it; the
    // diffusion coefficient and triplet time of such a term are then arbitrary but must be
    // positive.
    switch (p) {
        // These stand in a divisor or under a root in evaluate, where 0 could give a division by
        // zero.
        case param::D2:
        case param::D3:
        case param::TTrip:
            return 1.0;
        case param::N:
            return 1.0;
        default:
            return 0.0;
    }
}

void check(const model& m) {
    const auto& o = m.optics;
    if (m.components < 1 || m.components > 3)
        throw fit_error("The model has " + std::to_string(m.components) +
                        " components; it takes 1 to 3");
    if (!positive(o.a)) throw fit_error("The pixel side a must be a number above 0");
    if (!positive(o.w)) throw fit_error("The PSF radius w must be a number above 0");
    // wz is tested only for a three-dimensional model because evaluate uses it nowhere else.
    if (m.three_d && !positive(o.wz))
        throw fit_error("The light-sheet thickness wz must be a number above 0");
    if (!positive(o.q2) || !positive(o.q3))
        throw fit_error("The relative brightness q2 and q3 must be numbers above 0");
    // Zero and negative separations are valid; 0, 0 is the autocorrelation.
    if (!std::isfinite(o.rx) || !std::isfinite(o.ry))
        throw fit_error("The separation rx, ry must be numbers");
}

// Returns the overlap along one axis at separation u and width s, with its derivatives by u and s.
// Both a and s must be above 0. The two-dimensional overlap is the product of one call per axis.
overlap pixel_overlap(double u, double s, double a) {
    const double a2 = 2.0 * a * a;
    if (u == 0.0) {
        // The autocorrelation: the same second difference written so that a PSF much wider than
        // the pixel does not cancel it away.
        const double p = a / s;
        // expm1 keeps the digits of exp(-p^2) - 1 when p is small. For s much larger than a, the
        // two parts of g tend to 2 / (sqrt(pi) s) and -1 / (sqrt(pi) s), leaving 1 / (sqrt(pi) s).
        // The derivative by u is exactly 0 here, as g is even in u.
        const double e = std::expm1(-p * p);
        const double c = 1.0 / (sqrt_pi * a * a);
        return {std::erf(p) / a + e * s * c, 0.0, e * c};
    }
    // g is the second difference over a of h(x) = x erf(x/s) + s/sqrt(pi) exp(-x^2/s^2), whose
    // derivatives are dh/dx = erf(x/s) and dh/ds = exp(-x^2/s^2) / sqrt(pi).
    const double xp = (a + u) / s, x0 = u / s, xm = (a - u) / s;
    const double ep = std::exp(-xp * xp), e0 = std::exp(-x0 * x0), em = std::exp(-xm * xm);
    const double fp = std::erf(xp), f0 = std::erf(x0), fm = std::erf(xm);
    const double h =
        (a + u) * fp - 2.0 * u * f0 + (a - u) * fm + s / sqrt_pi * (ep - 2.0 * e0 + em);
    return {h / a2, (fp - 2.0 * f0 - fm) / a2, (ep - 2.0 * e0 + em) / (a2 * sqrt_pi)};
}

double effective_area_um2(double a, double w) { return fcs::observation_area_um2(a, w); }

double effective_volume_um3(double a, double w, double wz) {
    return sqrt_pi * wz * effective_area_um2(a, w);
}

// Writes one value per lag to out, which must hold tau.size() values. An empty jacobian skips the
// derivatives; otherwise it holds tau.size() rows of param_count columns.
void evaluate(const model& m, const param_values& p, std::span<const double> tau,
              std::span<double> out, std::span<double> jacobian) {
    const auto& o = m.optics;
    const int nc = m.components;
    const auto at = [&](param q) { return in_model(m, q) ? p[index(q)] : neutral_value(q); };
    const double n = at(param::N), g_inf = at(param::G);
    const double vx = at(param::vx), vy = at(param::vy);
    const double f2 = at(param::F2), f3 = at(param::F3);
    const double ft = at(param::FTrip), tt = at(param::TTrip);
    const std::array<double, 3> d{at(param::D), at(param::D2), at(param::D3)};
    const std::array<double, 3> q{1.0, o.q2, o.q3};
    // The first species takes what the others leave, so the shares sum to 1; a missing species has
    // share 0.
    const std::array<double, 3> rho{1.0 - f2 - f3, f2, f3};
    constexpr std::array<param, 3> d_param{param::D, param::D2, param::D3};
    // Mean brightness of the mixture. With F2 = 0.25 and q2 = 2 it is 0.75 + 0.5 = 1.25, while the
    // weights in the sum use q squared: 0.75 and 1.
    double big_q = 0.0;
    for (int i = 0; i < nc; ++i) big_q += rho[i] * q[i];
    // In three dimensions V_eff / (sqrt(pi) wz) = A_eff stands before the sum, and each term
    // carries (1 + 4 D tau / wz^2)^(-1/2).
    const double area = effective_area_um2(o.a, o.w);
    const double w2 = o.w * o.w, wz2 = o.wz * o.wz;
    const bool with_jacobian = !jacobian.empty();
    const double scale = area / (n * big_q * big_q);

    for (std::size_t k = 0; k < tau.size(); ++k) {
        const double t = tau[k];
        double trip = 1.0, dtrip_df = 0.0, dtrip_dt = 0.0;
        if (m.triplet) {
            const double e = std::exp(-t / tt);
            // FTrip must stay below 1. At lag 0 a share of 0.2 raises the amplitude by 1 + 0.2 /
            // 0.8 = 1.25.
            trip = 1.0 + ft / (1.0 - ft) * e;
            dtrip_df = e / ((1.0 - ft) * (1.0 - ft));
            dtrip_dt = ft / (1.0 - ft) * e * t / (tt * tt);
        }
        const double ux = o.rx - vx * t, uy = o.ry - vy * t;
        double sum = 0.0, dsum_dvx = 0.0, dsum_dvy = 0.0;
        std::array<double, 3> term{}, dsum_dd{};
        for (int i = 0; i < nc; ++i) {
            const double s = std::sqrt(4.0 * d[i] * t + w2);
            const overlap ox = pixel_overlap(ux, s, o.a);
            // Equal separations, as without flow at rx = ry, give the same overlap, which saves a
            // second set of erf and exp calls.
            const overlap oy = uy == ux ? ox : pixel_overlap(uy, s, o.a);
            double z = 1.0, dz_dd = 0.0;
            if (m.three_d) {
                const double b = 1.0 + 4.0 * d[i] * t / wz2;
                z = 1.0 / std::sqrt(b);
                dz_dd = -2.0 * t / wz2 * z / b;
            }
            const double c = rho[i] * q[i] * q[i];
            term[i] = ox.g * oy.g * z;
            sum += c * term[i];
            if (!with_jacobian) continue;
            // From s^2 = 4 D tau + w^2. D acts through s on both axes and, with a light sheet,
            // through z, hence the product rule below.
            const double ds_dd = 2.0 * t / s;
            dsum_dd[i] =
                c * ((ox.dg_ds * oy.g + ox.g * oy.dg_ds) * z * ds_dd + ox.g * oy.g * dz_dd);
            // The separation falls by t per unit of velocity, which gives the minus sign.
            dsum_dvx -= c * ox.dg_du * t * oy.g * z;
            dsum_dvy -= c * ox.g * oy.dg_du * t * z;
        }
        const double amp = scale * trip;
        out[k] = g_inf + amp * sum;
        if (!with_jacobian) continue;
        double* row = jacobian.data() + k * param_count;
        // Columns of parameters outside the model stay 0, so the row layout is the same for every
        // model.
        for (std::size_t j = 0; j < param_count; ++j) row[j] = 0.0;
        row[index(param::N)] = -(amp / n) * sum;
        row[index(param::G)] = 1.0;
        for (int i = 0; i < nc; ++i) row[index(d_param[i])] = amp * dsum_dd[i];
        if (m.flow) {
            row[index(param::vx)] = amp * dsum_dvx;
            row[index(param::vy)] = amp * dsum_dvy;
        }
        // rho_1 = 1 - F2 - F3: each share moves weight from the first species to its own, and
        // the brightness of the mixture with it.
        if (nc >= 2)
            row[index(param::F2)] =
                amp * ((q[1] * q[1] * term[1] - term[0]) - 2.0 * sum * (q[1] - 1.0) / big_q);
        if (nc >= 3)
            row[index(param::F3)] =
                amp * ((q[2] * q[2] * term[2] - term[0]) - 2.0 * sum * (q[2] - 1.0) / big_q);
        if (m.triplet) {
            // Uses scale, not amp, because amp already contains trip, the factor being
            // differentiated.
            row[index(param::FTrip)] = scale * dtrip_df * sum;
            row[index(param::TTrip)] = scale * dtrip_dt * sum;
        }
    }
}

}  // namespace velmora::fit
