// A fixed set of worker threads that run one job over a range of items at a time, the calling
// thread taking part. As many threads as the CPUs this process may run on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/worker_threads.h"

namespace velmora::stack {

// The CPUs in this process's affinity mask (taskset, cgroups' cpusets); at least 1.
using shell::usable_cpus;

class worker_pool {
public:
    // `threads` 0: usable_cpus(). The caller counts as one of them.
    explicit worker_pool(unsigned threads = 0);
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Runs job(begin, end, worker) over [0, items) in pieces of at most `grain` items, each
    // piece on one thread, and returns when all are done. `worker` is in [0, size()), the same
    // for every piece a thread takes, so that a job can keep scratch space per thread. An
    // exception thrown by the job is rethrown here after the others have finished.
    void run(std::size_t items, std::size_t grain,
             const std::function<void(std::size_t, std::size_t, unsigned)>& job);

private:
    void loop(unsigned index);
    void work(unsigned index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    std::uint64_t generation_ = 0;
    unsigned busy_ = 0;
    bool stop_ = false;
    const std::function<void(std::size_t, std::size_t, unsigned)>* job_ = nullptr;
    std::size_t items_ = 0, grain_ = 1, next_ = 0;
    std::exception_ptr error_;
};

}  // namespace velmora::stack
