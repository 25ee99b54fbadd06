// The stack correlator against direct computations on fixed stacks: the symmetric and standard
// normalisations over every lag of the multiple-tau scheme, the blocking SD, binning with and
// without overlap, background, spatial and two-colour cross-correlation, the bleach corrections,
// N&B, zero pixels, bad settings, cancel, and the same numbers on any number of threads.
#include <sched.h>

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "stack/blocking.h"
#include "stack/correlate.h"
#include "stack/lag_scheme.h"
#include "stack/stack_error.h"
#include "stack/worker_pool.h"
#include "stack_test_tiff.h"

using namespace velmora;
using namespace velmora::stack;
using velmora::test::tiff_stack_options;
using velmora::test::write_tiff_stack;

namespace {

using trace = std::vector<double>;

// A fixed stack of correlated counts: a smoothed random walk per pixel under Poisson noise.
struct fixed_stack {
    std::uint32_t w, h;
    std::uint64_t frames;
    std::vector<double> v;  // frames x h x w
    // Samples lie frame by frame, then row by row, so in the 4 x 3 stack (t 2, x 1, y 1) is at (2
    // * 3 + 1) * 4 + 1 = 29. The 64-bit t keeps the whole product in 64 bits. Nothing checks the
    // range, so callers must stay inside the frame.
    double at(std::uint64_t t, std::uint32_t x, std::uint32_t y) const {
        return v[(t * h + y) * w + x];
    }
};

// Builds a stack that depends on the seed and on the order of the loops, because one generator
// feeds both the walk and the counts. Changing the loop order or adding a draw changes each stack
// built here. rate_of replaces the per-pixel base rate but not the walk, which is added in both
// cases.
fixed_stack make_stack(
    std::uint32_t w, std::uint32_t h, std::uint64_t frames, unsigned seed,
    const std::function<double(std::uint64_t, std::uint32_t, std::uint32_t)>& rate_of = nullptr) {
    fixed_stack s{w, h, frames, std::vector<double>(frames * w * h)};
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, 3.0);
    // One walk value per pixel, kept from frame to frame. This memory is what gives the traces a
    // correlation at lags above 0.
    std::vector<double> walk(w * h, 0.0);
    for (std::uint64_t t = 0; t < frames; ++t) {
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                double& wk = walk[y * w + x];
                // Each step keeps 95 % of the last value, so the walk forgets itself over about 20
                // frames and settles at an SD of 3 / sqrt(1 - 0.95 * 0.95), about 9.6 counts.
                wk = 0.95 * wk + step(rng);
                // The base rate differs for each pixel, 100 to 210 in a 4 x 3 stack, so a result
                // taken from the wrong pixel does not pass for the right one.
                double rate = 100.0 + 10.0 * (x + w * y) + wk;
                if (rate_of) rate = rate_of(t, x, y) + wk;
                // The Poisson distribution needs a positive mean, and a low rate_of plus a
                // negative walk could go below zero, hence the floor of 1.
                std::poisson_distribution<int> counts(std::max(rate, 1.0));
                s.v[(t * h + y) * w + x] = counts(rng);
            }
        }
    }
    return s;
}

// Sets just the frame count and the frame size and leaves the sample format at the default of
// tiff_stack_options. Tests that need 8-bit or float samples fill in the page themselves and call
// write_tiff_stack directly.
void write(const std::string& path, const fixed_stack& s) {
    tiff_stack_options o;
    o.frames = s.frames;
    o.page.width = s.w;
    o.page.height = s.h;
    write_tiff_stack(
        path, o, [&](std::uint64_t t, std::uint32_t x, std::uint32_t y) { return s.at(t, x, y); });
}

// The trace of one b x b binned pixel. x and y are the camera coordinates of its first corner, not
// the index of the binned pixel, so callers multiply by the step first. x + b and y + b must not
// pass the frame's edge.
trace pixel_trace(const fixed_stack& s, std::uint32_t x, std::uint32_t y, std::uint32_t b = 1,
                  double background = 0) {
    trace out(s.frames);
    for (std::uint64_t t = 0; t < s.frames; ++t) {
        double sum = 0;
        // The background is taken off once per camera pixel, not once per bin: a 3 x 3 pixel with
        // a background of 40 loses 360 in each frame.
        for (std::uint32_t v = 0; v < b; ++v)
            for (std::uint32_t u = 0; u < b; ++u) sum += s.at(t, x + u, y + v) - background;
        out[t] = sum;
    }
    return out;
}

