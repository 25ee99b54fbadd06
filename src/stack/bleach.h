// Bleach corrections fitted to a pixel's intensity trace: the trace is taken as the means of
// consecutive blocks of frames (one pass over the stack), a smooth curve F(t) is fitted to them
// and each frame's intensity is then corrected as
//   I'(t) = I(t) / sqrt(F(t) / F(0)) + F(0) (1 - sqrt(F(t) / F(0))),
// which keeps the first frame's mean and removes the decay of the fluctuations' amplitude with
// the mean. The sliding window needs no fit; the correlator applies it frame by frame.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::stack {

enum class bleach_kind : std::uint8_t {
    none,
    polynomial,          // order 1..8, least squares
    single_exponential,  // A exp(-t / tau) + B
    double_exponential,  // A1 exp(-t / tau1) + A2 exp(-t / tau2) + B
    sliding_window,      // I(t) - mean of the n frames around t + the trace's mean
    linear_segments,     // straight lines through the means of n equal segments
};

// The value of the "Bleach correction" setting: "none", "Polynomial", "Single Exp", ...
std::string_view bleach_name(bleach_kind k);

// The short names a script or the command line gives each correction, in this order: "none",
// "polynomial", "single", "double", "sliding", "segments".
std::span<const std::pair<std::string_view, bleach_kind>> bleach_short_names();

// A fitted curve over frames t = 0 .. frames - 1 of the correlated range.
class bleach_curve {
public:
    bleach_curve() = default;  // F = 1: no correction
    double at(double t) const;
    double start() const { return f0_; }
    bool corrects() const { return kind_ != bleach_kind::none && f0_ > 0.0; }
    // The corrected intensity of frame t.
    double correct(double intensity, double t) const {
        if (!corrects()) return intensity;
        const double f = at(t);
        if (!(f > 0.0)) return intensity;
        const double s = std::sqrt(f / f0_);
        return intensity / s + f0_ * (1.0 - s);
    }

    // out[f] = correct(in[f] - background, t0 + f) - centre for f < n: the correction of a run of
    // frames, the polynomial's without a branch so that it runs in vector registers.
    void correct_run(const double* in, double* out, std::size_t n, double t0, double background,
                     double centre) const;

    friend bleach_curve fit_bleach(bleach_kind, std::uint32_t, std::span<const double>,
                                   std::span<const double>, std::span<const double>, std::uint64_t);

private:
    bleach_kind kind_ = bleach_kind::none;
    std::vector<double> c_;  // the model's coefficients
    double scale_ = 1.0;     // frames per unit of the model's time
    // The polynomial's Legendre series as powers of u = 2 t / scale - 1, padded with zeros.
    std::array<double, 9> powers_{};
    double f0_ = 0.0;
};

// Fits `kind` to block means `y` at block centres `t` (frames from the range's start) with
// weights `w` (frames per block). `n` is the polynomial's order or the number of segments.
// A fit that does not converge or gives no positive curve corrects nothing.
bleach_curve fit_bleach(bleach_kind kind, std::uint32_t n, std::span<const double> t,
                        std::span<const double> y, std::span<const double> w, std::uint64_t frames);

}  // namespace velmora::stack
