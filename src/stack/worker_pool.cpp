/*
 * Shares a range of items between the calling thread and a set of waiting workers. run publishes
 * the job under the mutex and raises the generation; the threads then claim pieces from one shared
 * cursor until none is left or one has thrown. All job state is held once per pool, so calls to
 * run must not overlap.
 */
#include "stack/worker_pool.h"

#include <algorithm>

#include "shell/worker_threads.h"

namespace velmora::stack {

worker_pool::worker_pool(unsigned threads) {
    // Never more threads than the CPUs the process may use, whatever a caller asks for: a count
    // typed on the command line or in a script must not exhaust the system's threads.
    const unsigned cpus = usable_cpus();
    const unsigned n = threads ? std::min(threads, cpus) : cpus;
    // Index 0 is left for the caller of run: 4 threads start workers 1, 2 and 3, and 1 starts
    // none.
    for (unsigned i = 1; i < n; ++i) workers_.emplace_back([this, i] { loop(i); });
}

worker_pool::~worker_pool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (auto& t : workers_) t.join();
}

void worker_pool::work(unsigned index) {
    for (;;) {
        std::size_t begin;
        {
            std::lock_guard lock(mutex_);
            // After an error no new piece is claimed; those already running finish.
            if (next_ >= items_ || error_) return;
            begin = next_;
            next_ = std::min(items_, next_ + grain_);
        }
        const std::size_t end = std::min(items_, begin + grain_);
        try {
            (*job_)(begin, end, index);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
}

void worker_pool::loop(unsigned index) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Comparing generations lets a worker that was not yet waiting when run notified still
            // find the job, and take part in it once.
            start_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
        }
        work(index);
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        done_.notify_all();
    }
}

void worker_pool::run(std::size_t items, std::size_t grain,
                      const std::function<void(std::size_t, std::size_t, unsigned)>& job) {
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        items_ = items;
        grain_ = std::max<std::size_t>(1, grain);
        next_ = 0;
        error_ = nullptr;
        busy_ = static_cast<unsigned>(workers_.size());
        ++generation_;
    }
    start_.notify_all();
    work(0);
    std::exception_ptr error;
    {
        std::unique_lock lock(mutex_);
        // Idle workers are awaited too, as `job` need not outlive this call.
        done_.wait(lock, [&] { return busy_ == 0; });
        error = error_;
        job_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace velmora::stack
