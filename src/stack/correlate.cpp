#include "stack/correlate.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "stack/blocking.h"
#include "stack/lag_scheme.h"
#include "stack/stack_error.h"
#include "stack/tiff_stack.h"
#include "stack/worker_pool.h"

namespace velmora::stack {

std::span<const std::pair<std::string_view, normalisation>> normalisation_names() {
    static constexpr std::pair<std::string_view, normalisation> names[] = {
        {"symmetric", normalisation::symmetric},
        {"standard", normalisation::standard},
    };
    return names;
}

std::string number_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// One binned pixel: its first camera pixel in the frame.
struct signal {
    std::uint32_t x, y;
};

// What is correlated with what: one output curve of one pixel.
struct pair_ref {
    std::uint32_t a, b;  // signals; equal for an auto-correlation
};

// The lag scheme as the registers walk it.
struct scheme {
    std::uint32_t p, q;
    std::vector<lag_channel> channels;
    std::vector<std::uint32_t> group_range;  // per group: its channels [first, end)
    std::vector<std::uint32_t> lags;         // per channel, in bins of its group
    std::vector<std::uint32_t> levels;       // blocking levels per channel
    std::vector<std::size_t> level_offset;   // into a pair's blocking storage
    std::size_t level_total = 0;
    std::uint64_t frames = 0;
    std::vector<std::uint64_t> products;  // per channel: M_g - k
};

scheme make_scheme(std::uint32_t p, std::uint32_t q, std::uint64_t frames) {
    scheme s{p,
             q,
             lag_channels(p, q),
             std::vector<std::uint32_t>(2 * std::size_t{q}, 0),
             {},
             {},
             {},
             0,
             frames,
             {}};
    for (std::uint32_t c = 0; c < s.channels.size(); ++c) {
        const lag_channel& ch = s.channels[c];
        if (c == 0 || s.channels[c - 1].group != ch.group) s.group_range[2 * ch.group] = c;
        s.group_range[2 * ch.group + 1] = c + 1;
        s.lags.push_back(ch.lag);
        const std::uint64_t n = group_length(frames, ch.group) - ch.lag;
        s.products.push_back(n);
        s.levels.push_back(blocking_level_count(n));
        s.level_offset.push_back(s.level_total);
        s.level_total += s.levels.back();
    }
    return s;
}

// The registers of `lanes` curves side by side: their lags' sums and blocking, and the delay
// lines of their first signals (the second needs only its pairing per group), each number
// `lanes` times over so that one step of the scheme, whose bookkeeping every curve shares, works
// on all of them at once in vector registers.
constexpr std::size_t lanes = 8;

// Memory for large buffers walked again and again (the registers of every curve, the chunks
// of frames), in huge pages where the system grants them: in pages of 4 KB each of the
// hundreds of megabytes of registers walked through once per chunk missed the address cache.
// Zero-filled.
class huge_buffer {
public:
    explicit huge_buffer(std::size_t bytes) : bytes_(bytes + huge_page) {
        void* p =
            ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        base_ = p;
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        data_ = reinterpret_cast<unsigned char*>((at + huge_page - 1) & ~(huge_page - 1));
        ::madvise(data_, bytes, MADV_HUGEPAGE);
    }
    ~huge_buffer() { ::munmap(base_, bytes_); }
    huge_buffer(const huge_buffer&) = delete;
    huge_buffer& operator=(const huge_buffer&) = delete;
    unsigned char* data() const { return data_; }
    double* doubles() const { return reinterpret_cast<double*>(data_); }

private:
    static constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    std::size_t bytes_;
    void* base_ = nullptr;
    unsigned char* data_ = nullptr;
};

struct pair_block {
    // On cache lines of their own: one lane set is one line with AVX-512, and a set split over
    // two lines would be read and written at half speed.
    double* prod;               // per channel
    double *squares, *pending;  // blocking, scheme::level_offset
    // Per group: the sums of both signals' traces and the first p values of the second's. The
    // sums over t < M - k and t >= k of each lag follow from them and the last p values of the
    // first signal at the end, instead of two more sums per lag and value.
    double *sum_a, *sum_b, *head_b;
    // Per group: the last p values of its trace, twice over (written at i and i + p), so that
    // the value k bins back is always at pos + p - k without wrapping.
    double* hist;
    double *half_a, *half_b;           // per group: the first of a pair of bins
    std::vector<std::uint64_t> count;  // per group: values so far
    std::vector<std::uint32_t> pos;    // per group: count mod p

    // The doubles a block's registers take, a whole number of cache lines.
    static std::size_t doubles(const scheme& s) {
        return lanes * (s.channels.size() + 2 * s.level_total + std::size_t{s.q} * 3 * s.p +
                        4 * std::size_t{s.q});
    }

    // On `store`, doubles(s) of zeros aligned to 64 bytes.
    pair_block(const scheme& s, double* store) : count(s.q), pos(s.q) {
        const std::size_t c = s.channels.size();
        prod = store;
        squares = prod + lanes * c;
        pending = squares + lanes * s.level_total;
        hist = pending + lanes * s.level_total;
        half_a = hist + lanes * s.q * 2 * s.p;
        half_b = half_a + lanes * s.q;
        sum_a = half_b + lanes * s.q;
        sum_b = sum_a + lanes * s.q;
        head_b = sum_b + lanes * s.q;
    }

