#include "stack/correlate.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>

#include "stack/blocking.h"
#include "stack/lag_scheme.h"
#include "stack/stack_error.h"
#include "stack/tiff_stack.h"
#include "stack/worker_pool.h"

namespace velmora::stack {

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
    std::vector<std::vector<std::uint32_t>> by_group;  // channel indices of each group
    std::vector<std::uint32_t> levels;                 // blocking levels per channel
    std::vector<std::size_t> level_offset;             // into a pair's blocking storage
    std::size_t level_total = 0;
    std::uint64_t frames = 0;
    std::vector<std::uint64_t> products;  // per channel: M_g - k
};

scheme make_scheme(std::uint32_t p, std::uint32_t q, std::uint64_t frames) {
    scheme s{p,      q, lag_channels(p, q), std::vector<std::vector<std::uint32_t>>(q), {}, {}, 0,
             frames, {}};
    for (std::uint32_t c = 0; c < s.channels.size(); ++c) {
        const lag_channel& ch = s.channels[c];
        s.by_group[ch.group].push_back(c);
        const std::uint64_t n = group_length(frames, ch.group) - ch.lag;
        s.products.push_back(n);
        s.levels.push_back(blocking_level_count(n));
        s.level_offset.push_back(s.level_total);
        s.level_total += s.levels.back();
    }
    return s;
}

// The registers of one curve: its lags' sums and blocking, and the delay lines of its first
// signal (the second needs only its pairing per group).
struct pair_state {
    std::vector<double> prod, left, right;  // per channel
    std::vector<double> squares, pending;   // blocking, scheme::level_offset
    std::vector<double> hist;               // q x p: the last p values of each group's trace
    std::vector<double> half_a, half_b;     // per group: the first of a pair of bins
    std::vector<std::uint64_t> count;       // per group: values so far

    explicit pair_state(const scheme& s)
        : prod(s.channels.size()),
          left(s.channels.size()),
          right(s.channels.size()),
          squares(s.level_total),
          pending(s.level_total),
          hist(std::size_t{s.q} * s.p),
          half_a(s.q),
          half_b(s.q),
          count(s.q) {}

