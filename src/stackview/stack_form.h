// The Stack dialog's settings as plain text fields, read once into the correlator's settings, and
// the tables its choices come from: what a background, a bleach correction, a normalisation or a
// channel split is called and what it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data_export/table.h"
#include "stack/correlate.h"
#include "stack/tiff_stack.h"

namespace velmora::stackview {

// One choice of a drop-down list: the text it shows and what it stands for.
template <class E>
struct choice {
    std::string_view text;
    E value;
};

struct background_choice {
    std::string_view text;
    stack::background_kind value;
    bool needs_value = false;  // the constant's field
    bool needs_file = false;   // the dark stack's path
};
struct bleach_choice {
    std::string_view text;
    stack::bleach_kind value;
    bool needs_order = false;
    bool needs_window = false;
    bool needs_segments = false;
};

std::span<const background_choice> background_choices();
std::span<const bleach_choice> bleach_choices();
std::span<const choice<stack::normalisation>> normalisation_choices();
std::span<const choice<stack::channel_split>> channel_choices();

// Every field of the dialog as its text, and the lists' choices by index into the tables above.
// An empty optional field takes the correlator's default or the file's value.
struct stack_form {
    std::string path;
    std::string frame_time;  // seconds; empty: the file's
    std::string first_frame = "1", last_frame;
    std::string x = "0", y = "0", width, height;  // empty width or height: the rest of the frame
    std::string binning = "1";
    bool overlap = false;
    std::size_t background = 0;
    std::string background_value = "0";
    std::string dark_stack;
    std::size_t bleach = 1;  // polynomial
    std::string order = "4", window = "1000", segments = "10";
    std::string p = "16", q = "8";
    std::size_t norm = 0;
    std::string ccf_dx = "0", ccf_dy = "0";
    std::size_t channels = 0;
    std::string shift_x = "0", shift_y = "0";
    std::string camera_offset = "0", s_factor = "1";
    std::string pixel_size, magnification, na, lambda1, lambda2, sigma1, sigma2;
    std::string trace_x, trace_y;  // the output pixel whose trace the result keeps; empty: none
};

// A field that does not read: its label as the dialog shows it and why.
class form_error : public std::invalid_argument {
public:
    form_error(std::string field, const std::string& why);
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

// The correlator's settings the form gives, every number read with "." whatever the locale;
// `info` is the stack's, for the trace pixel's place in the grid of the region. Throws
// form_error for a field that is not a number, not whole, or out of range where the form alone
// can tell (the correlator checks the rest against the stack).
stack::correlate_settings read_form(const stack_form& form, const stack::stack_info& info);

// The mean of the first frames of a stack (at most `frames`), for the dialog to draw the region
// on; row by row, width x height.
struct stack_preview {
    stack::stack_info info;
    std::vector<double> mean;
    std::uint64_t frames_used = 0;
};
// Throws stack::stack_error as the reader does.
stack_preview read_preview(const std::string& path, std::uint64_t frames = 100);

// What Export Data writes of the trace figure: the time of each frame from the first correlated
// one, "t (s)", and the traced pixel's intensity "before correction" and "after correction".
// Empty without a traced pixel.
data_export::table trace_table(const stack::correlate_result& result, double frame_time);

// "CORRELATED: <W>x<H> pixels <F> frames", the trace line of a finished correlation.
std::string correlated_line(const stack::correlate_result& result);

}  // namespace velmora::stackview