// Averages neighbours rather than summing them, so the mean level stays the same in each group and
// the full-trace means can be used for all of them. An odd last value is lost in the integer
// division: 1337 values give 668.
trace halve(const trace& t) {
    trace out(t.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.5 * (t[2 * i] + t[2 * i + 1]);
    return out;
}

// The traces of every group: pairwise averages from frame 0, a last odd bin dropped.
std::vector<trace> groups(trace t, std::uint32_t q) {
    std::vector<trace> out{t};
    // The assignment inside the call makes each group the halving of the one before, so a bin of
    // group g spans 2^g frames. 1500 frames with q = 5 give 1500, 750, 375, 187 and 93 bins.
    for (std::uint32_t g = 1; g < q; ++g) out.push_back(t = halve(t));
    return out;
}

// G and its SD at every channel, straight from the definitions, for signals a and b.
struct direct_curve {
    // One entry per channel, in the order of lag_channels, which is also the order in which
    // curve_of hands out the results.
    std::vector<double> g, sd;
};

// The blocking rule written out level by level on the whole series.
double direct_blocking(const std::vector<double>& x) {
    std::vector<double> series = x, errors;
    // A level needs at least 4 values. A series of 1024 gives nine levels, 1024 down to 4, while a
    // series of 5 gives one, as its halving leaves 2 values.
    while (series.size() >= 4) {
        const double n = double(series.size());
        double mean = 0, var = 0;
        for (double v : series) mean += v;
        mean /= n;
        for (double v : series) var += (v - mean) * (v - mean);
        var /= n;
        // The naive error of the mean at this level. var was divided by n, so dividing by n - 1
        // here gives the usual unbiased estimate. For correlated values it grows from level to
        // level until the blocks are longer than the correlation.
        errors.push_back(std::sqrt(var / (n - 1)));
        series = halve(series);
    }
    // x still has its first length, since the halving was done on a copy. The plateau is judged
    // against that length, not the length of the last level.
    return blocking_plateau(errors, x.size());
}

// Computes G and SD with a plain loop over all pairs of each channel, holding whole traces in
// memory. a is read at t and b at t + lag, so swapping them gives another curve unless they are
// the same trace.
direct_curve direct(const trace& a, const trace& b, std::uint32_t p, std::uint32_t q,
                    bool symmetric) {
    const auto ga = groups(a, q), gb = groups(b, q);
    double ma = 0, mb = 0;
    for (double v : a) ma += v;
    for (double v : b) mb += v;
    // Means over the full traces at frame resolution. The standard normalisation divides by them,
    // and the SD uses them in both normalisations.
    ma /= double(a.size());
    mb /= double(b.size());
    direct_curve out;
    for (const lag_channel& c : lag_channels(p, q)) {
        const trace& ta = ga[c.group];
        const trace& tb = gb[c.group];
        // c.lag counts bins of the channel's group, not frames, and m is the number of pairs left.
        // The subtraction is unsigned, so the group's trace must be longer than the lag: 93 bins
        // at lag 8 leave 85 pairs.
        const std::size_t m = ta.size() - c.lag;
        double prod = 0, left = 0, right = 0, std_sum = 0;
        std::vector<double> products;
        for (std::size_t t = 0; t < m; ++t) {
            prod += ta[t] * tb[t + c.lag];
            // left and right add up just the samples that take part in a pair at this lag. The
            // first misses the last c.lag bins and the second misses the first c.lag bins.
            left += ta[t];
            right += tb[t + c.lag];
            std_sum += (ta[t] - ma) * (tb[t + c.lag] - mb);
            // The SD comes from the products of deviations from the full means, whichever
            // normalisation is chosen. Only the denominator applied afterwards differs.
            products.push_back((ta[t] - ma) * (tb[t + c.lag] - mb));
        }
        // Symmetric divides by the means of the two overlapping parts, standard by the full means.
        // For a trace that drifts the two differ more as the lag grows, since the parts then cover
        // different stretches.
        const double denom = symmetric ? (left / m) * (right / m) : ma * mb;
        // The symmetric form is the mean raw product over the denominator, minus 1. The standard
        // form already has the means removed from its factors, so nothing is subtracted.
        out.g.push_back(symmetric ? (prod / m) / denom - 1.0 : std_sum / (m * denom));
        out.sd.push_back(direct_blocking(products) / denom);
    }
    return out;
}

// Cuts one pixel's curve out of the flat result, where each pixel holds lag_times.size() values in
// a row. group picks the curve set: 0 is the main correlation, 1 and 2 are the two
// autocorrelations of a two-colour run.
const std::vector<double> curve_of(const correlate_result& r, std::size_t group, std::size_t pixel,
                                   bool sd = false) {
    const std::size_t n = r.lag_times.size();
    const auto& v = sd ? r.curves[group].sd : r.curves[group].values;
    return {v.begin() + pixel * n, v.begin() + (pixel + 1) * n};
}

// The tolerance is relative where the expected value is above 1 in size and absolute below that,
// so values near 0 do not need impossible precision. A failure returns from this helper only: the
// test is marked failed, but the caller's loop goes on.
void compare_curves(const std::vector<double>& got, const std::vector<double>& want,
                    double tolerance) {
    QCOMPARE(got.size(), want.size());
    for (std::size_t c = 0; c < got.size(); ++c) {
        if (std::fabs(got[c] - want[c]) > tolerance * std::max(1.0, std::fabs(want[c])))
            QFAIL(qPrintable(QString("channel %1: %2 instead of %3")
                                 .arg(c)
                                 .arg(got[c], 0, 'g', 17)
                                 .arg(want[c], 0, 'g', 17)));
    }
}

// The settings most tests start from, with a frame time of 1 ms. A test changes just what it is
// about, and the rest stays at the defaults of correlate_settings.
correlate_settings base(std::uint32_t p = 8, std::uint32_t q = 5) {
    correlate_settings s;
    s.frame_time = 0.001;
    s.p = p;
    s.q = q;
    return s;
}

}  // namespace

// Runs correlate on small TIFF stacks in a temporary directory and compares the results with
// direct, which works on the same stack in memory. Qt runs initTestCase first, which writes the
// shared stack the slots read, and a slot ending in _data supplies the rows for the slot of the
// same name. Slots that need other data write their own files. The settings object is local to
// each slot, so no settings carry over between them.
class stack_correlator_test : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string stack_path_;
    // Shared by most slots, which have its 4 x 3 size and 1500 frames written into their expected
    // numbers. Its values must stay the same as those in the file at stack_path_.
    fixed_stack stack_ = make_stack(4, 3, 1500, 11);

    std::string file(const char* name) { return dir_.filePath(name).toStdString(); }