    void push(const scheme& s, std::uint32_t g, double va, double vb) {
        for (;;) {
            const std::uint64_t n = count[g];
            double* h = hist.data() + std::size_t{g} * s.p;
            for (const std::uint32_t c : s.by_group[g]) {
                const std::uint32_t k = s.channels[c].lag;
                if (k > n) break;  // lags ascend within a group
                const double past = k == 0 ? va : h[(n - k) % s.p];
                const double x = past * vb;
                prod[c] += x;
                left[c] += past;
                right[c] += vb;
                const std::size_t off = s.level_offset[c];
                blocking_push({squares.data() + off, pending.data() + off, s.levels[c]}, x, n - k);
            }
            h[n % s.p] = va;
            count[g] = n + 1;
            if ((n & 1) == 0) {
                half_a[g] = va;
                half_b[g] = vb;
                return;
            }
            if (g + 1 >= s.q) return;
            va = 0.5 * (half_a[g] + va);
            vb = 0.5 * (half_b[g] + vb);
            ++g;
        }
    }
};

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

    // Every camera pixel some signal sums, for the stack's minimum.
    const std::size_t frame_pixels = std::size_t{info.width} * info.height;
    std::vector<char> used(frame_pixels, 0);
    for (const signal& sg : signals)
        for (std::uint32_t v = 0; v < s.binning; ++v)
            for (std::uint32_t u = 0; u < s.binning; ++u)
                used[std::size_t{sg.y + v} * info.width + sg.x + u] = 1;

    worker_pool pool(s.threads);
    progress_meter progress(s.progress);
    // Frames read per chunk: about a million values, so that a chunk takes a fraction of a
    // second and a cancel is seen at once.
    const std::size_t chunk = std::clamp<std::size_t>(
        (std::size_t{1} << 20) / std::max<std::size_t>(1, signals.size()), 4, 1024);
    std::vector<double> frame_buf(chunk * frame_pixels);
    std::vector<double> values(chunk * signals.size());  // signal-major within a chunk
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
    const auto load_chunk = [&](std::uint64_t t0, std::size_t n, bool track_min) {
        for (std::size_t f = 0; f < n; ++f) {
            std::span<double> frame(frame_buf.data() + f * frame_pixels, frame_pixels);
            stack.read_frame(first - 1 + t0 + f, frame);
            if (track_min) {
                for (std::size_t i = 0; i < frame_pixels; ++i)
                    if (used[i] && frame[i] < stack_min) stack_min = frame[i];
            }
        }
        pool.run(signals.size(), grain, [&](std::size_t b, std::size_t e, unsigned) {
            for (std::size_t k = b; k < e; ++k) {
                const signal sg = signals[k];
                double* out = values.data() + k * chunk;
                for (std::size_t f = 0; f < n; ++f) {
                    const double* frame = frame_buf.data() + f * frame_pixels;
                    double sum = 0;
                    for (std::uint32_t v = 0; v < s.binning; ++v) {
                        const double* row = frame + std::size_t{sg.y + v} * info.width + sg.x;
                        for (std::uint32_t u = 0; u < s.binning; ++u) sum += row[u];
                    }
                    out[f] = sum;
                }
            }
        });
    };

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
        load_chunk(t0, n, s.background == background_kind::minimum);
        pool.run(signals.size(), grain, [&](std::size_t b, std::size_t e, unsigned) {
            for (std::size_t k = b; k < e; ++k) {
                const double* v = values.data() + k * chunk;
                for (std::size_t f = 0; f < n; ++f) {
                    sums[k] += v[f];
                    if (!fitted) continue;
                    block_acc[k] += v[f];
                    const std::uint64_t t = t0 + f;
                    if ((t + 1) % block_len == 0 || t + 1 == frames) {
                        const std::uint64_t blk = t / block_len;
                        const std::uint64_t len = t + 1 - blk * block_len;
                        block_means[k * blocks + blk] =
                            static_cast<float>(block_acc[k] / double(len));
                        block_acc[k] = 0;
                    }
                }
            }
        });
        progress(0.3 * double(t0 + n) / double(frames));
    }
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
    const scheme sch = make_scheme(s.p, s.q, frames);
    std::vector<pair_state> regs;
    regs.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) regs.emplace_back(sch);
    std::vector<double> corrected(chunk * signals.size());
    // The sliding window hands frame t on once frame t + ahead has come in.
    const std::uint64_t ahead = window > 0 ? window - 1 - window / 2 : 0;
    std::uint64_t handed = 0;  // frames handed to the correlator
    const std::size_t pair_grain = std::max<std::size_t>(1, pairs.size() / (pool.size() * 16));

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
                    for (std::size_t f = 0; f < n; ++f) {
                        const double c = st.curve.correct(in[f] - bg, double(t0 + f)) - st.centre;
                        out[f] = c;
                        st.sum += c;
                        st.squares += c * c;
                    }
                }
            }
        });
        return out_n;
    };
    const auto correlate_chunk = [&](std::size_t n) {
        pool.run(pairs.size(), pair_grain, [&](std::size_t b, std::size_t e, unsigned) {
            for (std::size_t i = b; i < e; ++i) {
                const double* va = corrected.data() + pairs[i].a * chunk;
                const double* vb = corrected.data() + pairs[i].b * chunk;
                pair_state& r = regs[i];
                for (std::size_t f = 0; f < n; ++f) r.push(sch, 0, va[f], vb[f]);
            }
        });
        handed += n;
    };

    for (std::uint64_t t0 = 0; t0 < frames; t0 += chunk) {
        check_cancel(s, path);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, frames - t0));
        load_chunk(t0, n, false);
        const std::size_t out_n = correct_chunk(t0, n, false);
        // Frames still due are handed on before the ring overwrites them.
        correlate_chunk(out_n);
        progress(0.3 + 0.7 * double(t0 + n) / double(frames));
    }
    while (handed < frames) {
        check_cancel(s, path);
        const std::size_t out_n = correct_chunk(frames, 0, true);
        correlate_chunk(out_n);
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
                for (std::size_t o = b; o < e; ++o) {
                    const std::size_t i = g * outputs + o;
                    const pair_state& r = regs[i];
                    const signal_state& sa = states[pairs[i].a];
                    const signal_state& sb = states[pairs[i].b];
                    const double da = r.left[0] / nf, db = r.right[0] / nf;
                    const double ma = sa.centre + da, mb = sb.centre + db;
                    for (std::size_t c = 0; c < nch; ++c) {
                        const double m = double(sch.products[c]);
                        double g_value, denom;
                        if (s.norm == normalisation::symmetric) {
                            const double al = r.left[c] / m, ar = r.right[c] / m;
                            denom = (al + sa.centre) * (ar + sb.centre);
                            g_value = (r.prod[c] / m - al * ar) / denom;
                        } else {
                            denom = ma * mb;
                            g_value = (r.prod[c] - db * r.left[c] - da * r.right[c] + m * da * db) /
                                      (m * denom);
                        }
                        const std::size_t off = sch.level_offset[c];
                        const double se = blocking_sd(
                            {const_cast<double*>(r.squares.data()) + off,
                             const_cast<double*>(r.pending.data()) + off, sch.levels[c]},
                            r.prod[c], sch.products[c]);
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
