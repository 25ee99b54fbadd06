// The correlation models of camera FCS: a square pixel of side a seen through a Gaussian PSF of
// 1/e2 radius w, free diffusion of one to three species, flow, a spatial separation of the two
// pixels correlated, a triplet term and, for a light sheet, the third dimension.
//
// Everything here works in um, s and um2/s ("internal" units); the fit converts the units the
// export stores (D in m2/s, say) at its edges. The derivatives are analytic, for the Jacobian of
// the fit.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::fit {

// A request or input the fit cannot work with (an optics value of 0, a lag axis with holes, a
// bound above its upper bound); what a single pixel cannot give is its status instead.
class fit_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parameters in the column order of an export's fit-parameter sheet.
enum class param : std::size_t { N, D, vx, vy, G, F2, D2, F3, D3, FTrip, TTrip };
inline constexpr std::size_t param_count = 11;
using param_values = std::array<double, param_count>;

constexpr std::size_t index(param p) { return static_cast<std::size_t>(p); }
// "N", "D", ..., "TTrip": the headers of the fit-parameter sheet.
std::string_view param_name(param p);

// The geometry of the correlated pixels, um.
struct optics {
    double a = 0.0;   // pixel side on the sample
    double w = 0.0;   // 1/e2 radius of the PSF (for a cross-correlation of two colours, the mean)
    double wz = 0.0;  // 1/e2 half-thickness of a light sheet; used only by a 3-D model
    double rx = 0.0, ry = 0.0;  // separation of the second pixel from the first
    double q2 = 1.0, q3 = 1.0;  // brightness of species 2 and 3 relative to the first
};

struct model {
    int components = 1;  // 1 to 3
    bool flow = false;
    bool triplet = false;
    bool three_d = false;
    fit::optics optics;
};

// Whether the parameter belongs to the model; the others keep their neutral value (F 0, v 0,
// FTrip 0) and are never fitted.
bool in_model(const model& m, param p);
// The neutral value of a parameter outside the model.
double neutral_value(param p);

// Throws fit_error naming the first value that cannot work: components outside 1 to 3, a, w or
// (3-D) wz not finite and above 0, q2 or q3 not finite and above 0, rx or ry not finite.
void check(const model& m);

// The overlap of two pixels' detection profiles per axis, 1/um: the closed form g(u; s) with its
// derivatives in u and s. g(0; s) = f(a/s) / a with f(p) = erf(p) + (exp(-p^2) - 1) / (sqrt(pi) p).
struct overlap {
    double g = 0.0;
    double dg_du = 0.0;
    double dg_ds = 0.0;
};
overlap pixel_overlap(double u, double s, double a);

// A_eff (um2) and, for a light sheet, V_eff (um3).
double effective_area_um2(double a, double w);
double effective_volume_um3(double a, double w, double wz);

// G(tau) at each lag for the parameters p (internal units, every parameter set; those outside the
// model at their neutral value). `jacobian`, when not empty, receives d G / d p row by row
// (lags x param_count), a column of zeros for a parameter outside the model.
void evaluate(const model& m, const param_values& p, std::span<const double> tau,
              std::span<double> out, std::span<double> jacobian = {});

}  // namespace velmora::fit