    // Lane `lane`'s sums of the first signal over t < M - k and of the second over t >= k, for
    // lag k of group g whose trace has M values, once all values are in.
    std::pair<double, double> side_sums(const scheme& s, std::uint32_t g, std::uint32_t k,
                                        std::size_t lane) const {
        double left = sum_a[lanes * g + lane], right = sum_b[lanes * g + lane];
        const std::uint64_t m = count[g];
        const double* h = hist + lanes * g * 2 * s.p;
        for (std::uint32_t j = 1; j <= k; ++j) {
            left -= h[lanes * ((m - j) % s.p) + lane];
            right -= head_b[lanes * (std::size_t{g} * s.p + j - 1) + lane];
        }
        return {left, right};
    }
};

// All lanes of one number at once, in whatever vector registers the target has.
using vec = double __attribute__((vector_size(lanes * sizeof(double))));
// The same in memory, read and written in place: no function takes or returns one, so that code
// built for different vector units never passes one between them.
using vec_mem = double __attribute__((vector_size(lanes * sizeof(double)), aligned(8), may_alias));
#define LANE_SET(p) (*(vec_mem*)(p))

// One lag's products over a run of a group's new values, with its sums and blocking held in
// registers: the values come one after another, so which blocking levels complete follows a
// fixed pattern the branch predictor learns. `past` points at the value k bins before the
// first new one, `cur` at the first new one; products i0 .. m - 1, the first of them the
// series' value number `first_count`.
[[gnu::always_inline]] inline void run_lag(const scheme& s, pair_block& r, std::uint32_t c,
                                           const double* past, const double* cur, std::size_t i0,
                                           std::size_t m, std::uint64_t first_count) {
    vec pr = LANE_SET(r.prod + lanes * c);
    const std::uint32_t levels = s.levels[c];
    double* sq = r.squares + lanes * s.level_offset[c];
    double* pd = r.pending + lanes * s.level_offset[c];
    if (levels >= 4) {
        vec s0 = LANE_SET(sq), s1 = LANE_SET(sq + lanes), s2 = LANE_SET(sq + 2 * lanes);
        vec p0 = LANE_SET(pd), p1 = LANE_SET(pd + lanes), p2 = LANE_SET(pd + 2 * lanes);
        // Level 3 and up, once every eight values: as blocking_push from there on.
        // (Neither helper takes a vector, and both are inlined, so that the registers stay
        // registers and no vector crosses between code built for different vector units.)
        vec u;
        const auto upper = [&](std::uint32_t from, std::uint64_t count)
            __attribute__((always_inline)) {
            LANE_SET(sq + from * lanes) = LANE_SET(sq + from * lanes) + u * u;
            count >>= from;
            std::uint32_t l = from;
            while (l + 1 < levels && (count & 1)) {
                u += LANE_SET(pd + lanes * l);
                ++l;
                LANE_SET(sq + lanes * l) = LANE_SET(sq + lanes * l) + u * u;
                count >>= 1;
            }
            if (l + 1 < levels) LANE_SET(pd + lanes * l) = u;
        };
        // One value at a time, where the values do not start or end on a block of eight.
        const auto one = [&](std::size_t i) __attribute__((always_inline)) {
            const std::uint64_t count = first_count + (i - i0);
            const vec x = LANE_SET(past + lanes * i) * LANE_SET(cur + lanes * i);
            pr += x;
            s0 += x * x;
            if (!(count & 1)) {
                p0 = x;
                return;
            }
            const vec y = p0 + x;
            s1 += y * y;
            if (!(count & 2)) {
                p1 = y;
                return;
            }
            const vec z = p1 + y;
            s2 += z * z;
            if (!(count & 4)) {
                p2 = z;
                return;
            }
            u = p2 + z;
            upper(3, count);
        };
        std::size_t i = i0;
        for (; i < m && ((first_count + (i - i0)) & 7) != 0; ++i) one(i);
        // Whole blocks of eight without a branch: levels 0 to 2 complete within each, their
        // sums taken as trees so that no sum waits on the one before for more than one add a
        // block, and the lag's own sum is the tree's root.
        const auto eight = [&](std::size_t i) __attribute__((always_inline)) {
            const double* pa = past + lanes * i;
            const double* pc = cur + lanes * i;
            const vec x0 = LANE_SET(pa) * LANE_SET(pc);
            const vec x1 = LANE_SET(pa + lanes) * LANE_SET(pc + lanes);
            const vec x2 = LANE_SET(pa + 2 * lanes) * LANE_SET(pc + 2 * lanes);
            const vec x3 = LANE_SET(pa + 3 * lanes) * LANE_SET(pc + 3 * lanes);
            const vec x4 = LANE_SET(pa + 4 * lanes) * LANE_SET(pc + 4 * lanes);
            const vec x5 = LANE_SET(pa + 5 * lanes) * LANE_SET(pc + 5 * lanes);
            const vec x6 = LANE_SET(pa + 6 * lanes) * LANE_SET(pc + 6 * lanes);
            const vec x7 = LANE_SET(pa + 7 * lanes) * LANE_SET(pc + 7 * lanes);
            const vec y0 = x0 + x1, y1 = x2 + x3, y2 = x4 + x5, y3 = x6 + x7;
            const vec z0 = y0 + y1, z1 = y2 + y3;
            u = z0 + z1;
            pr += u;
            s0 += ((x0 * x0 + x1 * x1) + (x2 * x2 + x3 * x3)) +
                  ((x4 * x4 + x5 * x5) + (x6 * x6 + x7 * x7));
            s1 += (y0 * y0 + y1 * y1) + (y2 * y2 + y3 * y3);
            s2 += z0 * z0 + z1 * z1;
        };
        const auto at = [&](std::size_t i) { return first_count + (i - i0); };
        // With six levels or more, blocks of 32 complete levels 3 and 4 as well, so that the
        // rest of the levels, whose number of steps the branch predictor cannot foresee, is
        // walked once every 32 values rather than every 8.
        const bool wide = levels >= 6;
        for (; i + 8 <= m && !(wide && (at(i) & 31) == 0); i += 8) {
            eight(i);
            upper(3, at(i) + 7);
        }
        if (wide) {
            for (; i + 32 <= m; i += 32) {
                eight(i);
                const vec u0 = u;
                eight(i + 8);
                const vec u1 = u;
                eight(i + 16);
                const vec u2 = u;
                eight(i + 24);
                const vec u3 = u;
                const vec v0 = u0 + u1, v1 = u2 + u3;
                LANE_SET(sq + 3 * lanes) =
                    LANE_SET(sq + 3 * lanes) + ((u0 * u0 + u1 * u1) + (u2 * u2 + u3 * u3));
                LANE_SET(sq + 4 * lanes) = LANE_SET(sq + 4 * lanes) + (v0 * v0 + v1 * v1);
                u = v0 + v1;
                upper(5, at(i) + 31);
            }
            for (; i + 8 <= m; i += 8) {
                eight(i);
                upper(3, at(i) + 7);
            }
        }
        for (; i < m; ++i) one(i);
        LANE_SET(sq) = s0;
        LANE_SET(sq + lanes) = s1;
        LANE_SET(sq + 2 * lanes) = s2;
        LANE_SET(pd) = p0;
        LANE_SET(pd + lanes) = p1;
        LANE_SET(pd + 2 * lanes) = p2;
    } else {
        for (std::size_t i = i0; i < m; ++i) {
            std::uint64_t count = first_count + (i - i0);
            vec x = LANE_SET(past + lanes * i) * LANE_SET(cur + lanes * i);
            pr += x;
            if (levels == 0) continue;
            LANE_SET(sq) = LANE_SET(sq) + x * x;
            std::uint32_t l = 0;
            while (l + 1 < levels && (count & 1)) {
                x += LANE_SET(pd + lanes * l);
                ++l;
                LANE_SET(sq + lanes * l) = LANE_SET(sq + lanes * l) + x * x;
                count >>= 1;
            }
            if (l + 1 < levels) LANE_SET(pd + lanes * l) = x;
        }
    }
    LANE_SET(r.prod + lanes * c) = pr;
}

// Scratch a worker needs for push_chunk with up to `n` frames.
std::size_t chunk_scratch(const scheme& s, std::size_t n) {
    return lanes * 2 * ((s.p + n + 2) + (n + 2));
}

// `n` frames into one block, group by group and lag by lag; rows[v] and rows[lanes + v] are
// lane v's two signals. Built for the vector units this processor has.
[[gnu::target_clones("avx512f", "avx2", "default")]] void push_chunk(const scheme& s, pair_block& r,
                                                                     const double* const* rows,
                                                                     std::size_t n,
                                                                     double* scratch) {
    const std::uint32_t p = s.p, q = s.q;
    // Two sets of buffers, for a group and the next: the first signal's last p values before
    // the new ones and the new ones, the second signal's new ones.
    double* a_buf[2] = {scratch, scratch + lanes * (p + n + 2)};
    double* b_buf[2] = {a_buf[1] + lanes * (p + n + 2),
                        a_buf[1] + lanes * (p + n + 2) + lanes * (n + 2)};
    // An auto-correlation's second signal is its first: its values are read where the first's
    // are, neither copied nor averaged twice.
    bool same = true;
    for (std::size_t v = 0; v < lanes; ++v) same = same && rows[v] == rows[lanes + v];
    double* a = a_buf[0];
    double* b = same ? a + lanes * p : b_buf[0];
    for (std::size_t f = 0; f < n; ++f) {
        for (std::size_t v = 0; v < lanes; ++v) a[lanes * (p + f) + v] = rows[v][f];
        if (same) continue;
        for (std::size_t v = 0; v < lanes; ++v) b[lanes * f + v] = rows[lanes + v][f];
    }
    // Every group's own registers (its sums, its ring of last values, its pending bins) into
    // the outer caches now, while the first lags run: each is reached once per chunk, and
    // fetched only when reached it kept the sums and rings waiting on memory.
    for (std::uint32_t g = 0; g < q; ++g) {
        for (std::size_t l = 0; l < 2 * std::size_t{p}; ++l)
            __builtin_prefetch(r.hist + lanes * (g * 2 * std::size_t{p} + l), 1, 2);
        __builtin_prefetch(r.sum_a + lanes * g, 1, 2);
        __builtin_prefetch(r.sum_b + lanes * g, 1, 2);
        __builtin_prefetch(r.half_a + lanes * g, 1, 2);
        __builtin_prefetch(r.half_b + lanes * g, 1, 2);
    }
    std::size_t m = n;
    for (std::uint32_t g = 0; g < q && m > 0; ++g) {
        const std::uint64_t n0 = r.count[g];
        const std::uint32_t w = r.pos[g];
        double* h = r.hist + lanes * g * 2 * p;
        // The last p values, oldest first, from the doubled ring.
        std::memcpy(a, h + lanes * w, sizeof(double) * lanes * p);
        const std::uint32_t* range = s.group_range.data() + 2 * g;
        for (std::uint32_t c = range[0]; c < range[1]; ++c) {
            const std::uint32_t k = s.lags[c];
            if (k >= n0 + m) break;  // lags ascend within a group
            const std::size_t i0 = k > n0 ? k - n0 : 0;
            // The next lag's registers, from memory while this lag runs: a block's registers
            // are far larger than the caches, and each is reached once per chunk. Only the
            // levels that m values complete: the ones above are reached now and then by a
            // carry, and fetching them every time would double the traffic.
            if (c + 1 < s.channels.size()) {
                const std::size_t off = lanes * s.level_offset[c + 1];
                const std::uint32_t reached = std::min<std::uint32_t>(
                    s.levels[c + 1], static_cast<std::uint32_t>(std::bit_width(m)) + 1);
                for (std::uint32_t l = 0; l < reached; ++l) {
                    __builtin_prefetch(r.squares + off + lanes * l, 1);
                    __builtin_prefetch(r.pending + off + lanes * l, 1);
                }
                __builtin_prefetch(r.prod + lanes * (c + 1), 1);
            }
            run_lag(s, r, c, a + lanes * (p - k), b, i0, m, n0 + i0 - k);
        }
        // The group's sums, the second signal's first values, the ring, the count.
        vec sa = LANE_SET(r.sum_a + lanes * g), sb = LANE_SET(r.sum_b + lanes * g);
        // The ring's place counted on rather than taken modulo p: a division per value cost
        // as much as the sums.
        std::size_t at = w;
        for (std::size_t i = 0; i < m; ++i) {
            const vec va = LANE_SET(a + lanes * (p + i)), vb = LANE_SET(b + lanes * i);
            sa += va;
            sb += vb;
            if (n0 + i < p) LANE_SET(r.head_b + lanes * (std::size_t{g} * p + n0 + i)) = vb;
            LANE_SET(h + lanes * at) = va;
            LANE_SET(h + lanes * (at + p)) = va;
            if (++at == p) at = 0;
        }
        LANE_SET(r.sum_a + lanes * g) = sa;
        LANE_SET(r.sum_b + lanes * g) = sb;
        r.count[g] = n0 + m;
        r.pos[g] = static_cast<std::uint32_t>((w + m) % p);
        if (g + 1 >= q) break;
        // The next group's new values: neighbours averaged pairwise from value 0.
        double* a2 = a_buf[(g + 1) & 1];
        double* b2 = same ? a2 + lanes * p : b_buf[(g + 1) & 1];
        double* ha = r.half_a + lanes * g;
        double* hb = r.half_b + lanes * g;
        std::size_t m2 = 0;
        if (same) {
            for (std::size_t i = 0; i < m; ++i) {
                const vec va = LANE_SET(a + lanes * (p + i));
                if (((n0 + i) & 1) == 0) {
                    LANE_SET(ha) = va;
                } else {
                    LANE_SET(a2 + lanes * (p + m2)) = 0.5 * (LANE_SET(ha) + va);
                    ++m2;
                }
            }
        }
        for (std::size_t i = 0; i < m && !same; ++i) {
            const vec va = LANE_SET(a + lanes * (p + i)), vb = LANE_SET(b + lanes * i);
            if (((n0 + i) & 1) == 0) {
                LANE_SET(ha) = va;
                LANE_SET(hb) = vb;
            } else {
                LANE_SET(a2 + lanes * (p + m2)) = 0.5 * (LANE_SET(ha) + va);
                LANE_SET(b2 + lanes * m2) = 0.5 * (LANE_SET(hb) + vb);
                ++m2;
            }
        }
        a = a2;
        b = b2;
        m = m2;
    }
}

#undef LANE_SET

// A signal's correction from its raw (background-subtracted) values to the correlated ones,
// and the sums of what it hands on, for N&B.
struct signal_state {
    bleach_curve curve;
    double centre = 0.0;       // subtracted before correlating, for precision and for the blocking
    double mean = 0.0;         // of the background-subtracted trace
    std::vector<double> ring;  // the sliding window's frames still needed, and those coming
    double ring_sum = 0.0;     // of frames [win_lo, win_hi)
    std::uint64_t win_lo = 0, win_hi = 0;
    double sum = 0.0, squares = 0.0;  // of the corrected values less the centre
};

// The values handed on into the signal's sums, in order. Summed in locals: written back to the
// state after every value (which the compiler must, not knowing that `v` lies elsewhere) the
// sums waited on memory each time.
void add_sums(const double* v, std::size_t n, signal_state& st) {
    double sum = st.sum, squares = st.squares;
    for (std::size_t f = 0; f < n; ++f) {
        sum += v[f];
        squares += v[f] * v[f];
    }
    st.sum = sum;
    st.squares = squares;
}

void check_cancel(const correlate_settings& s, const std::string& path) {
    if (s.cancel && s.cancel->load(std::memory_order_relaxed))
        throw stack_error(error_kind::cancelled, path, "cancelled");
}

// Reports progress no more often than a few times a second.
class progress_meter {
public:
    explicit progress_meter(const std::function<void(double)>& f) : f_(f) {}
    void operator()(double share) {
        if (!f_) return;
        const auto now = std::chrono::steady_clock::now();
        if (share < 1.0 && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        f_(std::clamp(share, 0.0, 1.0));
    }

private:
    const std::function<void(double)>& f_;
    std::chrono::steady_clock::time_point last_{};
};

// The memory the system could give this process now (MemAvailable), in bytes; 0 when unknown.
double available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kb = 0;
    std::string unit;
    while (meminfo >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024.0;
    return 0;
}

double saturation_value(sample_type t) {
    switch (t) {
        case sample_type::u8:
            return 255.0;
        case sample_type::i8:
            return 127.0;
        case sample_type::u16:
            return 65535.0;
        case sample_type::i16:
            return 32767.0;
        case sample_type::u32:
            return 4294967295.0;
        case sample_type::i32:
            return 2147483647.0;
        case sample_type::f32:
            break;
    }
    return std::numeric_limits<double>::infinity();
}

// f(samples) with the frame's bytes as samples of their type, for code built once per type.
// The buffers come from operator new or mmap and hold whole frames, so that every frame starts
// aligned for any sample type; only the reader's system calls and libtiff write them.
template <class F>
void with_samples(sample_type t, const unsigned char* raw, F&& f) {
    switch (t) {
        case sample_type::u8:
            return f(reinterpret_cast<const std::uint8_t*>(raw));
        case sample_type::i8:
            return f(reinterpret_cast<const std::int8_t*>(raw));
        case sample_type::u16:
            return f(reinterpret_cast<const std::uint16_t*>(raw));
        case sample_type::i16:
            return f(reinterpret_cast<const std::int16_t*>(raw));
        case sample_type::u32:
            return f(reinterpret_cast<const std::uint32_t*>(raw));
        case sample_type::i32:
            return f(reinterpret_cast<const std::int32_t*>(raw));
        case sample_type::f32:
            return f(reinterpret_cast<const float*>(raw));
    }
}

std::string fixed_text(std::int64_t a, std::int64_t b) {
    return std::to_string(a) + " x " + std::to_string(b);
}

}  // namespace

correlate_result correlate(const std::string& path, const correlate_settings& s) {
    tiff_stack stack(path);
    const stack_info& info = stack.info();
    const auto bad = [&](const std::string& cause) {
        throw stack_error(error_kind::bad_setting, path, cause);
    };

    // --- Settings against the stack.
    if (s.p < 2 || s.p % 2 != 0 || s.p > 1024) bad("the correlator's P must be even, 2..1024");
    if (s.q < 1 || s.q > 40) bad("the correlator's Q must lie in 1..40");
    if (s.binning < 1) bad("the binning must be at least 1");
    if (s.bleach == bleach_kind::polynomial && (s.polynomial_order < 1 || s.polynomial_order > 8))
        bad("the polynomial order must lie in 1..8");
    if (s.bleach == bleach_kind::sliding_window && s.window < 1)
        bad("the sliding window needs at least 1 frame");
    if (s.bleach == bleach_kind::linear_segments && s.segments < 1)
        bad("linear segments need at least 1 segment");
    if (s.channels != channel_split::none && (s.ccf_dx != 0 || s.ccf_dy != 0))
        bad("a spatial cross-correlation of two channels is not computed");
    if (!(s.s_factor > 0.0) || !std::isfinite(s.camera_offset)) bad("bad N&B offset or S factor");
    const std::optional<double> frame_time = s.frame_time ? s.frame_time : info.frame_time;
    if (!frame_time) bad("the stack records no frame time; give one");
    if (!(*frame_time > 0.0) || !std::isfinite(*frame_time)) bad("the frame time must be above 0");
    const std::uint64_t first = s.first_frame;
    const std::uint64_t last = s.last_frame ? s.last_frame : info.frames;
    if (first < 1 || last > info.frames || first > last)
        bad("frames " + std::to_string(first) + ".." + std::to_string(last) +
            " are not in the stack's 1.." + std::to_string(info.frames));
    const std::uint64_t frames = last - first + 1;
    if (frames < frames_needed(s.p, s.q))
        throw stack_error(error_kind::too_few_frames, path,
                          std::to_string(frames) + " frames; the correlator with P = " +
                              std::to_string(s.p) + " and Q = " + std::to_string(s.q) +
                              " needs at least " + std::to_string(frames_needed(s.p, s.q)));

    // --- Geometry: the channels' halves, the region, the binned pixels.
    std::uint32_t area_w = info.width, area_h = info.height;
    std::int64_t ch2_x = 0, ch2_y = 0;
    const bool dual = s.channels != channel_split::none;
    if (s.channels == channel_split::left_right) {
        area_w = info.width / 2;
        ch2_x = area_w + std::int64_t{s.shift_x};
        ch2_y = s.shift_y;
    } else if (s.channels == channel_split::top_bottom) {
        area_h = info.height / 2;
        ch2_x = s.shift_x;
        ch2_y = area_h + std::int64_t{s.shift_y};
    }
    const std::uint64_t rw = s.width ? s.width : (s.x < area_w ? area_w - s.x : 0);
    const std::uint64_t rh = s.height ? s.height : (s.y < area_h ? area_h - s.y : 0);
    if (std::uint64_t{s.x} + rw > area_w || std::uint64_t{s.y} + rh > area_h || rw == 0 || rh == 0)
        bad("the region " + std::to_string(s.x) + ", " + std::to_string(s.y) + ", " +
            fixed_text(static_cast<std::int64_t>(rw), static_cast<std::int64_t>(rh)) +
            " lies outside the frame of " + fixed_text(area_w, area_h) + " pixels");
    if (s.binning > rw || s.binning > rh) bad("the binning is larger than the region");
    const std::uint32_t step = s.overlap ? 1 : s.binning;
    const std::uint32_t gx =
        static_cast<std::uint32_t>(s.overlap ? rw - s.binning + 1 : rw / s.binning);
    const std::uint32_t gy =
        static_cast<std::uint32_t>(s.overlap ? rh - s.binning + 1 : rh / s.binning);
    if (dual) {
        const std::int64_t x2 = ch2_x + s.x, y2 = ch2_y + s.y;
        if (x2 < 0 || y2 < 0 || x2 + static_cast<std::int64_t>(rw) > info.width ||
            y2 + static_cast<std::int64_t>(rh) > info.height)
            bad("the second channel's region, shifted by " + fixed_text(s.shift_x, s.shift_y) +
                ", lies outside the frame");
    }
    const std::int64_t dx = s.ccf_dx, dy = s.ccf_dy;
    if (std::abs(dx) >= gx || std::abs(dy) >= gy)
        bad("the cross-correlation distance " + fixed_text(dx, dy) + " leaves no pixel of the " +
            fixed_text(gx, gy) + " grid");
    const std::uint32_t ox = static_cast<std::uint32_t>(gx - std::abs(dx));
    const std::uint32_t oy = static_cast<std::uint32_t>(gy - std::abs(dy));
    const std::uint32_t i0 = dx < 0 ? static_cast<std::uint32_t>(-dx) : 0;
    const std::uint32_t j0 = dy < 0 ? static_cast<std::uint32_t>(-dy) : 0;

    std::vector<signal> signals;
    for (std::uint32_t j = 0; j < gy; ++j)
        for (std::uint32_t i = 0; i < gx; ++i) signals.push_back({s.x + i * step, s.y + j * step});
    const std::uint32_t grid = gx * gy;
    if (dual) {
        for (std::uint32_t k = 0; k < grid; ++k)
            signals.push_back({static_cast<std::uint32_t>(signals[k].x + ch2_x),
                               static_cast<std::uint32_t>(signals[k].y + ch2_y)});
    }
    // Output pixels and their curves.
    correlate_result result;
    result.width = ox;
    result.height = oy;
    std::vector<std::uint32_t> out_signal;  // the (first) signal of each output pixel
    for (std::uint32_t j = 0; j < oy; ++j) {
        for (std::uint32_t i = 0; i < ox; ++i) {
            const std::uint32_t k = (j + j0) * gx + (i + i0);
            out_signal.push_back(k);
            result.pixels.emplace_back(signals[k].x, signals[k].y);
        }
    }
    const std::size_t outputs = out_signal.size();
    if (s.trace_pixel && *s.trace_pixel >= outputs)
        bad("the pixel whose trace is asked for is not among the " + std::to_string(outputs));
    const std::optional<std::uint32_t> traced =
        s.trace_pixel ? std::optional<std::uint32_t>(out_signal[*s.trace_pixel]) : std::nullopt;
    std::vector<pair_ref> pairs;
    std::vector<std::string> names;
    if (dual) {
        names = {"CF", "ACF1", "ACF2"};
        for (auto k : out_signal) pairs.push_back({k, k + grid});
        for (auto k : out_signal) pairs.push_back({k, k});
        for (auto k : out_signal) pairs.push_back({k + grid, k + grid});
    } else {
        names = {"CF"};
        for (auto k : out_signal)
            pairs.push_back({k, static_cast<std::uint32_t>(k + dy * std::int64_t{gx} + dx)});
    }

    // The registers of every curve, checked against the memory the machine has to spare before
    // any frame is read: a region too large for it is refused rather than run out of memory.
    const scheme sch = make_scheme(s.p, s.q, frames);
    const std::size_t block_count = (pairs.size() + lanes - 1) / lanes;
    {
        const double per_block = double(lanes) * 8.0 *
                                 double(sch.channels.size() + 2 * sch.level_total +
                                        3 * std::size_t{s.q} * s.p + 4 * std::size_t{s.q});
        const double window_bytes = s.bleach == bleach_kind::sliding_window
                                        ? 8.0 * double(signals.size()) * double(s.window)
                                        : 0.0;
        const double needed = per_block * double(block_count) + window_bytes;
        const double spare = available_memory();
        if (spare > 0 && needed > 0.8 * spare)
            throw stack_error(error_kind::too_large, path,
                              "correlating " + std::to_string(pairs.size()) + " curves needs " +
                                  std::to_string(static_cast<long long>(needed / 1e6)) +
                                  " MB, more than the " +
                                  std::to_string(static_cast<long long>(spare / 1e6)) +
                                  " MB available; choose a smaller region or a larger binning");
    }

    // Every camera pixel some signal sums, for the stack's minimum.
    const std::size_t frame_pixels = std::size_t{info.width} * info.height;
    std::vector<char> used(frame_pixels, 0);
    for (const signal& sg : signals)
        for (std::uint32_t v = 0; v < s.binning; ++v)
            for (std::uint32_t u = 0; u < s.binning; ++u)
                used[std::size_t{sg.y + v} * info.width + sg.x + u] = 1;

    worker_pool pool(s.threads);
    progress_meter progress(s.progress);
    // Frames correlated per chunk: about four million values (32 MB), so that a chunk takes a
    // fraction of a second and a cancel is seen at once, while each curve's registers, which
    // are far larger than what one frame adds to them, are walked through once per hundreds of
    // frames rather than per dozens: with a chunk of 64 frames their traffic to and from memory
    // took most of the time.
    const std::size_t chunk = std::clamp<std::size_t>(
        (std::size_t{1} << 22) / std::max<std::size_t>(1, signals.size()), 4, 1024);
    // Whole frames are read in pieces of no more than a million values, as the file stores
    // them (2 MB of 16-bit samples): each worker converts the samples it uses where it uses
    // them, rather than one thread converting every frame into doubles four times its size.
    const std::size_t frame_piece =
        std::clamp<std::size_t>((std::size_t{1} << 20) / frame_pixels, 1, chunk);
    const std::size_t frame_bytes = frame_pixels * sample_bytes(info.type);
    // Two, so that a piece is read while the one before is worked on.
    std::vector<unsigned char> frame_bufs[2] = {
        std::vector<unsigned char>(frame_piece * frame_bytes),
        std::vector<unsigned char>(frame_piece * frame_bytes)};
    // Signal-major within a chunk: the raw sums, corrected in place before they are correlated
    // (not needed where each curve's block reads its frames itself, below).
    std::vector<double> values;
    const std::size_t grain = std::max<std::size_t>(1, signals.size() / (pool.size() * 16));

    // --- Background per camera pixel.
    std::vector<double> background(frame_pixels, s.background_value);
    if (s.background == background_kind::dark_stack) {
        tiff_stack dark(s.dark_stack);
        if (dark.info().width != info.width || dark.info().height != info.height)
            throw stack_error(error_kind::mismatch, s.dark_stack,
                              "a dark stack of " +
                                  fixed_text(dark.info().width, dark.info().height) +
                                  " pixels for a stack of " + fixed_text(info.width, info.height));
        std::fill(background.begin(), background.end(), 0.0);
        std::vector<double> f(frame_pixels);
        for (std::uint64_t t = 0; t < dark.info().frames; ++t) {
            check_cancel(s, path);
            dark.read_frame(t, f);
            for (std::size_t i = 0; i < frame_pixels; ++i) background[i] += f[i];
        }
        for (double& v : background) v /= static_cast<double>(dark.info().frames);
    }

    // Reads frames [t0, t0 + n) of the range and sums each signal's pixels (background not yet
    // taken off).
    double stack_min = std::numeric_limits<double>::infinity();
    // A camera pixel at the largest value of its samples has clipped: its pixels are marked.
    const double full_scale = saturation_value(info.type);
    std::vector<char> clipped(frame_pixels, 0);
    // Each camera pixel's first value in the frame for each signal, and the signal's sum of
    // its b x b pixels in frame `frame`.
    std::vector<std::size_t> signal_at(signals.size());
    for (std::size_t k = 0; k < signals.size(); ++k)
        signal_at[k] = std::size_t{signals[k].y} * info.width + signals[k].x;
    const auto binned = [&]<class T>(const T* frame, std::size_t k) {
        const T* at = frame + signal_at[k];
        if (s.binning == 1) return double(at[0]);
        double sum = 0;
        for (std::size_t v = 0; v < s.binning; ++v)
            for (std::size_t u = 0; u < s.binning; ++u) sum += double(at[v * info.width + u]);
        return sum;
    };
    // Each camera pixel's lowest and highest value, for the stack's minimum and the clipped
    // pixels once every frame is in: each worker scans a range of the frame's pixels through
    // every frame of a piece, without a branch per value.
    std::vector<double> pixel_low(frame_pixels, std::numeric_limits<double>::infinity());
    std::vector<double> pixel_high(frame_pixels, -std::numeric_limits<double>::infinity());
    const std::size_t pixel_grain =
        std::max<std::size_t>(4096, frame_pixels / (std::size_t{pool.size()} * 4));
    const std::size_t pixel_tasks = (frame_pixels + pixel_grain - 1) / pixel_grain;
    const auto scan = [&]<class T>(const T* frames_in, std::size_t n, std::size_t task) {
        const std::size_t b = task * pixel_grain, e = std::min(frame_pixels, b + pixel_grain);
        double* low = pixel_low.data();
        double* high = pixel_high.data();
        for (std::size_t f = 0; f < n; ++f) {
            const T* frame = frames_in + f * frame_pixels;
            for (std::size_t i = b; i < e; ++i) {
                low[i] = std::min(low[i], double(frame[i]));
                high[i] = std::max(high[i], double(frame[i]));
            }
        }
    };
    const auto read_piece = [&](unsigned char* into, std::uint64_t t0, std::size_t n) {
        for (std::size_t f = 0; f < n; ++f)
            stack.read_samples(first - 1 + t0 + f,
                               std::span<unsigned char>(into + f * frame_bytes, frame_bytes));
    };
    // Frames [t0, t0 + n) of the range in pieces: on each piece, work(frames, f0, pn, task)
    // for every task in [0, tasks) on the pool, while one of the threads reads the next piece
    // (and calls between(frames, f0, pn) on this one), so that the file is read while the
    // other cores work rather than while they wait.
    using piece_work =
        std::function<void(const unsigned char*, std::size_t, std::size_t, std::size_t)>;
    using piece_hook = std::function<void(const unsigned char*, std::size_t, std::size_t)>;
    const auto stream = [&](std::uint64_t t0, std::size_t n, std::size_t tasks,
                            const piece_work& work, const piece_hook& between) {
        if (n == 0) return;
        read_piece(frame_bufs[0].data(), t0, std::min(frame_piece, n));
        for (std::size_t f0 = 0, j = 0; f0 < n; f0 += frame_piece, ++j) {
            const std::size_t pn = std::min(frame_piece, n - f0);
            const unsigned char* cur = frame_bufs[j & 1].data();
            const std::size_t next = f0 + pn;
            pool.run(tasks + 1, 1, [&](std::size_t b, std::size_t e, unsigned) {
                for (std::size_t task = b; task < e; ++task) {
                    if (task > 0) {
                        work(cur, f0, pn, task - 1);
                        continue;
                    }
                    if (between) between(cur, f0, pn);
                    if (next < n)
                        read_piece(frame_bufs[(j + 1) & 1].data(), t0 + next,
                                   std::min(frame_piece, n - next));
                }
            });
        }
    };
    const std::size_t signal_tasks = (signals.size() + grain - 1) / grain;
    // The signals' values of a piece into `values`, signal-major.
    const piece_work bin_values = [&](const unsigned char* raw, std::size_t f0, std::size_t n,
                                      std::size_t task) {
        with_samples(info.type, raw, [&]<class T>(const T* frames_in) {
            const std::size_t b = task * grain, e = std::min(signals.size(), b + grain);
            // A few dozen signals at a time through eight frames, so that each frame's rows are
            // read once from memory for all of them and each signal's eight values, which lie
            // apart from the next signal's, are written as one cache line.
            const std::size_t bin = s.binning;
            for (std::size_t kb = b; kb < e; kb += 64) {
                const std::size_t ke = std::min(e, kb + 64);
                for (std::size_t fb = 0; fb < n; fb += 8) {
                    const std::size_t fe = std::min(n, fb + 8);
                    for (std::size_t k = kb; k < ke; ++k) {
                        const T* at = frames_in + signal_at[k];
                        double* out = values.data() + k * chunk + f0;
                        if (bin == 1) {
                            for (std::size_t f = fb; f < fe; ++f)
                                out[f] = double(at[f * frame_pixels]);
                            continue;
                        }
                        for (std::size_t f = fb; f < fe; ++f) {
                            double sum = 0;
                            for (std::size_t v = 0; v < bin; ++v) {
                                const T* row = at + f * frame_pixels + v * info.width;
                                for (std::size_t u = 0; u < bin; ++u) sum += double(row[u]);
                            }
                            out[f] = sum;
                        }
                    }
                }
            }
        });
    };
    const auto load_chunk = [&](std::uint64_t t0, std::size_t n) {
        stream(t0, n, signal_tasks, bin_values, nullptr);
    };

    // Every camera pixel its own signal, in the frame's order (a whole frame unbinned): each
    // signal's task scans its pixels' lowest and highest values as it adds them up, reading
    // the frames once rather than twice.
    bool whole_frame = s.binning == 1 && signals.size() == frame_pixels;
    for (std::size_t k = 0; k < signals.size() && whole_frame; ++k) whole_frame = signal_at[k] == k;

    // --- Pass 1: means and block means.
    const bool fitted = s.bleach != bleach_kind::none && s.bleach != bleach_kind::sliding_window;
    const std::uint64_t blocks_wanted =
        std::min<std::uint64_t>(frames, std::max<std::uint64_t>(256, 8ull * s.segments));
    const std::uint64_t block_len = (frames + blocks_wanted - 1) / blocks_wanted;
    const std::uint64_t blocks = (frames + block_len - 1) / block_len;
    std::vector<float> block_means(fitted ? blocks * signals.size() : 0);
    std::vector<double> block_acc(signals.size(), 0.0), sums(signals.size(), 0.0);
    for (std::uint64_t t0 = 0; t0 < frames; t0 += chunk) {
        check_cancel(s, path);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, frames - t0));
        // Straight from the frames, signal by signal within each frame: the means and block
        // means need no signal's run of values.
        const piece_work means = [&](const unsigned char* raw, std::size_t f0, std::size_t pn,
                                     std::size_t task) {
            with_samples(info.type, raw, [&]<class T>(const T* frames_in) {
                if (task >= signal_tasks) {
                    scan(frames_in, pn, task - signal_tasks);
                    return;
                }
                const std::size_t b = task * grain, e = std::min(signals.size(), b + grain);
                double* sum = sums.data();
                double* acc = block_acc.data();
                const std::size_t* at = signal_at.data();
                // Signals side by side in the frame (the common case, a whole row of the
                // region) are read as one run, converted and summed in vector registers.
                bool side_by_side = s.binning == 1;
                for (std::size_t k = b + 1; k < e && side_by_side; ++k)
                    side_by_side = at[k] == at[k - 1] + 1;
                for (std::size_t f = 0; f < pn; ++f) {
                    const T* frame = frames_in + f * frame_pixels;
                    const std::uint64_t t = t0 + f0 + f;
                    if (whole_frame) {
                        double* low = pixel_low.data();
                        double* high = pixel_high.data();
                        for (std::size_t k = b; k < e; ++k) {
                            const double v = double(frame[k]);
                            sum[k] += v;
                            acc[k] += v;
                            low[k] = std::min(low[k], v);
                            high[k] = std::max(high[k], v);
                        }
                    } else if (side_by_side) {
                        const T* run = frame + at[b] - b;
                        for (std::size_t k = b; k < e; ++k) {
                            const double v = double(run[k]);
                            sum[k] += v;
                            acc[k] += v;
                        }
                    } else if (s.binning == 1) {
                        for (std::size_t k = b; k < e; ++k) {
                            const double v = double(frame[at[k]]);
                            sum[k] += v;
                            acc[k] += v;
                        }
                    } else {
                        for (std::size_t k = b; k < e; ++k) {
                            const double v = binned(frame, k);
                            sum[k] += v;
                            acc[k] += v;
                        }
                    }
                    if (!fitted) continue;
                    // The end of a block: every signal's block mean.
                    const std::uint64_t blk = t / block_len;
                    const std::uint64_t block_end = std::min(frames, (blk + 1) * block_len);
                    if (t + 1 == block_end) {
                        const double len = double(block_end - blk * block_len);
                        for (std::size_t k = b; k < e; ++k) {
                            block_means[k * blocks + blk] = static_cast<float>(acc[k] / len);
                            acc[k] = 0;
                        }
                    }
                }
            });
        };
        const piece_hook trace = [&](const unsigned char* raw, std::size_t, std::size_t pn) {
            with_samples(info.type, raw, [&]<class T>(const T* frames_in) {
                for (std::size_t f = 0; f < pn; ++f)
                    result.trace_raw.push_back(binned(frames_in + f * frame_pixels, *traced));
            });
        };
        // Straight from the frames, signal by signal within each frame: the means and block
        // means need no signal's run of values.
        stream(t0, n, signal_tasks + (whole_frame ? 0 : pixel_tasks), means,
               traced ? trace : piece_hook{});
        progress(0.3 * double(t0 + n) / double(frames));
    }
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        if (!used[i]) continue;
        stack_min = std::min(stack_min, pixel_low[i]);
        if (pixel_high[i] >= full_scale) clipped[i] = 1;
    }
    pixel_low = {};
    pixel_high = {};
    if (s.background == background_kind::minimum)
        std::fill(background.begin(), background.end(), stack_min);

    // --- Each signal's background, mean and correction.
    std::vector<signal_state> states(signals.size());
    std::vector<double> signal_bg(signals.size());
    const std::uint32_t window =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(s.window, frames));
    pool.run(signals.size(), grain, [&](std::size_t b, std::size_t e, unsigned) {
        std::vector<double> bt(blocks), by(blocks), bw(blocks);
        for (std::size_t k = b; k < e; ++k) {
            const signal sg = signals[k];
            double bg = 0;
            for (std::uint32_t v = 0; v < s.binning; ++v)
                for (std::uint32_t u = 0; u < s.binning; ++u)
                    bg += background[std::size_t{sg.y + v} * info.width + sg.x + u];
            signal_bg[k] = bg;
            signal_state& st = states[k];
            st.mean = sums[k] / double(frames) - bg;
            st.centre = st.mean;
            if (fitted) {
                double corrected = 0;
                for (std::uint64_t i = 0; i < blocks; ++i) {
                    const std::uint64_t len = std::min(block_len, frames - i * block_len);
                    bt[i] = double(i * block_len) + 0.5 * double(len - 1);
                    by[i] = double(block_means[k * blocks + i]) - bg;
                    bw[i] = double(len);
                }
                st.curve = fit_bleach(
                    s.bleach, s.bleach == bleach_kind::polynomial ? s.polynomial_order : s.segments,
                    bt, by, bw, frames);
                // The corrected trace's mean, near enough from the block means, so that the
                // products blocked are deviations from it.
                for (std::uint64_t i = 0; i < blocks; ++i)
                    corrected += bw[i] * st.curve.correct(by[i], bt[i]);
                st.centre = corrected / double(frames);
            }
            if (s.bleach == bleach_kind::sliding_window) st.ring.assign(window + chunk + 1, 0.0);
        }
    });
    block_means = {};

    // --- Pass 2: correction and correlation.
    const std::size_t block_doubles = pair_block::doubles(sch);
    huge_buffer reg_store(block_count * block_doubles * sizeof(double));
    std::vector<pair_block> regs;
    regs.reserve(block_count);
    for (std::size_t i = 0; i < block_count; ++i)
        regs.emplace_back(sch, reg_store.doubles() + i * block_doubles);
    std::vector<double>& corrected = values;
    const std::size_t scratch_size = chunk_scratch(sch, chunk);
    std::vector<double> scratch(scratch_size * pool.size());
    // The sliding window hands frame t on once frame t + ahead has come in.
    const std::uint64_t ahead = window > 0 ? window - 1 - window / 2 : 0;
    std::uint64_t handed = 0;  // frames handed to the correlator
    const std::size_t pair_grain =
        std::max<std::size_t>(1, (pairs.size() + lanes - 1) / lanes / (pool.size() * 16));

    // Corrects `n` frames of every signal into `corrected` and returns how many it hands on.
    const auto correct_chunk = [&](std::uint64_t t0, std::size_t n, bool flush) -> std::size_t {
        std::size_t out_n = 0;
        if (s.bleach == bleach_kind::sliding_window) {
            // Frames t0 - ahead .. : each needs frames up to t + ahead, or the end.
            const std::uint64_t arrived = flush ? frames : t0 + n;
            const std::uint64_t ready = flush ? frames : (arrived > ahead ? arrived - ahead : 0);
            out_n = static_cast<std::size_t>(std::min<std::uint64_t>(ready - handed, chunk));
        } else {
            out_n = n;
        }
        pool.run(signals.size(), grain, [&](std::size_t b, std::size_t e, unsigned) {
            for (std::size_t k = b; k < e; ++k) {
                signal_state& st = states[k];
                const double* in = values.data() + k * chunk;
                double* out = corrected.data() + k * chunk;
                const double bg = signal_bg[k];
                if (s.bleach == bleach_kind::sliding_window) {
                    const std::size_t ring = st.ring.size();
                    for (std::size_t f = 0; f < n; ++f) st.ring[(t0 + f) % ring] = in[f] - bg;
                    for (std::size_t f = 0; f < out_n; ++f) {
                        const std::uint64_t t = handed + f;
                        // The window [t - window/2, t + ahead] within the range, moved on by
                        // one frame at a time.
                        const std::uint64_t lo = t >= window / 2 ? t - window / 2 : 0;
                        const std::uint64_t hi = std::min<std::uint64_t>(frames - 1, t + ahead);
                        for (; st.win_hi <= hi; ++st.win_hi)
                            st.ring_sum += st.ring[st.win_hi % ring];
                        for (; st.win_lo < lo; ++st.win_lo)
                            st.ring_sum -= st.ring[st.win_lo % ring];
                        const double value = st.ring[t % ring];
                        const double c =
                            value - st.ring_sum / double(hi - lo + 1) + st.mean - st.centre;
                        out[f] = c;
                        st.sum += c;
                        st.squares += c * c;
                    }
                } else {
                    st.curve.correct_run(in, out, n, double(t0), bg, st.centre);
                    add_sums(out, n, st);
                }
            }
        });
        return out_n;
    };
    const auto correlate_chunk = [&](std::size_t n) {
        pool.run(block_count, pair_grain, [&](std::size_t b, std::size_t e, unsigned worker) {
            double* work = scratch.data() + worker * scratch_size;
            const double* rows[2 * lanes];
            for (std::size_t i = b; i < e; ++i) {
                // A last block short of lanes repeats its last curve in the rest.
                for (std::size_t v = 0; v < lanes; ++v) {
                    const pair_ref pr = pairs[std::min(pairs.size() - 1, i * lanes + v)];
                    rows[v] = corrected.data() + pr.a * chunk;
                    rows[lanes + v] = corrected.data() + pr.b * chunk;
                }
                push_chunk(sch, regs[i], rows, n, work);
            }
        });
        handed += n;
    };

    const auto keep_trace = [&](std::size_t n) {
        if (!traced) return;
        const double* v = corrected.data() + std::size_t{*traced} * chunk;
        for (std::size_t f = 0; f < n; ++f)
            result.trace_corrected.push_back(v[f] + states[*traced].centre);
    };
    // Where every curve is a signal's own auto-correlation and the correction needs no frames
    // but the one it corrects (all but the sliding window), each block of curves takes its
    // signals' values straight from the frames of a chunk and corrects them itself, on the
    // worker that correlates them: no signal-major copy of the chunk in memory, no pass of its
    // own for the correction, and chunks as long as the stored frames' size allows, so that the
    // registers are walked through less often.
    const std::size_t own_chunk =
        std::clamp<std::size_t>((std::size_t{1} << 24) / frame_bytes, 4, 1024);
    const bool own_frames = !dual && dx == 0 && dy == 0 &&
                            s.bleach != bleach_kind::sliding_window && own_chunk >= chunk;
    if (own_frames) {
        // Two chunks of stored frames: the next read by one thread while the others correlate.
        huge_buffer chunk_store(2 * own_chunk * frame_bytes);
        unsigned char* const chunk_bufs[2] = {chunk_store.data(),
                                              chunk_store.data() + own_chunk * frame_bytes};
        const std::size_t own_scratch = lanes * own_chunk + chunk_scratch(sch, own_chunk);
        std::vector<double> work_bufs(own_scratch * pool.size());
        std::vector<double> trace_chunk(traced ? own_chunk : 0);
        const std::size_t block_grain =
            std::max<std::size_t>(1, block_count / (std::size_t{pool.size()} * 16));
        const std::size_t block_tasks = (block_count + block_grain - 1) / block_grain;
        const auto read_chunk = [&](unsigned char* into, std::uint64_t t0) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(own_chunk, frames - t0));
            for (std::size_t f = 0; f < n; ++f)
                stack.read_samples(first - 1 + t0 + f,
                                   std::span<unsigned char>(into + f * frame_bytes, frame_bytes));
        };
        // Block i's curves over frames [t0, t0 + n) of the chunk in `raw`.
        const auto run_block = [&]<class T>(const T* raw, std::uint64_t t0, std::size_t n,
                                            std::size_t i, double* work) {
            double* lane_values = work;
            const double* rows[2 * lanes];
            // A last block short of lanes repeats its last curve in the rest.
            const std::size_t used_lanes = std::min(lanes, pairs.size() - i * lanes);
            // Frame by frame, all lanes at once: neighbouring signals share the frame's cache
            // lines, which are then read once for the block rather than once per lane.
            if (s.binning == 1) {
                std::size_t at[lanes];
                for (std::size_t v = 0; v < used_lanes; ++v)
                    at[v] = signal_at[pairs[i * lanes + v].a];
                // Each frame's line is far from the last: fetched some frames ahead.
                constexpr std::size_t ahead = 48;
                for (std::size_t f = 0; f < n; ++f) {
                    const T* frame = raw + f * frame_pixels;
                    if (f + ahead < n) {
                        __builtin_prefetch(frame + ahead * frame_pixels + at[0]);
                        __builtin_prefetch(frame + ahead * frame_pixels + at[used_lanes - 1]);
                    }
                    for (std::size_t v = 0; v < used_lanes; ++v)
                        lane_values[v * own_chunk + f] = double(frame[at[v]]);
                }
            } else {
                for (std::size_t f = 0; f < n; ++f)
                    for (std::size_t v = 0; v < used_lanes; ++v)
                        lane_values[v * own_chunk + f] =
                            binned(raw + f * frame_pixels, pairs[i * lanes + v].a);
            }
            for (std::size_t v = 0; v < lanes; ++v) {
                const std::size_t pi = std::min(pairs.size() - 1, i * lanes + v);
                const std::uint32_t k = pairs[pi].a;
                double* out = lane_values + v * own_chunk;
                rows[v] = rows[lanes + v] = out;
                if (v >= used_lanes) continue;  // its values are the lane's before
                signal_state& st = states[k];
                st.curve.correct_run(out, out, n, double(t0), signal_bg[k], st.centre);
                if (traced && k == *traced)
                    for (std::size_t f = 0; f < n; ++f) trace_chunk[f] = out[f] + st.centre;
            }
            // The lanes' sums side by side, each in frame order as one lane's alone would be:
            // one lane's sums wait on each addition before the next.
            if (used_lanes == lanes) {
                double sum[lanes], squares[lanes];
                for (std::size_t v = 0; v < lanes; ++v) {
                    sum[v] = states[pairs[i * lanes + v].a].sum;
                    squares[v] = states[pairs[i * lanes + v].a].squares;
                }
                for (std::size_t f = 0; f < n; ++f)
                    for (std::size_t v = 0; v < lanes; ++v) {
                        const double x = lane_values[v * own_chunk + f];
                        sum[v] += x;
                        squares[v] += x * x;
                    }
                for (std::size_t v = 0; v < lanes; ++v) {
                    states[pairs[i * lanes + v].a].sum = sum[v];
                    states[pairs[i * lanes + v].a].squares = squares[v];
                }
            } else {
                for (std::size_t v = 0; v < used_lanes; ++v)
                    add_sums(lane_values + v * own_chunk, n, states[pairs[i * lanes + v].a]);
            }
            for (std::size_t v = 1; v < lanes; ++v)
                if (i * lanes + v >= pairs.size()) rows[v] = rows[lanes + v] = rows[v - 1];
            push_chunk(sch, regs[i], rows, n, work + lanes * own_chunk);
        };
        read_chunk(chunk_bufs[0], 0);
        for (std::uint64_t t0 = 0, j = 0; t0 < frames; t0 += own_chunk, ++j) {
            check_cancel(s, path);
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(own_chunk, frames - t0));
            const unsigned char* cur = chunk_bufs[j & 1];
            const std::uint64_t next = t0 + n;
            pool.run(block_tasks + 1, 1, [&](std::size_t b, std::size_t e, unsigned worker) {
                for (std::size_t task = b; task < e; ++task) {
                    if (task == 0) {
                        if (next < frames) read_chunk(chunk_bufs[(j + 1) & 1], next);
                        continue;
                    }
                    const std::size_t i0 = (task - 1) * block_grain;
                    const std::size_t i1 = std::min(block_count, i0 + block_grain);
                    double* work = work_bufs.data() + worker * own_scratch;
                    with_samples(info.type, cur, [&]<class T>(const T* raw) {
                        for (std::size_t i = i0; i < i1; ++i) run_block(raw, t0, n, i, work);
                    });
                }
            });
            if (traced)
                result.trace_corrected.insert(result.trace_corrected.end(), trace_chunk.begin(),
                                              trace_chunk.begin() + n);
            progress(0.3 + 0.7 * double(t0 + n) / double(frames));
        }
        handed = frames;
    } else {
        values.assign(chunk * signals.size(), 0.0);
    }
    for (std::uint64_t t0 = 0; t0 < frames && !own_frames; t0 += chunk) {
        check_cancel(s, path);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, frames - t0));
        load_chunk(t0, n);
        const std::size_t out_n = correct_chunk(t0, n, false);
        keep_trace(out_n);
        // Frames still due are handed on before the ring overwrites them.
        correlate_chunk(out_n);
        progress(0.3 + 0.7 * double(t0 + n) / double(frames));
    }
    while (handed < frames) {
        check_cancel(s, path);
        const std::size_t out_n = correct_chunk(frames, 0, true);
        keep_trace(out_n);
        correlate_chunk(out_n);
    }
    if (traced) {
        for (double& v : result.trace_raw) v -= signal_bg[*traced];
    }

    // --- Curves from the sums.
    const std::size_t nch = sch.channels.size();
    const double nf = double(frames);
    for (std::size_t g = 0; g < names.size(); ++g) {
        curve_group cg{names[g], std::vector<double>(outputs * nch),
                       std::vector<double>(outputs * nch)};
        pool.run(
            outputs, std::max<std::size_t>(1, outputs / (pool.size() * 8)),
            [&](std::size_t b, std::size_t e, unsigned) {
                std::vector<double> squares, pending;
                for (std::size_t o = b; o < e; ++o) {
                    const std::size_t i = g * outputs + o;
                    const pair_block& r = regs[i / lanes];
                    const std::size_t lane = i % lanes;
                    const auto at = [&](const double* v, std::size_t c) {
                        return v[lanes * c + lane];
                    };
                    const signal_state& sa = states[pairs[i].a];
                    const signal_state& sb = states[pairs[i].b];
                    const double da = at(r.sum_a, 0) / nf, db = at(r.sum_b, 0) / nf;
                    const double ma = sa.centre + da, mb = sb.centre + db;
                    for (std::size_t c = 0; c < nch; ++c) {
                        const double m = double(sch.products[c]);
                        const double prod = at(r.prod, c);
                        const auto [left, right] =
                            r.side_sums(sch, sch.channels[c].group, sch.channels[c].lag, lane);
                        double g_value, denom;
                        if (s.norm == normalisation::symmetric) {
                            const double al = left / m, ar = right / m;
                            denom = (al + sa.centre) * (ar + sb.centre);
                            g_value = (prod / m - al * ar) / denom;
                        } else {
                            denom = ma * mb;
                            g_value = (prod - db * left - da * right + m * da * db) / (m * denom);
                        }
                        const std::size_t off = sch.level_offset[c];
                        const std::uint32_t levels = sch.levels[c];
                        squares.resize(levels);
                        pending.resize(levels);
                        for (std::uint32_t l = 0; l < levels; ++l) {
                            squares[l] = at(r.squares, off + l);
                            pending[l] = at(r.pending, off + l);
                        }
                        const double se = blocking_sd({squares.data(), pending.data(), levels},
                                                      prod, sch.products[c]);
                        const bool ok = denom != 0.0 && std::isfinite(denom);
                        cg.values[o * nch + c] = ok && std::isfinite(g_value) ? g_value : nan_v;
                        cg.sd[o * nch + c] =
                            ok && std::isfinite(se / denom) ? std::fabs(se / denom) : nan_v;
                    }
                }
            });
        result.curves.push_back(std::move(cg));
    }

    // --- Maps and N&B.
    const auto signal_clipped = [&](std::uint32_t k) {
        const signal sg = signals[k];
        for (std::uint32_t v = 0; v < s.binning; ++v)
            for (std::uint32_t u = 0; u < s.binning; ++u)
                if (clipped[std::size_t{sg.y + v} * info.width + sg.x + u]) return true;
        return false;
    };
    for (std::size_t o = 0; o < outputs; ++o) {
        bool any = false;
        for (std::size_t g = 0; g < names.size(); ++g)
            any = any || signal_clipped(pairs[g * outputs + o].a) ||
                  signal_clipped(pairs[g * outputs + o].b);
        result.saturated.push_back(any ? 1 : 0);
    }
    for (std::size_t o = 0; o < outputs; ++o) {
        const std::uint32_t k = out_signal[o];
        result.intensity.push_back(states[k].mean);
        if (dual) result.intensity2.push_back(states[k + grid].mean);
        const signal_state& st = states[k];
        const double dm = st.sum / nf;
        const double mean = st.centre + dm;
        const double var = st.squares / nf - dm * dm;
        const double signal = mean - s.camera_offset;
        const bool ok = signal > 0.0 && var > 0.0 && std::isfinite(var);
        result.brightness.push_back(ok ? var / (s.s_factor * signal) : nan_v);
        result.number.push_back(ok ? signal * signal / var : nan_v);
    }
    result.frames = frames;
    for (const lag_channel& c : sch.channels) {
        result.lag_frames.push_back(c.frames);
        result.lag_times.push_back(double(c.frames) * *frame_time);
    }

    // --- Settings, under the exports' names where they have one.
    auto& st = result.settings;
    st.emplace_back("Image path", path);
    st.emplace_back("Image width", std::to_string(info.width));
    st.emplace_back("Image height", std::to_string(info.height));
    st.emplace_back("Region x", std::to_string(s.x));
    st.emplace_back("Region y", std::to_string(s.y));
    st.emplace_back("Region width", std::to_string(rw));
    st.emplace_back("Region height", std::to_string(rh));
    st.emplace_back("First frame", std::to_string(first));
    st.emplace_back("Last frame", std::to_string(last));
    st.emplace_back("Frame time", number_text(*frame_time));
    st.emplace_back("Binning", fixed_text(s.binning, s.binning));
    st.emplace_back("Overlap", s.overlap ? "yes" : "no");
    st.emplace_back("CCF", fixed_text(dx, dy));
    const auto optional_number = [&](const char* name, const std::optional<double>& v) {
        if (v) st.emplace_back(name, number_text(*v));
    };
    optional_number("Pixel size", s.pixel_size);
    optional_number("Magnification", s.magnification);
    optional_number("NA", s.na);
    optional_number("Emission wavelength 1", s.lambda1);
    optional_number("Emission wavelength 2", s.lambda2);
    optional_number("Lateral PSF (xy) 1", s.sigma1);
    optional_number("Lateral PSF (xy) 2", s.sigma2);
    st.emplace_back("Correlator P", std::to_string(s.p));
    st.emplace_back("Correlator Q", std::to_string(s.q));
    st.emplace_back("Channels", std::to_string(nch));
    st.emplace_back("Normalisation", s.norm == normalisation::symmetric ? "symmetric" : "standard");
    st.emplace_back("Bleach correction", std::string(bleach_name(s.bleach)));
    if (s.bleach == bleach_kind::polynomial)
        st.emplace_back("Polynomial order", std::to_string(s.polynomial_order));
    if (s.bleach == bleach_kind::sliding_window)
        st.emplace_back("Sliding window", std::to_string(window));
    if (s.bleach == bleach_kind::linear_segments)
        st.emplace_back("Linear segments", std::to_string(s.segments));
    const std::size_t background_row = st.size();
    switch (s.background) {
        case background_kind::constant:
            st.emplace_back("Background", number_text(s.background_value));
            break;
        case background_kind::minimum:
            st.emplace_back("Background", number_text(stack_min));
            break;
        case background_kind::dark_stack:
            st.emplace_back("Background", "dark stack");
            st.emplace_back("Dark stack", s.dark_stack);
            break;
    }
    // One background for both channels; the exports name the second channel's apart.
    if (dual) st.emplace_back("Background 2", st[background_row].second);
    if (dual) {
        st.emplace_back("Two colours", s.channels == channel_split::left_right ? "left and right"
                                                                               : "top and bottom");
        st.emplace_back("Channel 2 shift", fixed_text(s.shift_x, s.shift_y));
    }
    st.emplace_back("Camera offset", number_text(s.camera_offset));
    st.emplace_back("S factor", number_text(s.s_factor));
    progress(1.0);
    return result;
}

}  // namespace velmora::stack
