// A fixed array of doubles in memory of its own. Large ones sit in huge pages: a decoded curve
// sheet is tens of megabytes, and filling fresh memory page by page costs more than decoding it.
#pragma once

#include <cstddef>
#include <span>

namespace velmora::model {

class double_array {
public:
    double_array() = default;
    // `size` values, each `fill`. Throws std::bad_alloc.
    double_array(std::size_t size, double fill);
    ~double_array();
    double_array(double_array&& o) noexcept;
    double_array& operator=(double_array&& o) noexcept;
    double_array(const double_array&) = delete;
    double_array& operator=(const double_array&) = delete;

    double* data() { return data_; }
    const double* data() const { return data_; }
    std::size_t size() const { return size_; }
    operator std::span<const double>() const { return {data_, size_}; }

private:
    void release() noexcept;
    double* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped for it; 0 when it came from the heap
};

}  // namespace velmora::model
