// Every pixel of a map fitted on all the CPUs the process may use, the fit of an average curve,
// and the choice between two fits of the same pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "fit/curve_fit.h"

namespace velmora::fit {

// The curves of a map, pixel by pixel: `curves` holds pixels x lags values row by row (a NaN for
// an empty or text cell), `sd` the same or nothing (an unweighted fit).
struct map_input {
    std::span<const double> tau;
    std::span<const double> curves;
    std::span<const double> sd;
    std::size_t pixels = 0;
};

// The results of a run, a column per quantity (pixels long). Only the free parameters have a
// column of values and one of errors; fixed parameters and those outside the model take their
// value from the request. A value and its error cost 16 bytes per pixel, every other quantity 8
// or less.
struct fit_set {
    fit_request request;
    std::size_t pixels = 0;
    bool weighted = false;
    bool cancelled = false;  // stopped before every pixel was done; the others keep their fits
    std::array<std::vector<double>, param_count> value, error;
    std::vector<double> chi2, reduced_chi2, aicc, bic;
    std::vector<std::uint16_t> dof, iterations;
    std::vector<fit_status> status;

    bool valid(std::size_t pixel) const { return status[pixel] == fit_status::ok; }
    bool has_column(param p) const { return !value[index(p)].empty(); }
    // The parameter at a pixel in the export's units: a free one's fit, else its set value.
    double value_at(param p, std::size_t pixel) const;
    double error_at(param p, std::size_t pixel) const;
    std::size_t memory_bytes() const;
};

struct run_control {
    unsigned threads = 0;  // 0: every usable CPU; never more than those
    // Called on the calling thread every few tens of milliseconds and at the end.
    std::function<void(std::size_t done, std::size_t total)> progress;
    // Set from any thread to stop the run within a second; the pixels done keep their fits.
    const std::atomic<bool>* cancel = nullptr;
    // Per pixel and parameter (pixels x param_count, NaN: the default), e.g. the export's own
    // fit, the starts of the free parameters.
    std::span<const double> starts;
};

// Fits the chosen pixels (every pixel when `chosen` is empty; the others are not_chosen). Throws
// fit_error for a request, a lag axis or array sizes that no pixel can use.
fit_set fit_map(const fit_request& r, const map_input& in, std::span<const std::uint32_t> chosen,
                const run_control& control = {});

// The mean curve of chosen pixels with SD / sqrt(n) of their curves as its SD. A pixel whose
// curve has a NaN at a fitted lag is left out; with one pixel left the SD is empty. Throws
// fit_error when no chosen pixel has a whole curve or a pixel index is out of range.
struct average_curve {
    std::vector<double> g, sd;
    std::size_t curves = 0;  // the n averaged
};
average_curve average_of(const map_input& in, std::span<const std::uint32_t> chosen);

struct average_fit {
    average_curve curve;
    curve_fit fit;
};
average_fit fit_average(const fit_request& r, const map_input& in,
                        std::span<const std::uint32_t> chosen);

// Which of two fits of the same pixels each pixel prefers: the lower AICc and, apart, the lower
// BIC (0 the first, 1 the second, -1 where either fit is not valid), and the Akaike weight of the
// first from the AICc, the second's being 1 minus it (NaN where either is not valid). Throws
// fit_error when the sets differ in pixels or one is weighted and the other not.
struct model_choice {
    std::vector<std::int8_t> by_aicc, by_bic;
    std::vector<double> weight_first;
};
model_choice choose_model(const fit_set& first, const fit_set& second);

}  // namespace velmora::fit
