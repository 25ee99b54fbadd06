/*
 * Fits a straight line by least squares and builds the points for it from per-pixel diffusion
 * values. law_point_of reduces the pixels of one area to a time with its spread, and fit_law
 * passes a set of these to fit_line, which weights them by their standard errors when each used
 * point has a usable one. Points that cannot determine a line give an empty result, not an
 * exception.
 */
#include "fcs/diffusion_law.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace velmora::fcs {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::optional<line_fit> fit_line(std::span<const double> x, std::span<const double> y,
                                 std::span<const double> sd, std::span<const std::size_t> chosen) {
    if (y.size() != x.size() || (!sd.empty() && sd.size() != x.size()))
        throw std::invalid_argument("fit_line: x, y and sd differ in length");
    std::vector<std::size_t> used;
    used.reserve(chosen.size());
    for (std::size_t i : chosen) {
        if (i >= x.size()) throw std::out_of_range("fit_line: point index out of range");
        if (std::isfinite(x[i]) && std::isfinite(y[i])) used.push_back(i);
    }
    if (used.size() < 2) return std::nullopt;
    bool one_x = true;
    // Points sharing one x have no slope: stt would be 0 and the division by it meaningless.
    for (std::size_t i : used) one_x = one_x && x[i] == x[used[0]];
    if (one_x) return std::nullopt;

    // One bad SD would otherwise weigh its point infinitely or not at all; equal weights are
    // the honest fallback.
    bool weighted = !sd.empty();
    for (std::size_t i : used) weighted = weighted && std::isfinite(sd[i]) && sd[i] > 0.0;
    const auto weight = [&](std::size_t i) { return weighted ? 1.0 / (sd[i] * sd[i]) : 1.0; };

    // Centred on the weighted mean of x, so that Aeff of 1e-1 and tau of 1e-3 lose no digits.
    double s = 0.0, sx = 0.0, sy = 0.0;
    for (std::size_t i : used) {
        const double w = weight(i);
        s += w;
        sx += w * x[i];
        sy += w * y[i];
    }
    const double x_mean = sx / s;
    double stt = 0.0, sty = 0.0;
    for (std::size_t i : used) {
        const double t = x[i] - x_mean;
        stt += weight(i) * t * t;
        // y needs no centring, since the weighted t sum to zero and a constant in y drops out.
        sty += weight(i) * t * y[i];
    }
    line_fit f;
    f.points = used.size();
    f.weighted = weighted;
    f.slope = sty / stt;
    f.intercept = (sy - sx * f.slope) / s;
    double var_slope = 1.0 / stt;
    double var_intercept = (1.0 + sx * sx / (s * stt)) / s;
    if (!weighted) {
        // Without known errors the points' scatter about the line stands for them.
        double ss = 0.0;
        for (std::size_t i : used) {
            const double r = y[i] - f.intercept - f.slope * x[i];
            ss += r * r;
        }
        // Two points leave no degrees of freedom, so their line has a slope and intercept but NaN
        // errors.
        const double scale = used.size() > 2 ? ss / double(used.size() - 2) : nan;
        var_slope *= scale;
        var_intercept *= scale;
    }
    f.slope_se = std::sqrt(var_slope);
    f.intercept_se = std::sqrt(var_intercept);
    return f;
}

std::vector<std::size_t> all_points(std::size_t n) {
    std::vector<std::size_t> i(n);
    std::iota(i.begin(), i.end(), std::size_t{0});
    return i;
}

law_point law_point_of(double aeff_um2, std::span<const double> d) {
    law_point p;
    p.aeff = aeff_um2;
    double sum = 0.0;
    for (double v : d) {
        if (std::isnan(v)) continue;
        sum += v;
        ++p.pixels;
    }
    if (p.pixels == 0) {
        p.tau = p.sd = p.se = nan;
        return p;
    }
    const double mean = sum / double(p.pixels);
    double ss = 0.0;
    for (double v : d) {
        if (!std::isnan(v)) ss += (v - mean) * (v - mean);
    }
    const double sd = std::sqrt(ss / double(p.pixels));
    // The spread of D is carried over through the derivative of area / mean. D values 1 and 3 at
    // an area of 0.4 have mean 2 and sd 1, giving tau 0.2, sd 0.4 * 1 / 4 = 0.1 and se about
    // 0.071.
    p.tau = aeff_um2 / mean;
    p.sd = aeff_um2 * sd / (mean * mean);
    p.se = p.sd / std::sqrt(double(p.pixels));
    return p;
}

std::optional<line_fit> fit_law(std::span<const law_point> points) {
    std::vector<double> x, y, se;
    for (const law_point& p : points) {
        x.push_back(p.aeff);
        y.push_back(p.tau);
        se.push_back(p.se);
    }
    // A point without pixels has a NaN tau and is left out of the fit. One with a single pixel has
    // se 0, which switches the whole fit to equal weights.
    return fit_line(x, y, se, all_points(x.size()));
}

}  // namespace velmora::fcs
