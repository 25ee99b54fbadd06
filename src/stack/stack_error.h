// The one error of reading and correlating an image stack: a kind callers can act on, and text
// naming the file, the page (frame) where one page is at fault, and the cause.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::stack {

enum class error_kind : std::uint8_t {
    io,              // the file could not be opened or read
    not_found,       // no file at that path
    not_a_tiff,      // a file of another kind
    not_a_stack,     // a TIFF holding one frame, or several channels or planes, not a time series
    unsupported,     // pages stored in a way this reader does not read (a codec, tiles, RGB...)
    damaged,         // cut short or broken structure
    mismatch,        // a page of another size or sample type than the first
    too_few_frames,  // fewer frames than the correlator's lags need
    bad_setting,     // a setting that does not fit the stack (region outside the frame...)
    too_large,       // more than the memory available to correlate
    cancelled,       // stopped by the caller
};

std::string_view error_kind_name(error_kind kind);

class stack_error : public std::runtime_error {
public:
    // `page` counts from 1, as a person names pages; 0 when no single page is at fault.
    stack_error(error_kind kind, std::string file, std::string cause, std::uint64_t page = 0);

    error_kind kind() const { return kind_; }
    const std::string& file() const { return file_; }
    const std::string& cause() const { return cause_; }
    std::uint64_t page() const { return page_; }

private:
    error_kind kind_;
    std::string file_, cause_;
    std::uint64_t page_;
};

}  // namespace velmora::stack
