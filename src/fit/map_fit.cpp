/*
 * Fits the curve at each chosen pixel of a map on several threads, fits the mean of chosen curves,
 * and picks per pixel between two finished fits. Input is checked on the calling thread first;
 * workers then take chunks of pixels from a shared atomic counter and write what fit_curve returns
 * into columns sized before any thread starts. The caller reports progress meanwhile and reads
 * failures and statuses only once the workers are joined.
 */
#include "fit/map_fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "shell/worker_threads.h"

namespace velmora::fit {

namespace {

// Clamps instead of wrapping: 70000 is stored as 65535, where a plain cast would give 4464, and a
// negative count as 0.
std::uint16_t count16(int v) {
    return static_cast<std::uint16_t>(std::clamp(v, 0, int(UINT16_MAX)));
}

void check_sizes(const map_input& in) {
    const std::size_t cells = in.pixels * in.tau.size();
    if (in.curves.size() != cells)
        throw fit_error("The curves hold " + std::to_string(in.curves.size()) + " values where " +
                        std::to_string(in.pixels) + " pixels of " + std::to_string(in.tau.size()) +
                        " lags need " + std::to_string(cells));
    if (!in.sd.empty() && in.sd.size() != cells)
        throw fit_error("The standard deviations hold " + std::to_string(in.sd.size()) +
                        " values where the curves hold " + std::to_string(cells));
}

void check_chosen(const map_input& in, std::span<const std::uint32_t> chosen) {
    for (std::uint32_t p : chosen)
        if (p >= in.pixels)
            throw fit_error("Pixel " + std::to_string(p) + " is outside the map of " +
                            std::to_string(in.pixels) + " pixels");
}

}  // namespace

// The column is tried first because a parameter fixed with a NaN start is stored per pixel like a
// free one.
double fit_set::value_at(param p, std::size_t pixel) const {
    if (has_column(p)) return value[index(p)][pixel];
    if (!in_model(request.model, p)) return neutral_value(p);
    return request.params[index(p)].start;
}

double fit_set::error_at(param p, std::size_t pixel) const {
    if (has_column(p)) return error[index(p)][pixel];
    return in_model(request.model, p) ? 0.0 : none;
}

std::size_t fit_set::memory_bytes() const {
    std::size_t bytes = 0;
    for (std::size_t j = 0; j < param_count; ++j)
        bytes += (value[j].capacity() + error[j].capacity()) * sizeof(double);
    bytes += (chi2.capacity() + reduced_chi2.capacity() + aicc.capacity() + bic.capacity()) *
             sizeof(double);
    bytes += (dof.capacity() + iterations.capacity()) * sizeof(std::uint16_t);
    bytes += status.capacity() * sizeof(fit_status);
    return bytes;
}

fit_set fit_map(const fit_request& r, const map_input& in, std::span<const std::uint32_t> chosen,
                const run_control& control) {
    check(r);
    check_sizes(in);
    check_chosen(in, chosen);
    // The result is dropped; the call is for the fit_error a bad lag axis raises, before any
    // thread starts.
    fitted_lags(in.tau);
    if (!control.starts.empty() && control.starts.size() != in.pixels * param_count)
        throw fit_error("The starts hold " + std::to_string(control.starts.size()) +
                        " values where " + std::to_string(in.pixels) + " pixels need " +
                        std::to_string(in.pixels * param_count));

    fit_set set;
    set.request = r;
    set.pixels = in.pixels;
    set.weighted = !in.sd.empty();
    // A parameter fixed without a value of its own takes the curve's start at each pixel; its
    // column then says what each pixel used.
    for (std::size_t j = 0; j < param_count; ++j) {
        const param p = param(j);
        if (!in_model(r.model, p)) continue;
        const param_setting& s = r.params[j];
        if (s.free || std::isnan(s.start)) {
            set.value[j].assign(in.pixels, none);
            if (s.free) set.error[j].assign(in.pixels, none);
        }
    }
    set.chi2.assign(in.pixels, none);
    set.reduced_chi2.assign(in.pixels, none);
    set.aicc.assign(in.pixels, none);
    set.bic.assign(in.pixels, none);
    set.dof.assign(in.pixels, 0);
    set.iterations.assign(in.pixels, 0);
    // A pixel due for fitting counts as cancelled until its result overwrites that, so one that no
    // worker reaches needs no marking afterwards.
    set.status.assign(in.pixels, chosen.empty() ? fit_status::cancelled : fit_status::not_chosen);

    std::vector<std::uint32_t> every;
    if (chosen.empty()) {
        every.resize(in.pixels);
        for (std::size_t p = 0; p < in.pixels; ++p) every[p] = std::uint32_t(p);
        chosen = every;
    }
    for (std::uint32_t p : chosen) set.status[p] = fit_status::cancelled;

    const std::size_t total = chosen.size(), lags = in.tau.size();
    const unsigned cpus = shell::usable_cpus();
    // The least of the threads asked for, the usable CPUs and the pixels: 16 asked for on 8 CPUs
    // with 3 pixels gives 3. An empty map still gets one worker, which finds nothing and returns.
    const unsigned threads = std::max<unsigned>(
        1, unsigned(std::min<std::size_t>(
               {control.threads ? std::min(control.threads, cpus) : cpus, total})));
    // Pixels are handed out a few at a time, so that the workers finish together.
    constexpr std::size_t chunk = 8;
    std::atomic<std::size_t> next{0}, done{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    // The workers that have returned, so that the caller wakes as the last one does rather than
    // at its next look at the progress, which for a map fitted in a tenth of a second would
    // add up to a fifth of the time.
    std::mutex finished_mutex;
    std::condition_variable finished_changed;
    unsigned finished = 0;
    const std::atomic<bool>* cancel = control.cancel;

    // Results are written without a lock: each position in `chosen` goes to one worker and each
    // pixel has its own elements. This relies on `chosen` holding no index twice.
    const auto work = [&] {
        try {
            while (!stop.load(std::memory_order_relaxed)) {
                // With 20 pixels the calls return 0, 8, 16 and 24: the third range is cut to end
                // at 20, and the fourth lies past the end and finishes its worker.
                const std::size_t begin = next.fetch_add(chunk);
                if (begin >= total) break;
                const std::size_t end = std::min(total, begin + chunk);
                for (std::size_t c = begin; c < end; ++c) {
                    // The break leaves only this chunk; `stop` then ends the outer loop here and
                    // in the other workers.
                    if (cancel && cancel->load(std::memory_order_relaxed)) {
                        stop = true;
                        break;
                    }
                    const std::size_t pixel = chosen[c];
                    const auto curve = in.curves.subspan(pixel * lags, lags);
                    const auto sd = in.sd.empty() ? in.sd : in.sd.subspan(pixel * lags, lags);
                    const auto start =
                        control.starts.empty()
                            ? control.starts
                            : control.starts.subspan(pixel * param_count, param_count);
                    const curve_fit f = fit_curve(r, in.tau, curve, sd, start, cancel);
                    set.status[pixel] = f.status;
                    // A cancelled fit leaves the columns at none; any other status has its numbers
                    // copied, so readers ask valid() first.
                    if (f.status != fit_status::cancelled) {
                        for (std::size_t j = 0; j < param_count; ++j) {
                            if (!set.value[j].empty()) set.value[j][pixel] = f.value[j];
                            if (!set.error[j].empty()) set.error[j][pixel] = f.error[j];
                        }
                        set.chi2[pixel] = f.chi2;
                        set.reduced_chi2[pixel] = f.reduced_chi2;
                        set.aicc[pixel] = f.aicc;
                        set.bic[pixel] = f.bic;
                        set.dof[pixel] = count16(f.dof);
                        set.iterations[pixel] = count16(f.iterations);
                    }
                    // A fit that came back cancelled counts too, so `done` can reach `total` in a
                    // stopped run; that is why the statuses are searched at the end.
                    done.fetch_add(1, std::memory_order_relaxed);
                }
            }
        } catch (...) {
            // An exception escaping a thread's function would end the process, so the first is
            // kept for the caller and later ones dropped. Other workers see `stop` only between
            // chunks and finish the pixels they hold.
            const std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            stop = true;
        }
        // Outside the try, so that a failed worker is counted too; the caller would otherwise wait
        // forever.
        const std::lock_guard lock(finished_mutex);
        ++finished;
        finished_changed.notify_all();
    };

    {
        // Declared in this block so that the jthreads join at its closing brace, before `failure`
        // and the columns are read without a lock.
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
        using namespace std::chrono_literals;
        std::unique_lock lock(finished_mutex);
        while (!finished_changed.wait_for(lock, 20ms, [&] { return finished == threads; })) {
            if (!control.progress) continue;
            // The callback runs unlocked, so a slow one does not hold up workers that are
            // returning.
            lock.unlock();
            control.progress(done.load(std::memory_order_relaxed), total);
            lock.lock();
        }
    }
    if (failure) std::rethrow_exception(failure);
    set.cancelled = done.load() < total || std::find(set.status.begin(), set.status.end(),
                                                     fit_status::cancelled) != set.status.end();
    if (control.progress) control.progress(done.load(), total);
    return set;
}

// An empty `chosen` throws here, where fit_map takes it as every pixel.
average_curve average_of(const map_input& in, std::span<const std::uint32_t> chosen) {
    check_sizes(in);
    check_chosen(in, chosen);
    const std::vector<std::size_t> lags = fitted_lags(in.tau);
    const std::size_t n_lags = in.tau.size();
    average_curve out;
    out.g.assign(n_lags, 0.0);
    std::vector<double> square(n_lags, 0.0);
    // Welford's running mean and sum of squares: curves of similar values, many of them.
    for (std::uint32_t p : chosen) {
        const auto curve = in.curves.subspan(std::size_t(p) * n_lags, n_lags);
        // Only the fitted lags decide whether a curve is left out; a NaN at another lag passes
        // into the mean there.
        if (std::any_of(lags.begin(), lags.end(),
                        [&](std::size_t k) { return !std::isfinite(curve[k]); }))
            continue;
        ++out.curves;
        for (std::size_t k = 0; k < n_lags; ++k) {
            const double delta = curve[k] - out.g[k];
            out.g[k] += delta / double(out.curves);
            // For values 2 and 4 the mean goes 2, 3 and the sum of squares 0, 2 * (4 - 3) = 2, so
            // the standard error is sqrt(2 / 1) / sqrt(2) = 1.
            square[k] += delta * (curve[k] - out.g[k]);
        }
    }
    if (out.curves == 0) throw fit_error("None of the chosen pixels has a whole curve");
    if (out.curves > 1) {
        out.sd.resize(n_lags);
        const double n = double(out.curves);
        for (std::size_t k = 0; k < n_lags; ++k)
            out.sd[k] = std::sqrt(square[k] / (n - 1.0)) / std::sqrt(n);
    }
    return out;
}

average_fit fit_average(const fit_request& r, const map_input& in,
                        std::span<const std::uint32_t> chosen) {
    check(r);
    average_fit out;
    out.curve = average_of(in, chosen);
    out.fit = fit_curve(r, in.tau, out.curve.g, out.curve.sd);
    return out;
}

model_choice choose_model(const fit_set& first, const fit_set& second) {
    if (first.pixels != second.pixels)
        throw fit_error("The two fits cover " + std::to_string(first.pixels) + " and " +
                        std::to_string(second.pixels) + " pixels");
    // Chi2 with and without weights is on different scales, and so are the criteria built on it.
    if (first.weighted != second.weighted)
        throw fit_error("One fit is weighted by the SD and the other is not");
    model_choice out;
    out.by_aicc.assign(first.pixels, -1);
    out.by_bic.assign(first.pixels, -1);
    out.weight_first.assign(first.pixels, none);
    for (std::size_t p = 0; p < first.pixels; ++p) {
        if (!first.valid(p) || !second.valid(p)) continue;
        const double a1 = first.aicc[p], a2 = second.aicc[p];
        if (std::isfinite(a1) && std::isfinite(a2)) {
            // A tie goes to the first fit. With AICc 100 and 102 the first weighs 1 / (1 +
            // exp(-1)) = 0.73.
            out.by_aicc[p] = a2 < a1 ? 1 : 0;
            // exp(-A1/2) / (exp(-A1/2) + exp(-A2/2)), taken from the difference so that
            // neither exponential overflows.
            out.weight_first[p] = 1.0 / (1.0 + std::exp((a1 - a2) / 2.0));
        }
        out.by_bic[p] = second.bic[p] < first.bic[p] ? 1 : 0;
    }
    return out;
}

}  // namespace velmora::fit
