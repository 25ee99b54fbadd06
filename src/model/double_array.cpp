/*
 * Allocates, fills, moves and frees one block of doubles, from the heap or, from 4 MiB on, from a
 * mapping aligned to huge pages. Freeing goes by mapped_, so it has to travel with data_ in every
 * move.
 */
#include "model/double_array.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace velmora::model {

namespace {

constexpr std::size_t huge_page = 2u << 20;
// Arrays at least this large are put in huge pages; smaller ones come from the heap.
constexpr std::size_t huge_from = 4u << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

double_array::double_array(std::size_t size, double fill) : size_(size) {
    if (size == 0) return;
    const std::size_t bytes = size * sizeof(double);
    if (bytes < huge_from) {
        data_ = new double[size];
    } else {
        mapped_ = round_up(bytes, huge_page);
        // The extra huge page leaves room for an aligned start wherever the mapping lands. 5 MiB
        // of values round up to 6 and map 8; from a start 1 MiB past a boundary, 1 MiB goes back
        // in front and 1 MiB behind.
        void* p = mmap(nullptr, mapped_ + huge_page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // Aligned to a huge page, the rest handed back.
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const auto aligned = round_up(start, huge_page);
        if (aligned > start) munmap(p, aligned - start);
        const std::size_t tail = start + mapped_ + huge_page - (aligned + mapped_);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + mapped_), tail);
        // Only a hint, so its result is not looked at. It comes before the fill, whose first touch
        // of the memory brings the pages in.
        madvise(reinterpret_cast<void*>(aligned), mapped_, MADV_HUGEPAGE);
        data_ = reinterpret_cast<double*>(aligned);
    }
    std::fill(data_, data_ + size, fill);
}

double_array::~double_array() { release(); }

double_array::double_array(double_array&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapped_(std::exchange(o.mapped_, 0)) {}

double_array& double_array::operator=(double_array&& o) noexcept {
    if (this != &o) {
        release();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        mapped_ = std::exchange(o.mapped_, 0);
    }
    return *this;
}

void double_array::release() noexcept {
    if (!data_) return;
    if (mapped_ > 0) {
        munmap(data_, mapped_);
    } else {
        delete[] data_;
    }
    data_ = nullptr;
}

}  // namespace velmora::model
