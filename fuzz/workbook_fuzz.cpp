// Feeds arbitrary bytes to the reader as a whole file: the zip layer and everything behind it.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmora::fuzz::load_and_walk(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
