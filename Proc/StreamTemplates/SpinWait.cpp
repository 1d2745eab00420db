// The one question a spin wait asks the operating system.

#include "Proc/StreamTemplates/SpinWait.h"

#include <algorithm>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace Ombrix::Proc {

namespace {

unsigned AskCores() noexcept
{
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // A process spanning several processor groups can succeed with a zero mask; the portable count
    // below then answers.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, so count ends at
        // 3.
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    // The library may answer 0 for an unknown count.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned UsableCores() noexcept
{
    // Initialised once, even under concurrent first calls; later affinity changes go unnoticed.
    static const unsigned cores = AskCores();
    return cores;
}

}  // namespace Ombrix::Proc
