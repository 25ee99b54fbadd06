// The observation area of an imaging-FCS pixel: a square of side a on the sample, seen through a
// Gaussian PSF of 1/e2 radius w. N / Aeff is then the number of particles per um2.
//
// The formulas are inline so that the sample export tool, which links none of the viewer, writes
// particle numbers that agree with what the viewer derives from them.
#pragma once

#include <cmath>
#include <numbers>
#include <optional>

#include "fcs/settings_names.h"

namespace velmora::fcs {

// Side of the analysed pixel on the sample, um: camera pixel / magnification x binning.
inline double pixel_side_um(double pixel_size_um, double magnification, double binning) {
    return pixel_size_um / magnification * binning;
}

// 1/e2 radius of the PSF, um, from its factor, the emission wavelength in nm and the NA.
inline double psf_radius_um(double sigma, double lambda_nm, double na) {
    return sigma * (lambda_nm / 1000.0) / na;
}

// The radius whose area the cross-correlation of two channels sees.
inline double cross_psf_radius_um(double w1, double w2) {
    return std::sqrt((w1 * w1 + w2 * w2) / 2.0);
}

// Aeff = a^2 / (erf(a/w) + w / (a sqrt(pi)) (exp(-(a/w)^2) - 1))^2, um2. expm1 keeps the
// difference exact where the PSF is much wider than the pixel; as w goes to 0 the area goes to
// a^2.
inline double observation_area_um2(double a, double w) {
    const double x = a / w;
    const double denominator = std::erf(x) + std::expm1(-x * x) / (x * std::sqrt(std::numbers::pi));
    return a * a / (denominator * denominator);
}

// The areas the settings give; each is none where a quantity it needs is missing, or where the
// settings, each in range, give together a length or an area that is not a finite positive number
// (a pixel size of 1e308 over a magnification of 1e-10), which would make every concentration 0.
struct observation_areas {
    std::optional<double> side;     // a, um
    std::optional<double> w1, w2;   // PSF radii of channels 1 and 2, um
    std::optional<double> w_cross;  // of the cross-correlation
    std::optional<double> a1, a2;   // Aeff of channels 1 and 2, um2
    std::optional<double> a_cross;  // Aeff of the cross-correlation
};

inline observation_areas areas_of(const optics& o) {
    const auto usable = [](double v) -> std::optional<double> {
        if (std::isfinite(v) && v > 0.0) return v;
        return std::nullopt;
    };
    observation_areas r;
    const auto pixel = o[quantity::pixel_size], mag = o[quantity::magnification];
    const auto bin = o[quantity::binning], na = o[quantity::na];
    if (pixel && mag && bin) r.side = usable(pixel_side_um(*pixel, *mag, *bin));
    const auto radius = [&](quantity sigma, quantity lambda) -> std::optional<double> {
        if (!o[sigma] || !o[lambda] || !na) return std::nullopt;
        return usable(psf_radius_um(*o[sigma], *o[lambda], *na));
    };
    r.w1 = radius(quantity::sigma1, quantity::lambda1);
    r.w2 = radius(quantity::sigma2, quantity::lambda2);
    if (r.w1 && r.w2) r.w_cross = usable(cross_psf_radius_um(*r.w1, *r.w2));
    const auto area = [&](const std::optional<double>& w) -> std::optional<double> {
        if (!r.side || !w) return std::nullopt;
        return usable(observation_area_um2(*r.side, *w));
    };
    r.a1 = area(r.w1);
    r.a2 = area(r.w2);
    r.a_cross = area(r.w_cross);
    return r;
}

}  // namespace velmora::fcs
