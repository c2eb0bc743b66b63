#include "common/Cores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace cli
{

int usableCores()
{
    // A mask sized for the machine: the fixed cpu_set_t holds only 1024 processors.
    const int possible = std::max (1024, (int) std::thread::hardware_concurrency());
    if (auto* mask = CPU_ALLOC ((size_t) possible))
    {
        const auto bytes = CPU_ALLOC_SIZE ((size_t) possible);
        const int count = ::sched_getaffinity (0, bytes, mask) == 0 ? CPU_COUNT_S (bytes, mask) : 0;
        CPU_FREE (mask);
        if (count > 0)
            return count;
    }
    return std::max (1, (int) std::thread::hardware_concurrency());
}

} // namespace cli
