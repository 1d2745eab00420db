#pragma once
// A short busy wait for a condition that another core is about to make true. When the other side
// answers within a few microseconds, spinning costs less than sleeping on a condition variable:
// neither the sleeper nor the waker enters the kernel, and the sleeper's wake-up latency (several
// microseconds on a virtual machine) is not paid at all.

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#endif

namespace Ombrix::Proc {

// SpinUntil's `yieldAfter` for a spin that only pauses, however long it lasts.
constexpr std::chrono::nanoseconds NEVER_YIELD = std::chrono::nanoseconds::max();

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
// ready must be cheap and take no lock (typically a relaxed atomic load). Up to `yieldAfter` it
// only pauses between tests; after that each round also yields the processor, so that where more
// threads are busy than there are cores, the thread being waited for (or another one) runs instead
// of this spin. The clock is read only every few tests: a pause lasts from a few to some hundred
// cycles, depending on the processor.
template <class Ready>
bool SpinUntil(Ready ready, std::chrono::nanoseconds budget, std::chrono::nanoseconds yieldAfter = NEVER_YIELD)
{
    constexpr int TESTS_PER_CLOCK_READ = 16;
    if (ready())
        return true;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < TESTS_PER_CLOCK_READ; ++i) {
            CpuRelax();
            if (ready())
                return true;
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent >= budget)
            return ready();
        if (spent >= yieldAfter) {
            std::this_thread::yield();
            if (ready())
                return true;
        }
    }
}

// Takes lock (a std::unique_lock or anything with try_lock and lock), first by testing it for
// about `budget` as SpinUntil does, then by sleeping on it. For a lock whose holder lets go within
// microseconds: the spin spares the taker a sleep and the holder the system call that wakes it.
template <class Lock>
void LockAfterSpin(Lock& lock, std::chrono::nanoseconds budget, std::chrono::nanoseconds yieldAfter = NEVER_YIELD)
{
    if (!SpinUntil([&lock] { return lock.try_lock(); }, budget, yieldAfter))
        lock.lock();
}

// The number of cores the machine has, at least 1, asked once: the standard library's count, the
// portable one. It is the machine's, not what the process's affinity mask leaves it, so a process
// pinned to one core of a larger machine still spins (the hand-off's spins yield the processor
// after their first microseconds for that case).
inline unsigned HardwareCores() noexcept
{
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

// The spin to use where `wanted` would do: all of it on a machine with a second core, none on a
// machine with one, where the awaited side cannot run while the caller spins.
inline std::chrono::nanoseconds MulticoreSpin(std::chrono::nanoseconds wanted) noexcept
{
    return HardwareCores() > 1 ? wanted : std::chrono::nanoseconds(0);
}

// The spin budget of one waiting side, learnt from how long its own recent waits lasted. While they
// end within `longest` (the other side is quick), each wait spins up to `longest` before it sleeps:
// that spares the waiter a sleep and the other side a wake-up call. Once two waits in a row have
// lasted longer (the other side is busy for long stretches), a wait spins only `shortest` and then
// sleeps: a longer spin would only burn the core. A wait is judged by how long it lasted in all,
// slept or not, so a side that sleeps learns from its next quick wait that the other side is quick
// again. A wake-up that itself takes about `longest` (a virtual machine, an overloaded one) makes
// even a quick wait look long to a side that slept; so every PROBE_INTERVAL-th wait of a side
// that has stopped spinning spins in full all the same, and a probe that sees the condition come
// true in time brings the spin back.
// Used by one thread at a time (each side keeps its own); no lock.
class AdaptiveSpin {
public:
    static constexpr unsigned PROBE_INTERVAL = 8;

    constexpr AdaptiveSpin(std::chrono::nanoseconds longest, std::chrono::nanoseconds shortest) noexcept
        : longest(longest), shortest(shortest)
    {
    }

    // The spin for the next wait.
    std::chrono::nanoseconds Budget() noexcept
    {
        if (longWaits < LONG_WAITS_TO_STOP || ++sinceProbe >= PROBE_INTERVAL) {
            sinceProbe = 0;
            return longest;
        }
        return shortest;
    }

    // How long the wait took from its start to the condition coming true, its sleep included.
    void Record(std::chrono::nanoseconds waited) noexcept
    {
        longWaits = waited < longest ? 0 : longWaits + (longWaits < LONG_WAITS_TO_STOP);
    }

private:
    // A single long wait among quick ones (a burst of work on the other side) leaves the spin as it
    // is; two in a row stop it, one quick wait brings it back.
    static constexpr unsigned LONG_WAITS_TO_STOP = 2;

    std::chrono::nanoseconds longest;
    std::chrono::nanoseconds shortest;
    unsigned longWaits = 0;  // long waits in a row, counted up to LONG_WAITS_TO_STOP
    unsigned sinceProbe = 0;
};

}  // namespace Ombrix::Proc
