// The imaging-FCS diffusion law: the diffusion time tau against the observation area Aeff is a
// straight line whose intercept tau0 tells free diffusion (0) from domains (above 0) and
// meshworks (below 0), and whose slope is 1 / D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::fcs {

// y = intercept + slope x.
struct line_fit {
    double intercept = 0.0;
    double slope = 0.0;
    double intercept_se = 0.0;  // standard errors; NaN where the points cannot give one
    double slope_se = 0.0;
    std::size_t points = 0;  // points the fit used
    bool weighted = false;   // by 1 / SD^2; false where it fell back to equal weights
};

// Least squares over the points `chosen`, indexes into x, y and sd (all_points(x.size()) for
// every point; an index out of range throws std::out_of_range). `sd` is empty or as long as x.
//
// Weighted by 1 / SD^2 when `sd` is given and every chosen point has an SD that is finite and
// above 0; the standard errors then take the SDs as the points' true errors. Otherwise (no SDs,
// or any chosen SD 0, negative, NaN or infinite) every point weighs the same and the standard
// errors come from the scatter of the points about the line, sqrt(sum r^2 / (n - 2)), which with
// two points is NaN. A point whose x or y is not finite is left out.
//
// None when fewer than two points remain or all of them share one x.
std::optional<line_fit> fit_line(std::span<const double> x, std::span<const double> y,
                                 std::span<const double> sd, std::span<const std::size_t> chosen);

// 0, 1, ..., n - 1.
std::vector<std::size_t> all_points(std::size_t n);

// One point of the diffusion law from one workbook: tau = Aeff / mean(D) over its pixels, and
// SD = Aeff sd(D) / mean(D)^2, with the population SD as the status bar shows it for D, which is
// the spread of the pixels. The point's own error is that of the mean, SE = SD / sqrt(pixels):
// the pixels fall as 1 / b^2 with binning b, so the coarse binnings' points are the less sure
// ones. D in um2/s and Aeff in um2 give tau in s.
struct law_point {
    double aeff = 0.0;  // um2
    double tau = 0.0;   // s
    double sd = 0.0;    // s, pixel to pixel
    double se = 0.0;    // s, of the mean
    std::size_t pixels = 0;
};

// `d` holds D in um2/s of the pixels that count (valid, and passing the filter when one is on);
// NaN values are left out. tau, SD and SE are NaN with no pixels left.
law_point law_point_of(double aeff_um2, std::span<const double> d);

// The fit of tau against Aeff over every point, weighted by 1 / SE^2, so that tau0 and the slope
// carry the errors the points' means give.
std::optional<line_fit> fit_law(std::span<const law_point> points);

}  // namespace velmora::fcs
