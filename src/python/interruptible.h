// Long work run for Python with the interpreter lock released and Ctrl-C heard.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace velmora::python {

// Runs `work` on a thread of its own while the interpreter's thread looks for Ctrl-C (a signal
// Python handles) every 50 ms, so that a long read can be interrupted: `work` is handed a flag
// that turns true when it should stop, and the signal's exception is raised once it has.
template <class F>
auto interruptible(F&& work) {
    using result = decltype(work(std::declval<const std::atomic<bool>&>()));
    struct shared {
        std::atomic<bool> stop{false};
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<result> value;
        std::exception_ptr error;
    } s;
    std::thread thread;
    {
        pybind11::gil_scoped_release unlocked;
        thread = std::thread([&] {
            try {
                s.value.emplace(work(s.stop));
            } catch (...) {
                s.error = std::current_exception();
            }
            const std::lock_guard lock(s.m);
            s.done = true;
            s.cv.notify_all();
        });
    }
    for (;;) {
        bool done = false;
        {
            pybind11::gil_scoped_release unlocked;
            std::unique_lock lock(s.m);
            done = s.cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return s.done; });
        }
        if (done) break;
        if (PyErr_CheckSignals() != 0) {
            s.stop = true;
            {
                pybind11::gil_scoped_release unlocked;
                thread.join();
            }
            throw pybind11::error_already_set();
        }
    }
    thread.join();
    if (s.error) std::rethrow_exception(s.error);
    return std::move(*s.value);
}

}  // namespace velmora::python
