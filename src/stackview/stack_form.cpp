/*
 * Turns the dialog's text fields into checked correlator settings, and prepares the data shown
 * before and after a correlation. read_form goes through the fields in turn, using small parsers
 * that throw form_error with the field's label, and looks up list choices in constant tables that
 * also say which extra fields to read. The first bad field ends the reading, so a caller gets
 * complete settings or none. The preview averages the leading frames, and the trace table lays out
 * the chosen pixel's intensities against time.
 */
#include "stackview/stack_form.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "text/field_text.h"

namespace velmora::stackview {

namespace {

using stack::background_kind;
using stack::bleach_kind;

// The form stores a choice as its row number, so the order of rows in these tables matters: a row
// put in front of another changes what an existing index, or a default in stack_form, selects.
constexpr std::array backgrounds{
    background_choice{"constant", background_kind::constant, true, false},
    background_choice{"the stack's minimum", background_kind::minimum, false, false},
    background_choice{"dark stack (per-pixel mean)", background_kind::dark_stack, false, true},
};
constexpr std::array bleaches{
    bleach_choice{"none", bleach_kind::none},
    bleach_choice{"polynomial", bleach_kind::polynomial, true},
    bleach_choice{"single exponential", bleach_kind::single_exponential},
    bleach_choice{"double exponential", bleach_kind::double_exponential},
    bleach_choice{"sliding window", bleach_kind::sliding_window, false, true},
    bleach_choice{"linear segments", bleach_kind::linear_segments, false, false, true},
};
constexpr std::array norms{
    choice<stack::normalisation>{"symmetric", stack::normalisation::symmetric},
    choice<stack::normalisation>{"standard", stack::normalisation::standard},
};
constexpr std::array splits{
    choice<stack::channel_split>{"one channel", stack::channel_split::none},
    choice<stack::channel_split>{"two: left and right halves", stack::channel_split::left_right},
    choice<stack::channel_split>{"two: top and bottom halves", stack::channel_split::top_bottom},
};

// The returned reference points into the table itself, so the table must outlive it; the ones
// passed here are constants that last for the whole program.
template <class T>
const T& pick(std::span<const T> table, std::size_t index, const char* field) {
    if (index >= table.size()) throw form_error(field, "no such choice");
    return table[index];
}

// Blank text gives nullopt rather than an error, which leaves the caller to decide whether the
// field may be empty. Infinities and NaN are refused, so later range checks deal with finite
// values only.
std::optional<double> optional_number(const std::string& text, const char* field) {
    if (text::trim_space(text).empty()) return std::nullopt;
    const auto v = text::to_number(text);
    if (!v || !std::isfinite(*v)) throw form_error(field, "\"" + text + "\" is not a number");
    return v;
}

double number(const std::string& text, const char* field) {
    const auto v = optional_number(text, field);
    if (!v) throw form_error(field, "a number is needed");
    return *v;
}

std::optional<std::int64_t> optional_whole(const std::string& text, const char* field,
                                           std::int64_t lo, std::int64_t hi) {
    if (text::trim_space(text).empty()) return std::nullopt;
    const auto v = text::parse_int_exact(text);
    if (!v) throw form_error(field, "\"" + text + "\" is not a whole number");
    if (*v < lo || *v > hi) {
        throw form_error(field, std::to_string(*v) + " is outside " + std::to_string(lo) + ".." +
                                    std::to_string(hi));
    }
    return v;
}

std::int64_t whole(const std::string& text, const char* field, std::int64_t lo, std::int64_t hi) {
    const auto v = optional_whole(text, field, lo, hi);
    if (!v) throw form_error(field, "a whole number is needed");
    return *v;
}

// The upper bound for fields stored in 32 bits unsigned: the check against it is what makes the
// narrowing casts in read_form lossless.
constexpr std::int64_t frame_side = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t any_frame = std::numeric_limits<std::int64_t>::max();

}  // namespace

// The base class is initialised before field_, so the message is built from `field` before it is
// moved away. A bad P reads "P: must be even".
form_error::form_error(std::string field, const std::string& why)
    : std::invalid_argument(field + ": " + why), field_(std::move(field)) {}

std::span<const background_choice> background_choices() { return backgrounds; }
std::span<const bleach_choice> bleach_choices() { return bleaches; }
std::span<const choice<stack::normalisation>> normalisation_choices() { return norms; }
std::span<const choice<stack::channel_split>> channel_choices() { return splits; }

stack::correlate_settings read_form(const stack_form& f, const stack::stack_info& info) {
    stack::correlate_settings s;
    // A blank field passes only if the file records a frame time; s.frame_time is then left as it
    // was, and the caller takes the file's value.
    if (const auto t = optional_number(f.frame_time, "Frame time (s)")) {
        if (!(*t > 0.0)) throw form_error("Frame time (s)", "must be above 0");
        s.frame_time = *t;
    } else if (!info.frame_time) {
        throw form_error("Frame time (s)", "the stack records none: type it");
    }
    s.first_frame = static_cast<std::uint64_t>(whole(f.first_frame, "First frame", 1, any_frame));
    // Typed frames count from 1, so 0 is free to mean that no last frame was given, and the order
    // check below skips it.
    s.last_frame = static_cast<std::uint64_t>(
        optional_whole(f.last_frame, "Last frame", 1, any_frame).value_or(0));
    if (s.last_frame != 0 && s.last_frame < s.first_frame)
        throw form_error("Last frame", "comes before the first frame");
    s.x = static_cast<std::uint32_t>(whole(f.x, "Region x", 0, frame_side));
    s.y = static_cast<std::uint32_t>(whole(f.y, "Region y", 0, frame_side));
    // Here too 0 can only come from a blank field, since a typed size starts at 1. The trace check
    // below reads it as the rest of the frame.
    s.width = static_cast<std::uint32_t>(
        optional_whole(f.width, "Region width", 1, frame_side).value_or(0));
    s.height = static_cast<std::uint32_t>(
        optional_whole(f.height, "Region height", 1, frame_side).value_or(0));
    s.binning = static_cast<std::uint32_t>(whole(f.binning, "Binning", 1, 1024));
    s.overlap = f.overlap;

    const background_choice& bg = pick(background_choices(), f.background, "Background");
    s.background = bg.value;
    // Only the fields the chosen row asks for are read, so leftover text in one that does not
    // apply cannot block the form.
    if (bg.needs_value) s.background_value = number(f.background_value, "Background value");
    if (bg.needs_file) {
        if (text::trim_space(f.dark_stack).empty()) throw form_error("Dark stack", "choose a file");
        s.dark_stack = f.dark_stack;
    }
    const bleach_choice& bl = pick(bleach_choices(), f.bleach, "Bleach correction");
    s.bleach = bl.value;
    if (bl.needs_order)
        s.polynomial_order = static_cast<std::uint32_t>(whole(f.order, "Order", 1, 8));
    if (bl.needs_window)
        s.window = static_cast<std::uint32_t>(whole(f.window, "Window (frames)", 2, frame_side));
    if (bl.needs_segments)
        s.segments = static_cast<std::uint32_t>(whole(f.segments, "Segments", 1, frame_side));

    s.p = static_cast<std::uint32_t>(whole(f.p, "P", 2, 1024));
    if (s.p % 2 != 0) throw form_error("P", "must be even");
    s.q = static_cast<std::uint32_t>(whole(f.q, "Q", 1, 40));
    s.norm = pick(normalisation_choices(), f.norm, "Normalisation").value;
    s.ccf_dx = static_cast<std::int32_t>(whole(f.ccf_dx, "CCF dx", -65535, 65535));
    s.ccf_dy = static_cast<std::int32_t>(whole(f.ccf_dy, "CCF dy", -65535, 65535));
    s.channels = pick(channel_choices(), f.channels, "Channels").value;
    s.shift_x = static_cast<std::int32_t>(whole(f.shift_x, "Shift x", -65535, 65535));
    s.shift_y = static_cast<std::int32_t>(whole(f.shift_y, "Shift y", -65535, 65535));
    s.camera_offset = number(f.camera_offset, "Camera offset");
    s.s_factor = number(f.s_factor, "S factor");
    if (!(s.s_factor > 0.0)) throw form_error("S factor", "must be above 0");

    // Blank stays nullopt, so these optical values are optional; one that is given must be above
    // 0.
    const auto positive = [](const std::string& text, const char* field) {
        const auto v = optional_number(text, field);
        if (v && !(*v > 0.0)) throw form_error(field, "must be above 0");
        return v;
    };
    s.pixel_size = positive(f.pixel_size, "Pixel size (um)");
    s.magnification = positive(f.magnification, "Magnification");
    s.na = positive(f.na, "NA");
    s.lambda1 = positive(f.lambda1, "Wavelength 1 (nm)");
    s.lambda2 = positive(f.lambda2, "Wavelength 2 (nm)");
    s.sigma1 = positive(f.sigma1, "PSF factor 1");
    s.sigma2 = positive(f.sigma2, "PSF factor 2");

    const auto tx = optional_whole(f.trace_x, "Trace x", 0, frame_side);
    const auto ty = optional_whole(f.trace_y, "Trace y", 0, frame_side);
    // The error names the field left blank, not the one filled in.
    if (tx.has_value() != ty.has_value())
        throw form_error(tx ? "Trace y" : "Trace x", "give both or neither");
    if (tx) {
        // The output pixel in the grid of the region, row by row, as the correlator counts it.
        const std::int64_t step = s.overlap ? 1 : s.binning;
        // With a split, a blank size runs to the edge of the first half, not of the frame. The
        // division rounds down: a width of 513 gives halves of 256.
        const std::int64_t side_x =
            s.channels == stack::channel_split::left_right ? info.width / 2 : info.width;
        const std::int64_t side_y =
            s.channels == stack::channel_split::top_bottom ? info.height / 2 : info.height;
        // A start beyond the edge gives 0 rather than a negative size; the grid is then empty and
        // any trace pixel is refused.
        const std::int64_t w = s.width ? s.width : std::max<std::int64_t>(0, side_x - s.x);
        const std::int64_t h = s.height ? s.height : std::max<std::int64_t>(0, side_y - s.y);
        // A spatial cross-correlation keeps the pixels whose partner at its distance is in the
        // grid too: the grid narrows by the distance.
        const auto correlated = [&](std::int64_t side, std::int32_t distance) {
            // Counts the bins that fit whole. A side of 128 with binning 4 gives (128 - 4) / 4 + 1
            // = 32, or 125 with overlap, where the step is 1. A side shorter than one bin gives 0.
            // A distance of 3 or -3 then leaves 29 of the 32.
            const std::int64_t bins = side >= s.binning ? (side - s.binning) / step + 1 : 0;
            return std::max<std::int64_t>(0, bins - std::abs(std::int64_t{distance}));
        };
        const std::int64_t cols = correlated(w, s.ccf_dx);
        const std::int64_t rows = correlated(h, s.ccf_dy);
        if (*tx >= cols || *ty >= rows) {
            throw form_error("Trace x", "pixel (" + std::to_string(*tx) + ", " +
                                            std::to_string(*ty) + ") is outside the " +
                                            std::to_string(cols) + " x " + std::to_string(rows) +
                                            " pixels correlated");
        }
        // Trace positions count from 0, so in a grid 29 columns wide the pixel (2, 1) becomes 1 *
        // 29 + 2 = 31.
        s.trace_pixel = static_cast<std::size_t>(*ty * cols + *tx);
    }
    return s;
}

stack_preview read_preview(const std::string& path, std::uint64_t frames) {
    stack::tiff_stack stack(path);
    stack_preview out;
    out.info = stack.info();
    // Widened before multiplying, so that the product of two 32-bit sides is not cut to 32 bits.
    const std::size_t n = std::size_t{out.info.width} * out.info.height;
    out.mean.assign(n, 0.0);
    std::vector<double> frame(n);
    out.frames_used = std::min<std::uint64_t>(frames, out.info.frames);
    // Sums in place with one frame buffer, so memory does not grow with the number of frames.
    // Going upwards spares the reader from starting its page walk again.
    for (std::uint64_t f = 0; f < out.frames_used; ++f) {
        stack.read_frame(f, frame);
        for (std::size_t i = 0; i < n; ++i) out.mean[i] += frame[i];
    }
    // With no frames asked for, the mean stays all zeros instead of being divided by 0.
    if (out.frames_used > 0) {
        for (double& v : out.mean) v /= static_cast<double>(out.frames_used);
    }
    return out;
}

// Times are index * frame_time, counted from the first correlated frame: at 0.002 s they run 0,
// 0.002, 0.004. Without a trace the table has no columns at all, so check for that before indexing
// them.
data_export::table trace_table(const stack::correlate_result& r, double frame_time) {
    data_export::table t;
    if (r.trace_raw.empty()) return t;
    data_export::column time{"t (s)", {}};
    time.values.reserve(r.trace_raw.size());
    for (std::size_t i = 0; i < r.trace_raw.size(); ++i)
        time.values.push_back(static_cast<double>(i) * frame_time);
    // The trace figure picks its columns by position, with time at 0, raw at 1 and corrected at 2,
    // so this order must hold.
    t.columns.push_back(std::move(time));
    t.columns.push_back({"before correction", r.trace_raw});
    t.columns.push_back({"after correction", r.trace_corrected});
    return t;
}

std::string correlated_line(const stack::correlate_result& r) {
    return "CORRELATED: " + std::to_string(r.width) + "x" + std::to_string(r.height) + " pixels " +
           std::to_string(r.frames) + " frames";
}

}  // namespace velmora::stackview
