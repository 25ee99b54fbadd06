// From a camera's image stack to the curves, maps and settings an export holds: each pixel (or
// binned pixel) of a region correlated by the multiple-tau scheme of the exports, with the
// blocking SD of every lag, the mean intensity, and the apparent number and brightness.
//
// The stack is streamed twice in frame order and never held: the first pass takes each pixel's
// mean, the stack's minimum and the block means a bleach correction is fitted to; the second
// feeds the corrected values to per-pixel multiple-tau registers. The pixels are shared among
// as many threads as the CPUs the process may use.
//
// Per lag k of a group's trace I of length M (the trace of the group before averaged pairwise
// from frame 0, a last odd bin dropped), with the sums over t < M - k:
//   symmetric: G(k) = [sum I(t) I(t+k) / (M-k)] / ([sum I(t) / (M-k)] [sum I(t+k) / (M-k)]) - 1
//   standard:  G(k) = sum dI(t) dI(t+k) / ((M-k) m^2), m the mean of the whole corrected trace
//              and dI = I - m taken before binning.
// For a cross-correlation the first factor is the first signal and the second the other. The SD
// of G(k) is the blocking standard error (blocking.h) of the mean of the products of the
// trace's deviations from its mean, over the same denominator. Where a denominator is 0 (a pixel
// that is zero throughout) G and its SD are NaN.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stack/bleach.h"

namespace velmora::stack {

enum class normalisation : std::uint8_t { symmetric, standard };
// The names a script or the command line gives them: "symmetric", "standard".
std::span<const std::pair<std::string_view, normalisation>> normalisation_names();
enum class background_kind : std::uint8_t { constant, minimum, dark_stack };
// Two colours as the halves of each frame.
enum class channel_split : std::uint8_t { none, left_right, top_bottom };

struct correlate_settings {
    // Seconds; none takes the file's (ImageJ finterval, OME TimeIncrement).
    std::optional<double> frame_time;
    // In camera pixels of the frame (of the first channel's half with two channels); a width or
    // height of 0 takes the rest of the frame.
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::uint32_t binning = 1;  // b x b camera pixels summed into one
    bool overlap = false;       // binned pixels one camera pixel apart instead of b
    background_kind background = background_kind::constant;
    double background_value = 0.0;  // per camera pixel, with background_kind::constant
    std::string dark_stack;         // with background_kind::dark_stack: its per-pixel mean
    bleach_kind bleach = bleach_kind::none;
    std::uint32_t polynomial_order = 4;  // 1..8
    std::uint32_t window = 0;            // frames of the sliding window
    std::uint32_t segments = 0;          // linear segments
    std::uint32_t p = 16, q = 8;
    std::uint64_t first_frame = 1;  // from 1
    std::uint64_t last_frame = 0;   // 0: the last
    normalisation norm = normalisation::symmetric;
    std::int32_t ccf_dx = 0, ccf_dy = 0;  // in binned pixels
    channel_split channels = channel_split::none;
    std::int32_t shift_x = 0, shift_y = 0;       // of the second channel's half, camera pixels
    double camera_offset = 0.0, s_factor = 1.0;  // for N&B
    // The optics, passed on into the settings for the derived parameters and fits.
    std::optional<double> pixel_size, magnification, na, lambda1, lambda2, sigma1, sigma2;
    // The output pixel (row by row, from 0) whose intensity trace the result carries.
    std::optional<std::size_t> trace_pixel;
    unsigned threads = 0;  // 0: usable_cpus()
    // Called a few times a second on the calling thread with the share done, 0..1.
    std::function<void(double)> progress;
    // Set from any thread to stop; correlate() then throws stack_error(cancelled).
    const std::atomic<bool>* cancel = nullptr;
};

struct curve_group {
    std::string name;            // "CF", "ACF1", "ACF2" as the exports' sheets
    std::vector<double> values;  // pixels x channels, row by row, channel 0 being lag 0
    std::vector<double> sd;      // the same for "<name> - Standard Deviation"
};

struct correlate_result {
    std::vector<double> lag_times;          // seconds, lag 0 first ("Lag Time")
    std::vector<std::uint64_t> lag_frames;  // the same in frames
    std::uint32_t width = 0, height = 0;    // the grid of correlated pixels
    // Each pixel's label (x, y), row by row: its first camera pixel in the frame.
    std::vector<std::pair<std::int64_t, std::int64_t>> pixels;
    std::vector<curve_group> curves;         // "CF" first, then "ACF1", "ACF2" with two channels
    std::vector<double> intensity;           // mean after background, before bleach correction
    std::vector<double> intensity2;          // the second channel's, with two channels
    std::vector<double> number, brightness;  // N&B of the (first channel's) corrected trace
    // 1 where a camera pixel summed into the pixel (either signal of a cross-correlation)
    // reached the largest value of the stack's samples in some frame: clipped, its curve biased.
    std::vector<std::uint8_t> saturated;
    // With trace_pixel: its (first signal's) intensity per frame after background, before and
    // after bleach correction.
    std::vector<double> trace_raw, trace_corrected;
    // Name/value pairs for "Experimental settings", under the exports' names.
    std::vector<std::pair<std::string, std::string>> settings;
    std::uint64_t frames = 0;  // correlated
};

// Throws stack_error: the reader's errors naming the page, bad_setting for a region outside
// the frame or a setting out of range, too_few_frames, cancelled.
correlate_result correlate(const std::string& path, const correlate_settings& settings);

// The shortest text that reads back as the same double, with "." whatever the locale.
std::string number_text(double v);

}  // namespace velmora::stack
