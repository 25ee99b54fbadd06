// The weighted, bounded least-squares fit of one correlation curve (Ceres, analytic Jacobian):
// the request every pixel of a run shares, and what one curve gives.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "fit/fit_model.h"

namespace velmora::fit {

inline constexpr double none = std::numeric_limits<double>::quiet_NaN();

// One parameter of the request, in the unit the export stores (see units). A NaN start comes from
// the curve itself; a NaN bound is the parameter's own (N > 0, D > 0, 0 <= F <= 1,
// 0 <= FTrip < 1, TTrip > 0, G and v unbounded). A fixed parameter keeps its start (or the
// curve's, when NaN).
struct param_setting {
    bool free = true;
    double start = none;
    double lower = none;
    double upper = none;
};

// The unit the export stores D and v in, as a multiple of um2/s and um/s: an export giving D in
// m2/s has d = 1e12.
struct units {
    double d = 1.0;
    double v = 1.0;
};

struct fit_request {
    fit::model model;
    fit::units units;
    std::array<param_setting, param_count> params{};
    int max_iterations = 200;
    // Several starts for two and three components, the lowest chi2 kept; one start with false.
    bool multi_start = true;
    // The further starts are left out once a weighted fit settles (see fit_curve); true tries
    // every one whatever the first found, to check that they find nothing better.
    bool every_start = false;
};

// Why a pixel has no valid fit. Stored as one byte per pixel.
enum class fit_status : std::uint8_t {
    ok,
    not_chosen,     // outside the pixels asked for
    nan_value,      // a fitted lag of the curve is not a number (an empty or text cell)
    nan_sd,         // the SD of a fitted lag is not a number
    zero_sd,        // the SD of a fitted lag is 0 or below
    too_few_lags,   // no more fitted lags than free parameters
    not_converged,  // the solver stopped at its iteration limit
    // The minimum stands where the curve says nothing of a parameter (see fit_curve):
    at_bound,      // a free parameter ended on one of its own bounds
    ran_off,       // a diffusion, triplet or flow time far outside the lags fitted
    undetermined,  // a standard error not finite, or two species of one D
    failed,        // the model gave no finite value at the start or the solver failed
    cancelled,     // the run was cancelled before this pixel was done
};
std::string_view status_text(fit_status s);
// Whether the solver ran on the curve and stopped somewhere (valid or not): its values, chi2,
// dof and iterations are where it stopped.
bool has_fit_values(fit_status s);

// The fit of one curve; values and errors in the export's units. Fixed parameters hold their
// value with an error of 0, parameters outside the model their neutral value and NaN errors. A
// curve that could not be fitted has NaN values; one that did not converge, where it stopped.
struct curve_fit {
    fit_status status = fit_status::failed;
    param_values value{};
    param_values error{};
    double chi2 = none;
    double reduced_chi2 = none;
    int dof = 0;
    double aicc = none;
    double bic = none;
    int iterations = 0;
    bool converged = false;
    bool weighted = false;  // by 1 / SD^2; false when no SD was given
};

// The lags a fit uses: every lag after lag 0 (tau above 0). Throws fit_error where the lag axis
// has a lag that is not a number or does not rise.
std::vector<std::size_t> fitted_lags(std::span<const double> tau);

// Throws fit_error for a request that no curve can satisfy (see check(model); a bound above its
// upper bound; a start that is not finite where given).
void check(const fit_request& r);

// Fits one curve: `g` and `sd` as long as `tau` (sd empty: unweighted). `start`, when not empty,
// is a start per parameter in the export's units (NaN: the default), e.g. the export's own fit of
// the pixel; it replaces the curve's start of free parameters. `cancel`, when set during the fit,
// stops it with status cancelled. Never throws for a bad curve: its status says why.
//
// Two species without a given start first start from the curve's best pair of a grid of D. Of
// several starts, the further ones are left out once a weighted fit settles: converged inside
// every bound, each species present and apart from the others, and chi2 within the spread the
// noise gives it (dof + 3 sqrt(2 dof)).
//
// A minimum the curve cannot vouch for is no valid fit, its values kept where they ended: a free
// parameter on its own bound (within 1e-6 of it: N or D at 0, a share at 0 or 1, FTrip at 0; a
// bound the request gives holds it there validly), a species' diffusion time (a^2 + w^2) / (4 D)
// or the triplet time more than 100 times outside the fitted lags, a flow that crosses 100 times
// the pixel and PSF within the first lag, a standard error that is not finite, or two species
// whose D agree within 1e-3.
curve_fit fit_curve(const fit_request& r, std::span<const double> tau, std::span<const double> g,
                    std::span<const double> sd, std::span<const double> start = {},
                    const std::atomic<bool>* cancel = nullptr);

// The model curve of a fit, in the export's units, at the lags tau.
std::vector<double> model_curve(const fit_request& r, const param_values& value,
                                std::span<const double> tau);

}  // namespace velmora::fit
