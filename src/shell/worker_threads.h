// How many threads to run work on: the CPUs this process may use, as its affinity mask has them
// (taskset, cgroup cpusets and batch schedulers narrow it), not the CPUs the machine has. Header
// only, so that the sample writer, which shares no compiled code with the viewer, counts alike.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace velmora::shell {

// The CPUs of the calling thread's affinity mask, at least 1; the machine's count where the mask
// cannot be read.
inline unsigned usable_cpus() {
    // CPU_SETSIZE bits cover 1024 CPUs; a larger machine needs a larger mask.
    for (int bits = CPU_SETSIZE; bits <= (1 << 16); bits *= 2) {
        cpu_set_t* set = CPU_ALLOC(bits);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(bits);
        CPU_ZERO_S(size, set);
        const bool read = sched_getaffinity(0, size, set) == 0;
        const int error = errno;
        const int n = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (read) return static_cast<unsigned>(std::max(n, 1));
        if (error != EINVAL) break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace velmora::shell
