#pragma once
// A short busy wait for a condition that another core is about to make true. When the other side
// answers within a few microseconds, spinning costs less than sleeping on a condition variable:
// neither the sleeper nor the waker enters the kernel, and the sleeper's wake-up latency (several
// microseconds on a virtual machine) is not paid at all.

#include <algorithm>
#include <chrono>

#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#endif

namespace Ombrix::Proc {

// Tells the CPU that the caller spins: it yields the core's shared resources to a sibling
// hyper-thread and avoids the pipeline flush when the awaited value changes. Does nothing where the
// processor has no such hint.
inline void CpuRelax() noexcept
{
#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
    _mm_pause();
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__i386__) || defined(__x86_64__))
    __builtin_ia32_pause();
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__aarch64__) || defined(__arm__))
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

// Tests ready() until it answers true or about `budget` has passed, and answers its last result.
// ready must be cheap and take no lock (typically a relaxed atomic load). The clock is read only
// every few tests: a pause lasts from a few to some hundred cycles, depending on the processor.
template <class Ready>
bool SpinUntil(Ready ready, std::chrono::nanoseconds budget)
{
    constexpr int kTestsPerClockRead = 16;
    if (ready())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < kTestsPerClockRead; ++i) {
            CpuRelax();
            if (ready())
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ready();
    }
}

// A spin budget that follows what spinning achieves, for one waiting side (one thread at a time).
// A spin that saw the awaited side arrive restores the budget to `most`; one that ran out halves
// it, down to `least`. Where the awaited side cannot run while this one spins (one core, or a
// machine with no core to spare) the budget soon shrinks to `least` and the side goes to sleep
// almost at once. A short budget cannot learn that a longer spin would pay, so every
// kProbeInterval-th wait spins the whole of `most` again.
class AdaptiveSpin {
public:
    static constexpr unsigned kProbeInterval = 256;

    constexpr AdaptiveSpin(std::chrono::nanoseconds most, std::chrono::nanoseconds least)
        : most(most), least(least), budget(most)
    {
    }

    // SpinUntil with the current budget; a condition already true leaves the budget as it is.
    template <class Ready>
    bool Until(Ready ready)
    {
        if (ready())
            return true;
        const bool probe = ++waits % kProbeInterval == 0;
        const bool arrived = SpinUntil(ready, probe ? most : budget);
        budget = arrived ? most : std::max(least, budget / 2);
        return arrived;
    }

private:
    std::chrono::nanoseconds most;
    std::chrono::nanoseconds least;
    std::chrono::nanoseconds budget;
    unsigned waits = 0;
};

}  // namespace Ombrix::Proc
