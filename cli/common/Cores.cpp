#include "common/Cores.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace cli
{

int usableCores()
{
#ifdef _WIN32
    // The processors this process may run on (of its processor group).
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask (GetCurrentProcess(), &process, &system) != 0)
    {
        int count = 0;
        for (auto mask = (std::uint64_t) process; mask != 0; mask &= mask - 1)
            ++count;
        if (count > 0)
            return count;
    }
#else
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
#endif
    return std::max (1, (int) std::thread::hardware_concurrency());
}

} // namespace cli