private slots:
    void initTestCase() {
        stack_path_ = file("fixed.tif");
        write(stack_path_, stack_);
    }

    // With P = 16 and Q = 8 the first group gives lags 0 to 16 in steps of one frame. Each of the
    // 7 later groups adds 8 lags at twice the spacing before, 18 to 32, then 36 to 64 and so on,
    // which makes 17 + 7 * 8 = 73 channels.
    void lag_scheme_of_the_exports() {
        std::vector<std::uint64_t> frames;
        for (const auto& c : lag_channels(16, 8)) frames.push_back(c.frames);
        QCOMPARE(frames.size(), std::size_t{73});
        QCOMPARE(frames[0], std::uint64_t{0});
        QCOMPARE(frames[16], std::uint64_t{16});
        QCOMPARE(frames[17], std::uint64_t{18});
        QCOMPARE(frames[24], std::uint64_t{32});
        QCOMPARE(frames[25], std::uint64_t{36});
        QCOMPARE(frames[72], std::uint64_t{2048});
        // The last group has bins of 128 frames and a largest lag of 16 bins, so 17 bins, or 2176
        // frames, are the least that leave one pair.
        QCOMPARE(frames_needed(16, 8), std::uint64_t{17 * 128});
    }

    // Every pixel, every lag, both normalisations and the SD against the definitions.
    void normalisations_and_sd_data() {
        QTest::addColumn<bool>("symmetric");
        QTest::addColumn<int>("p");
        QTest::addColumn<int>("q");
        QTest::newRow("symmetric") << true << 8 << 5;
        QTest::newRow("standard") << false << 8 << 5;
        QTest::newRow("symmetric 16 x 6") << true << 16 << 6;
        // The eighth group has just 11 bins of the 1500 frames, and lag 4 leaves 7 pairs, which is
        // enough for a single blocking level.
        QTest::newRow("symmetric 4 x 8") << true << 4 << 8;
    }
    void normalisations_and_sd() {
        QFETCH(bool, symmetric);
        QFETCH(int, p);
        QFETCH(int, q);
        correlate_settings s = base(p, q);
        s.norm = symmetric ? normalisation::symmetric : normalisation::standard;
        const correlate_result r = correlate(stack_path_, s);
        QCOMPARE(r.width, 4u);
        QCOMPARE(r.height, 3u);
        QCOMPARE(r.curves.size(), std::size_t{1});
        QCOMPARE(r.curves[0].name, std::string("CF"));
        // Channel 0 is lag 0, so channel 1 is one frame, here the frame time of 1 ms.
        QCOMPARE(r.lag_times[1], 0.001);
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 4; ++x) {
                // Results are numbered row by row over the output pixels, the same order as within
                // a frame of the stack.
                const std::size_t pixel = y * 4 + x;
                QCOMPARE(r.pixels[pixel], (std::pair<std::int64_t, std::int64_t>(x, y)));
                const trace t = pixel_trace(stack_, x, y);
                const direct_curve d = direct(t, t, p, q, symmetric);
                compare_curves(curve_of(r, 0, pixel), d.g, 1e-11);
                compare_curves(curve_of(r, 0, pixel, true), d.sd, 1e-9);
            }
        }
    }

    // The streamed blocking against the levels computed on the whole series, for lengths whose
    // bits leave half-built blocks at several levels.
    void blocking_streamed_data() {
        QTest::addColumn<int>("n");
        QTest::newRow("power of two") << 1024;
        // 1023 is all ones in binary, so each halving leaves a value over.
        QTest::newRow("odd") << 1023;
        // 1337 is 10100111001 in binary, so some levels end with a value waiting for its partner
        // and others end even.
        QTest::newRow("mixed bits") << 1337;
        QTest::newRow("short") << 5;
    }
    void blocking_streamed() {
        QFETCH(int, n);
        std::mt19937_64 rng(n);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::vector<double> x(n);
        double ar = 0, total = 0;
        // The innermost assignment updates the running value, which is stored and then added to
        // the total. A memory of 0.9 makes the true error of the mean about sqrt(1.9 / 0.1), or
        // 4.4 times the naive one, well clear of the factor of 2 asked for below.
        for (double& v : x) total += v = ar = 0.9 * ar + noise(rng);
        const std::uint32_t levels = blocking_level_count(n);
        std::vector<double> squares(levels), pending(levels);
        // The state just points into the two vectors, so they must outlive it and must not be
        // resized while values are pushed. Both start at zero.
        const blocking_state st{squares.data(), pending.data(), levels};
        // The third argument is the running index of the value, so values must go in one by one,
        // in order and from 0.
        for (int i = 0; i < n; ++i) blocking_push(st, x[i], i);
        // The caller keeps the total and hands it in with the count. QCOMPARE on doubles allows a
        // small relative difference, so the two orders of summing need not agree to the last bit.
        QCOMPARE(blocking_sd(st, total, n), direct_blocking(x));
        // Correlated values: the plateau lies above the naive error of the mean.
        if (n > 100) QVERIFY(blocking_sd(st, total, n) > 2.0 * blocking_errors(st, total, n)[0]);
    }

    void binning_and_background_data() {
        QTest::addColumn<int>("b");
        QTest::addColumn<bool>("overlap");
        QTest::addColumn<double>("background");
        QTest::newRow("2 x 2") << 2 << false << 0.0;
        QTest::newRow("2 x 2 overlapping") << 2 << true << 0.0;
        QTest::newRow("3 x 3 overlapping, background") << 3 << true << 40.0;
        // 90.5 lies just below the lowest base rate of 100, so the means stay positive but small,
        // which makes G large and sensitive to a wrong background.
        QTest::newRow("background") << 1 << false << 90.5;
    }
    void binning_and_background() {
        QFETCH(int, b);
        QFETCH(bool, overlap);
        QFETCH(double, background);
        correlate_settings s = base();
        s.binning = b;
        s.overlap = overlap;
        s.background_value = background;
        const correlate_result r = correlate(stack_path_, s);
        // Overlapping pixels start one camera pixel apart, others a whole bin apart.
        const std::uint32_t step = overlap ? 1 : b;
        // On 4 columns, 2 x 2 binning gives 2 pixels, or 3 with overlap. The 3 rows give 1 or 2,
        // so without overlap the last row is left out. Overlapping 3 x 3 binning leaves 2 x 1
        // pixels.
        QCOMPARE(r.width, overlap ? 4u - b + 1 : 4u / b);
        QCOMPARE(r.height, overlap ? 3u - b + 1 : 3u / b);
        for (std::uint32_t j = 0; j < r.height; ++j) {
            for (std::uint32_t i = 0; i < r.width; ++i) {
                const std::size_t pixel = j * r.width + i;
                QCOMPARE(r.pixels[pixel],
                         (std::pair<std::int64_t, std::int64_t>(i * step, j * step)));
                const trace t = pixel_trace(stack_, i * step, j * step, b, background);
                compare_curves(curve_of(r, 0, pixel), direct(t, t, 8, 5, true).g, 1e-11);
                double mean = 0;
                for (double v : t) mean += v;
                // The reported intensity is the mean of the binned sum after the background is
                // taken off.
                QCOMPARE(r.intensity[pixel], mean / double(t.size()));
            }
        }
    }

    // Each pixel (x, y) is paired with (x + 1, y - 1). Only pixels whose partner lies in the frame
    // are kept, x 0 to 2 and y 1 to 2, so the result is 3 x 2.
    void spatial_cross_correlation() {
        correlate_settings s = base();
        s.ccf_dx = 1;
        s.ccf_dy = -1;
        const correlate_result r = correlate(stack_path_, s);
        QCOMPARE(r.width, 3u);
        QCOMPARE(r.height, 2u);
        for (std::uint32_t j = 0; j < 2; ++j) {
            for (std::uint32_t i = 0; i < 3; ++i) {
                // Row 0 has no partner above it, so output row j is camera row j + 1.
                const std::uint32_t x = i, y = j + 1;
                QCOMPARE(r.pixels[j * 3 + i], (std::pair<std::int64_t, std::int64_t>(x, y)));
                const direct_curve d = direct(pixel_trace(stack_, x, y),
                                              pixel_trace(stack_, x + 1, y - 1), 8, 5, true);
                compare_curves(curve_of(r, 0, j * 3 + i), d.g, 1e-11);
                compare_curves(curve_of(r, 0, j * 3 + i, true), d.sd, 1e-9);
            }
        }
    }

    // The halves of the 4 x 3 frame as two channels: the second channel's pixel is the first's
    // moved by the half and the shift.
    void two_colours_data() {
        QTest::addColumn<bool>("left_right");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("shift_x");
        QTest::addColumn<int>("shift_y");
        // Each half is 2 columns wide. Rows 0 and 1 of the left half pair with rows 1 and 2 of the
        // right half because of the shift of 1.
        QTest::newRow("left and right") << true << 0 << 2 << 2 << 0 << 1;
        // Of 3 rows each half gets 1, so row 0 pairs with row 1. The shift of -1 needs the region
        // to start at x = 1: columns 1 to 3 pair with 0 to 2.
        QTest::newRow("top and bottom") << false << 1 << 3 << 1 << -1 << 0;
    }
    void two_colours() {
        QFETCH(bool, left_right);
        QFETCH(int, x);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, shift_x);
        QFETCH(int, shift_y);
        correlate_settings s = base();
        s.channels = left_right ? channel_split::left_right : channel_split::top_bottom;
        s.shift_x = shift_x;
        s.shift_y = shift_y;
        s.x = x;
        s.width = width;
        s.height = height;
        // The full offset from a pixel to its partner: half of the frame, 4 / 2 columns or 3 / 2 =
        // 1 row, plus the shift.
        const std::int32_t dx = (left_right ? 2 : 0) + shift_x, dy = (left_right ? 0 : 1) + shift_y;
        const correlate_result r = correlate(stack_path_, s);
        // The cross-correlation comes first, then the autocorrelation of each channel. The loops
        // below rely on this order.
        QCOMPARE(r.curves.size(), std::size_t{3});
        QCOMPARE(r.curves[1].name, std::string("ACF1"));
        QCOMPARE(r.curves[2].name, std::string("ACF2"));
        QCOMPARE(r.width, std::uint32_t(width));
        QCOMPARE(r.height, std::uint32_t(height));
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                const std::size_t pixel = j * width + i;
                const trace a = pixel_trace(stack_, x + i, j);
                const trace b = pixel_trace(stack_, x + i + dx, j + dy);
                compare_curves(curve_of(r, 0, pixel), direct(a, b, 8, 5, true).g, 1e-11);
                compare_curves(curve_of(r, 1, pixel), direct(a, a, 8, 5, true).g, 1e-11);
                compare_curves(curve_of(r, 2, pixel), direct(b, b, 8, 5, true).g, 1e-11);
                QCOMPARE(r.intensity2[pixel], std::accumulate(b.begin(), b.end(), 0.0) / b.size());
            }
        }
        // In both rows the vertical offset becomes 3, which puts the partner of row 0 below the
        // last row, row 2.
        s.shift_y += 2;  // the second half's region would leave the frame
        QVERIFY_THROWS_EXCEPTION(stack_error, correlate(stack_path_, s));
    }

    // The background of each camera pixel: the per-pixel mean of a dark stack, or the stack's
    // minimum over the pixels correlated.
    void dark_stack_and_minimum() {
        const std::string dark = file("dark.tif");
        tiff_stack_options o;
        o.frames = 7;
        o.page.width = 4;
        o.page.height = 3;
        // Differs by pixel and by frame. Over 7 frames t % 3 adds up to 6, so the mean is 30 + 5x
        // + 2y + 6/7, a fraction that a background rounded to whole counts would miss.
        const auto dark_value = [](std::uint64_t t, std::uint32_t x, std::uint32_t y) {
            return double(30 + 5 * x + 2 * y + (t % 3));
        };
        write_tiff_stack(dark, o, dark_value);
        correlate_settings s = base();
        s.background = background_kind::dark_stack;
        s.dark_stack = dark;
        const correlate_result r = correlate(stack_path_, s);
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 4; ++x) {
                double mean_dark = 0;
                for (std::uint64_t t = 0; t < 7; ++t) mean_dark += dark_value(t, x, y);
                mean_dark /= 7;
                const trace t = pixel_trace(stack_, x, y, 1, mean_dark);
                compare_curves(curve_of(r, 0, y * 4 + x), direct(t, t, 8, 5, true).g, 1e-11);
            }
        }
        s.background = background_kind::minimum;
        // Restricts the region to columns 1 and 2, so the minimum must come from them and not from
        // the whole frame. These two settings stay in force for the error case at the end.
        s.x = 1;
        s.width = 2;
        const correlate_result m = correlate(stack_path_, s);
        double least = 1e300;
        for (std::uint64_t t = 0; t < stack_.frames; ++t)
            for (std::uint32_t y = 0; y < 3; ++y)
                for (std::uint32_t x = 1; x < 3; ++x) least = std::min(least, stack_.at(t, x, y));
        const trace t = pixel_trace(stack_, 2, 1, 1, least);
        // Pixel 3 of a region 2 wide is its row 1, column 1, which is camera pixel (2, 1) as the
        // region starts at x = 1.
        compare_curves(curve_of(m, 0, 3), direct(t, t, 8, 5, true).g, 1e-11);
        const auto setting = std::find_if(m.settings.begin(), m.settings.end(),
                                          [](const auto& p) { return p.first == "Background"; });
        QCOMPARE(setting->second, number_text(least));

        // A dark stack of another size is named as the file at fault.
        o.page.width = 5;
        // Overwrites the same file with frames 5 wide against the stack's 4.
        write_tiff_stack(dark, o, dark_value);
        s.background = background_kind::dark_stack;
        try {
            correlate(stack_path_, s);
            QFAIL("no error");
        } catch (const stack_error& e) {
            QCOMPARE(e.kind(), error_kind::mismatch);
            QCOMPARE(e.file(), dark);
        }
    }

    // A frame of 1,200 pixels is read in pieces of fewer frames than a chunk holds, and the
    // chunks in turn are split: the values of every piece, the stack's minimum and the blocking
    // across the seams, binned or not.
    void frames_in_pieces_data() {
        QTest::addColumn<int>("binning");
        QTest::newRow("binning 1") << 1;
        QTest::newRow("binning 2") << 2;
    }
    void frames_in_pieces() {
        QFETCH(int, binning);
        const std::uint32_t b = static_cast<std::uint32_t>(binning);
        // Static, so both data rows share one stack. The file stays in the temporary directory for
        // the life of the test object and is written by the first row that runs.
        static const fixed_stack wide = make_stack(40, 30, 2300, 5);
        const std::string path = file("wide.tif");
        if (!QFile::exists(QString::fromStdString(path))) write(path, wide);
        correlate_settings s = base(16, 6);
        s.background = background_kind::minimum;
        s.binning = b;
        const correlate_result r = correlate(path, s);
        QCOMPARE(r.width, 40 / b);
        QCOMPARE(r.height, 30 / b);
        double least = 1e300;
        for (double v : wide.v) least = std::min(least, v);
        const auto setting = std::find_if(r.settings.begin(), r.settings.end(),
                                          [](const auto& p) { return p.first == "Background"; });
        QCOMPARE(setting->second, number_text(least));
        // Binned coordinates of the first, an inner and the last pixel. With binning 2 they start
        // at camera pixels (0, 0), (26, 14) and (38, 28).
        for (const auto& [x, y] : {std::pair{0u, 0u}, {13u, 7u}, {40 / b - 1, 30 / b - 1}}) {
            const trace t = pixel_trace(wide, x * b, y * b, b, least);
            const direct_curve d = direct(t, t, 16, 6, true);
            compare_curves(curve_of(r, 0, y * (40 / b) + x), d.g, 1e-11);
            compare_curves(curve_of(r, 0, y * (40 / b) + x, true), d.sd, 1e-9);
        }
        // The pieces are shared among the threads differently, the numbers stay the same.
        s.threads = 1;
        const correlate_result one = correlate(path, s);
        s.threads = 3;
        const correlate_result three = correlate(path, s);
        // Compared with == and no tolerance: floating-point sums depend on their order, so the way
        // the work is split into sums must not depend on the number of threads.
        for (const correlate_result* o : {&one, &three}) {
            QVERIFY(o->curves[0].values == r.curves[0].values);
            QVERIFY(o->curves[0].sd == r.curves[0].sd);
            QVERIFY(o->intensity == r.intensity);
        }
    }

    // A trace that is its bleach curve exactly corrects to a constant: every G is 0.
    void bleach_curves_removed_data() {
        QTest::addColumn<int>("kind");
        // Serves as the polynomial order in some rows and as the number of segments in another.
        // The exponential rows have neither and carry 0.
        QTest::addColumn<int>("n");
        QTest::newRow("polynomial 2") << int(bleach_kind::polynomial) << 2;
        QTest::newRow("polynomial 8") << int(bleach_kind::polynomial) << 8;
        QTest::newRow("single exponential") << int(bleach_kind::single_exponential) << 0;
        QTest::newRow("double exponential") << int(bleach_kind::double_exponential) << 0;
        QTest::newRow("linear segments") << int(bleach_kind::linear_segments) << 4;
    }
    void bleach_curves_removed() {
        QFETCH(int, kind);
        QFETCH(int, n);
        const auto k = static_cast<bleach_kind>(kind);
        const std::uint64_t frames = 2000;
        const auto curve = [&](std::uint64_t t, std::uint32_t x, std::uint32_t) {
            // Time scaled to run from 0 at the first frame to 1 at the last.
            const double u = double(t) / double(frames - 1);
            switch (k) {
                case bleach_kind::polynomial:
                    // The order 8 curve has terms in the eighth and fifth powers, so a fit of
                    // lower order would leave a remainder.
                    return n == 2
                               ? 3000.0 - 1500.0 * u + 300.0 * u * u
                               : 3000.0 - 800.0 * u + 90.0 * std::pow(u, 8) - 40.0 * std::pow(u, 5);
                case bleach_kind::single_exponential:
                    return 500.0 + 2500.0 * std::exp(-2.0 * u) + x;
                case bleach_kind::double_exponential:
                    return 500.0 + 1500.0 * std::exp(-6.0 * u) + 1000.0 * std::exp(-0.7 * u);
                default:
                    return 3000.0 - 1000.0 * u;
            }
        };
        tiff_stack_options o;
        o.frames = frames;
        // Two pixels of 32-bit float, because rounding the curve to whole counts would add noise
        // that no fit removes.
        o.page = {2, 1, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE};
        const std::string path = file("bleached.tif");
        write_tiff_stack(path, o, curve);
        correlate_settings s = base();
        s.bleach = k;
        s.polynomial_order = n;
        s.segments = n;
        s.trace_pixel = 1;
        const correlate_result r = correlate(path, s);
        for (double g : r.curves[0].values)
            QVERIFY2(std::fabs(g) < 2e-6, qPrintable(QString::number(g)));
        // Corrected, the trace is flat where it fell by a fifth or more.
        const auto [lo, hi] =
            std::minmax_element(r.trace_corrected.begin(), r.trace_corrected.end());
        QCOMPARE(r.trace_corrected.size(), std::size_t{frames});
        QVERIFY2(*hi - *lo < 1e-3 * *hi, qPrintable(QString::number((*hi - *lo) / *hi)));
        // The smallest fall among the rows is that of the order 8 polynomial, 3000 to 2250, a
        // quarter, so one bound serves them all.
        QVERIFY(r.trace_raw.front() - r.trace_raw.back() > 0.2 * r.trace_raw.front());
        // Uncorrected the decay shows as a large positive correlation.
        s.bleach = bleach_kind::none;
        QVERIFY(correlate(path, s).curves[0].values[1] > 1e-3);
    }

    // The sliding window across several chunks of frames against the corrected trace built
    // directly: I(t) - the mean of the window of frames around t (cut at the ends) + the mean.
    void sliding_window() {
        // The rate falls from 800 to about 300 over the 5000 frames, so a window placed wrongly
        // leaves part of the decay behind.
        const fixed_stack st = make_stack(
            1, 1, 5000, 5,
            [](std::uint64_t t, std::uint32_t, std::uint32_t) { return 800.0 - 0.1 * double(t); });
        const std::string path = file("sliding.tif");
        write(path, st);
        // A window of 1 holds just the frame itself, so the corrected trace is the constant mean.
        // 2 and 1200 test the uneven split of an even window, and 1200 reaches over far more
        // frames than the others.
        for (std::uint32_t window : {1u, 2u, 101u, 1200u}) {
            correlate_settings s = base();
            s.bleach = bleach_kind::sliding_window;
            s.window = window;
            const correlate_result r = correlate(path, s);
            const trace t = pixel_trace(st, 0, 0);
            double mean = 0;
            for (double v : t) mean += v;
            mean /= double(t.size());
            trace c(t.size());
            for (std::size_t i = 0; i < t.size(); ++i) {
                // An even window takes the extra frame from before t: 2 covers t - 1 and t, 1200
                // covers 600 before and 599 after. The test for i keeps the unsigned subtraction
                // from wrapping at the start.
                const std::size_t lo = i >= window / 2 ? i - window / 2 : 0;
                const std::size_t hi = std::min(t.size() - 1, i + (window - 1 - window / 2));
                double sum = 0;
                for (std::size_t u = lo; u <= hi; ++u) sum += t[u];
                // Divides by the frames really in the window: with 101 the first frame averages
                // frames 0 to 50, which are 51. Adding the mean back keeps the level, which G
                // divides by, away from 0.
                c[i] = t[i] - sum / double(hi - lo + 1) + mean;
            }
            compare_curves(curve_of(r, 0, 0), direct(c, c, 8, 5, true).g, 1e-9);
            // The trace asked for, before and after the correction.
            s.trace_pixel = 0;
            const correlate_result traced = correlate(path, s);
            compare_curves(traced.trace_raw, t, 1e-12);
            compare_curves(traced.trace_corrected, c, 1e-9);
        }
    }

    // A camera pixel at the samples' largest value marks every pixel it is summed into.
    void saturated_pixels_marked() {
        const fixed_stack st = make_stack(4, 4, 600, 9);
        tiff_stack_options o;
        o.frames = st.frames;
        o.page = {4, 4, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE};
        const std::string path = file("saturated.tif");
        write_tiff_stack(path, o, [&](std::uint64_t t, std::uint32_t x, std::uint32_t y) {
            if (t == 300 && x == 3 && y == 2) return 255.0;
            // The base rates reach 250 here and the counts can pass 255, so the rest are held at
            // 254. The one sample in frame 300 is then the only one at the 8-bit limit.
            return std::min(254.0, st.at(t, x, y));
        });
        correlate_settings s = base();
        const correlate_result r = correlate(path, s);
        for (std::size_t i = 0; i < 16; ++i) QCOMPARE(int(r.saturated[i]), i == 2 * 4 + 3 ? 1 : 0);
        s.binning = 2;
        s.overlap = true;
        const correlate_result binned = correlate(path, s);
        // The 3 x 3 overlapping 2 x 2 pixels: those starting at x 2, y 1 or 2 hold (3, 2).
        for (std::uint32_t j = 0; j < 3; ++j)
            for (std::uint32_t i = 0; i < 3; ++i)
                QCOMPARE(int(binned.saturated[j * 3 + i]), i == 2 && j >= 1 ? 1 : 0);
        s.binning = 1;
        s.overlap = false;
        s.ccf_dx = 1;  // (2, 2) is cross-correlated with the clipped (3, 2)
        const correlate_result cross = correlate(path, s);
        // With a shift of 1 the result is 3 wide, so index 8 is pixel (2, 2) and index 7 is (1,
        // 2), whose partner (2, 2) is not clipped.
        QCOMPARE(int(cross.saturated[2 * 3 + 2]), 1);
        QCOMPARE(int(cross.saturated[2 * 3 + 1]), 0);
    }

    // Index 6 is camera pixel (2, 1) of the 4-wide frame. The offset of 20 comes off the mean and
    // leaves the variance as it is, and the S factor divides the brightness but not the number.
    void number_and_brightness() {
        correlate_settings s = base();
        s.camera_offset = 20.0;
        s.s_factor = 2.0;
        const correlate_result r = correlate(stack_path_, s);
        const trace t = pixel_trace(stack_, 2, 1);
        double mean = 0, var = 0;
        for (double v : t) mean += v;
        mean /= double(t.size());
        for (double v : t) var += (v - mean) * (v - mean);
        // The variance is divided by the number of frames, not by one less. At 1500 frames the
        // difference is far above the tolerance of 1e-9.
        var /= double(t.size());
        QVERIFY(std::fabs(r.brightness[6] - var / (2.0 * (mean - 20.0))) < 1e-9);
        QVERIFY(std::fabs(r.number[6] - (mean - 20.0) * (mean - 20.0) / var) < 1e-9);
    }

    // Zero throughout: G, its SD and N&B are NaN, never infinite; the other pixels are unharmed.
    void zero_pixels_are_nan() {
        fixed_stack st = make_stack(2, 2, 600, 3);
        // Index 1 of each 4-pixel frame is pixel (1, 0).
        for (std::uint64_t t = 0; t < st.frames; ++t) st.v[t * 4 + 1] = 0;
        const std::string path = file("zero.tif");
        write(path, st);
        for (auto norm : {normalisation::symmetric, normalisation::standard}) {
            correlate_settings s = base();
            s.norm = norm;
            const correlate_result r = correlate(path, s);
            // A mean of 0 makes the denominator 0 in both normalisations, and 0 / 0 is NaN. NaN is
            // not equal to itself, so it has to be tested with isnan.
            for (double v : curve_of(r, 0, 1)) QVERIFY(std::isnan(v));
            for (double v : curve_of(r, 0, 1, true)) QVERIFY(std::isnan(v));
            QVERIFY(std::isnan(r.number[1]) && std::isnan(r.brightness[1]));
            for (double v : curve_of(r, 0, 0)) QVERIFY(std::isfinite(v));
        }
    }

    void bad_settings_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("kind");
        QTest::newRow("region outside") << 0 << int(error_kind::bad_setting);
        QTest::newRow("region past the edge") << 1 << int(error_kind::bad_setting);
        QTest::newRow("too few frames") << 2 << int(error_kind::too_few_frames);
        QTest::newRow("frame range") << 3 << int(error_kind::bad_setting);
        QTest::newRow("no frame time") << 4 << int(error_kind::bad_setting);
        QTest::newRow("frame time 0") << 5 << int(error_kind::bad_setting);
        QTest::newRow("odd P") << 6 << int(error_kind::bad_setting);
        QTest::newRow("order 9") << 7 << int(error_kind::bad_setting);
        QTest::newRow("distance") << 8 << int(error_kind::bad_setting);
        QTest::newRow("binning") << 9 << int(error_kind::bad_setting);
    }
    void bad_settings() {
        QFETCH(int, which);
        QFETCH(int, kind);
        correlate_settings s = base();
        switch (which) {
            case 0:
                // Columns run from 0 to 3, so 4 is the first one outside.
                s.x = 4;
                break;
            case 1:
                s.x = 2;
                // Starts inside the frame but covers columns 2 to 4.
                s.width = 3;
                break;
            case 2:
                s.p = 16;
                s.q = 8;
                break;  // 1500 frames, 2176 needed
            case 3:
                s.first_frame = 10;
                s.last_frame = 2000;
                break;
            case 4:
                s.frame_time.reset();
                break;
            case 5:
                s.frame_time = 0.0;
                break;
            case 6:
                s.p = 7;
                break;
            case 7:
                s.bleach = bleach_kind::polynomial;
                s.polynomial_order = 9;
                break;
            case 8:
                // No pixel of a frame 4 wide has a partner 4 columns away.
                s.ccf_dx = 4;
                break;
            case 9:
                // A 4 x 4 bin fits the width but not the 3 rows.
                s.binning = 4;
                break;
        }
        try {
            correlate(stack_path_, s);
            QFAIL("no error");
        } catch (const stack_error& e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.file(), stack_path_);
        }
    }

    void frame_range_and_settings() {
        correlate_settings s = base();
        s.first_frame = 101;
        // Frames are counted from 1 and both ends belong to the range, so 101 to 1300 is 1300 -
        // 101 + 1 = 1200 frames.
        s.last_frame = 1300;
        s.bleach = bleach_kind::polynomial;
        s.polynomial_order = 3;
        s.pixel_size = 24.0;
        const correlate_result r = correlate(stack_path_, s);
        QCOMPARE(r.frames, std::uint64_t{1200});
        // Looks a setting up by name and gives "(none)" when the result does not list it, as is
        // expected for the NA, which is not set here.
        const auto setting = [&](const std::string& name) {
            for (const auto& [n, v] : r.settings)
                if (n == name) return v;
            return std::string("(none)");
        };
        QCOMPARE(setting("First frame"), std::string("101"));
        QCOMPARE(setting("Last frame"), std::string("1300"));
        QCOMPARE(setting("Frame time"), std::string("0.001"));
        QCOMPARE(setting("Binning"), std::string("1 x 1"));
        QCOMPARE(setting("Correlator P"), std::string("8"));
        QCOMPARE(setting("Bleach correction"), std::string("Polynomial"));
        QCOMPARE(setting("Polynomial order"), std::string("3"));
        QCOMPARE(setting("Pixel size"), std::string("24"));
        QCOMPARE(setting("NA"), std::string("(none)"));
        // Uncorrected, frames 101..1300 alone are correlated.
        s.bleach = bleach_kind::none;
        const correlate_result plain = correlate(stack_path_, s);
        trace t = pixel_trace(stack_, 1, 1);
        // Frame 101 is index 100, and the end iterator at 1300 is one past frame 1300, index 1299.
        t = trace(t.begin() + 100, t.begin() + 1300);
        compare_curves(curve_of(plain, 0, 5), direct(t, t, 8, 5, true).g, 1e-11);
    }

    // As many workers as the CPUs the process may run on, not the machine's.
    void workers_follow_the_affinity_mask() {
        cpu_set_t all;
        CPU_ZERO(&all);
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        QCOMPARE(usable_cpus(), unsigned(CPU_COUNT(&all)));
        // The first CPU allowed by the mask, which need not be CPU 0 when the test itself runs
        // under a restricted mask.
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
        const unsigned pinned = usable_cpus();
        const unsigned pool = worker_pool().size();
        // A count asked for beyond them (a script's threads=) gets no more than they are.
        const unsigned asked = worker_pool(64).size();
        // The mask is put back before the checks, because a failing QCOMPARE returns at once and
        // would leave the later tests pinned to one CPU.
        QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
        QCOMPARE(pinned, 1u);
        QCOMPARE(pool, 1u);
        QCOMPARE(asked, 1u);
    }

    void threads_cancel_and_progress() {
        correlate_settings s = base();
        s.bleach = bleach_kind::polynomial;
        s.threads = 1;
        const correlate_result one = correlate(stack_path_, s);
        s.threads = 5;
        std::vector<double> shares;
        // The vector is filled without a lock, so the progress calls must come one at a time. It
        // is captured by reference, and the callback is cleared below before the cancelled run.
        s.progress = [&](double share) { shares.push_back(share); };
        const correlate_result five = correlate(stack_path_, s);
        QCOMPARE(five.curves[0].values.size(), one.curves[0].values.size());
        for (std::size_t i = 0; i < one.curves[0].values.size(); ++i) {
            QCOMPARE(five.curves[0].values[i], one.curves[0].values[i]);
            QCOMPARE(five.curves[0].sd[i], one.curves[0].sd[i]);
        }
        QVERIFY(!shares.empty());
        QCOMPARE(shares.back(), 1.0);
        // Shares may repeat but never go back.
        QVERIFY(std::is_sorted(shares.begin(), shares.end()));

        std::atomic<bool> cancel{true};
        // The settings hold a pointer, so the flag must outlive the call. It is already true when
        // correlate starts, so the run has to end with the cancelled error and not with a result.
        s.cancel = &cancel;
        s.progress = nullptr;
        try {
            correlate(stack_path_, s);
            QFAIL("not cancelled");
        } catch (const stack_error& e) {
            QCOMPARE(e.kind(), error_kind::cancelled);
        }
    }
};

// Runs the slots without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(stack_correlator_test)
#include "stack_correlator_test.moc"
