// Trace lines: one per event on standard output, flushed at once, no level or time stamp.
#pragma once

#include <string_view>

namespace velmora::shell {

void trace(std::string_view line);

}  // namespace velmora::shell
