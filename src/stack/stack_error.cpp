/*
 * Turns an error kind into short text and builds the one-line message that stack_error hands to
 * std::runtime_error, while the parts stay readable on their own through its accessors.
 */
#include "stack/stack_error.h"

namespace velmora::stack {

std::string_view error_kind_name(error_kind kind) {
    switch (kind) {
        case error_kind::io:
            return "io";
        case error_kind::not_found:
            return "not found";
        case error_kind::not_a_tiff:
            return "not a TIFF";
        case error_kind::not_a_stack:
            return "not a stack";
        case error_kind::unsupported:
            return "unsupported";
        case error_kind::damaged:
            return "damaged";
        case error_kind::mismatch:
            return "mismatch";
        case error_kind::too_few_frames:
            return "too few frames";
        case error_kind::bad_setting:
            return "bad setting";
        case error_kind::too_large:
            return "too large";
        case error_kind::cancelled:
            return "cancelled";
    }
    // Reached by a value outside the enumerators; the switch has no default, so compilers can warn
    // when a new kind lacks a case.
    return "unknown";
}

namespace {

std::string message(const std::string& file, const std::string& cause, std::uint64_t page) {
    std::string m = file;
    // With page 3 the text reads "a.tif, page 3: cause"; page 0 gives "a.tif: cause".
    if (page != 0) m += ", page " + std::to_string(page);
    m += ": " + cause;
    return m;
}

}  // namespace

// The base is initialised first, so the message is built before file and cause are moved from.
stack_error::stack_error(error_kind kind, std::string file, std::string cause, std::uint64_t page)
    : std::runtime_error(message(file, cause, page)),
      kind_(kind),
      file_(std::move(file)),
      cause_(std::move(cause)),
      page_(page) {}

}  // namespace velmora::stack
