// The bounded spin under the stream base's hand-off: it answers whether the condition came true,
// and it never outlasts its budget by more than a clock read; the lock taken after a spin; the
// budget a waiting side learns from its waits.

#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Proc/StreamTemplates/SpinWait.h"

namespace Ombrix::Testing {
namespace {

using namespace std::chrono_literals;

TEST(SpinWait, SeesAConditionAnotherThreadMakesTrue)
{
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(2ms);
        flag.store(true, std::memory_order_relaxed);
    });
    // A budget far beyond the setter's delay: only a spin that misses the store runs it out.
    EXPECT_TRUE(Proc::SpinUntil([&] { return flag.load(std::memory_order_relaxed); }, 10s));
    setter.join();
}

TEST(SpinWait, GivesUpWhenTheBudgetRunsOut)
{
    for (const std::chrono::nanoseconds budget : {0ns, 50000ns, 2000000ns}) {
        SCOPED_TRACE(budget.count());
        unsigned tests = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Proc::SpinUntil([&] { return ++tests == 0; }, budget));
        const auto spent = std::chrono::steady_clock::now() - start;
        EXPECT_GE(spent, budget);
        EXPECT_GT(tests, 1u) << "the condition is tested again at the end";
        // Generous: a descheduled spinner may overrun, but not by a second.
        EXPECT_LT(spent, budget + 1s);
    }
}

TEST(SpinWait, YieldingAfterThePausingPartStillSeesTheCondition)
{
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(2ms);
        flag.store(true, std::memory_order_relaxed);
    });
    EXPECT_TRUE(Proc::SpinUntil([&] { return flag.load(std::memory_order_relaxed); }, 10s, 0ns));
    setter.join();
}

TEST(SpinWait, AConditionAlreadyTrueIsTestedOnce)
{
    unsigned tests = 0;
    EXPECT_TRUE(Proc::SpinUntil([&] { return ++tests > 0; }, 1h));
    EXPECT_EQ(tests, 1u);
}

// A lock held past the spin's budget is still taken (by sleeping on it), and only once it is free.
TEST(SpinWait, LockAfterSpinWaitsForAHolderThatOutlastsTheSpin)
{
    for (const std::chrono::nanoseconds budget : {0ns, 20000ns}) {
        SCOPED_TRACE(budget.count());
        std::mutex mutex;
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        std::thread holder([&] {
            const std::lock_guard<std::mutex> lock(mutex);
            held.store(true);
            std::this_thread::sleep_for(20ms);
            released.store(true);
        });
        while (!held.load())
            std::this_thread::yield();
        std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
        Proc::LockAfterSpin(lock, budget, 2us);
        EXPECT_TRUE(lock.owns_lock());
        EXPECT_TRUE(released.load());
        lock.unlock();
        holder.join();
    }
}

// That the count is asked of the system once is not seen from here (no seam counts the asking), so
// it is not claimed; the spin is judged against the system's own count, not against the function's.
TEST(SpinWait, CountsAtLeastOneCoreAndSpinsOnlyWhereThereIsASecond)
{
    EXPECT_GE(Proc::HardwareCores(), 1u);
    const bool several = std::thread::hardware_concurrency() > 1;
    EXPECT_EQ(Proc::MulticoreSpin(5us), several ? std::chrono::nanoseconds(5us) : 0ns);
}

// The adaptive budget, wait by wait: the full spin while waits end within it, the short one once
// they keep outlasting it, and back as soon as the other side is quick again. A side that only
// sleeps still tries a full spin now and then, so that a machine whose wake-ups outlast the spin
// cannot keep both sides asleep for good.
TEST(SpinWait, AdaptiveSpinFollowsHowLongTheWaitsLast)
{
    constexpr std::chrono::nanoseconds longest = 50us;
    constexpr std::chrono::nanoseconds shortest = 2us;
    struct Step {
        std::chrono::nanoseconds waited;  // the wait that follows the budget
        std::chrono::nanoseconds budget;  // what the side spins before it
    };
    const Step steps[] = {
        {10us, longest},   // new: the other side is assumed quick
        {400us, longest},  // one long wait among quick ones (a burst) changes nothing
        {10us, longest},   {400us, longest}, {400us, longest},  // the second long one in a row
        {400us, shortest},                                      // stops the spin
        {400us, shortest}, {10us, shortest},                    // one quick wait
        {10us, longest},                                        // brings it back
    };
    Proc::AdaptiveSpin spin(longest, shortest);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spin.Budget(), steps[i].budget);
        spin.Record(steps[i].waited);
    }

    Proc::AdaptiveSpin sleeper(longest, shortest);
    unsigned full = 0;
    constexpr unsigned kWaits = 10 * Proc::AdaptiveSpin::PROBE_INTERVAL;
    for (unsigned i = 0; i < kWaits; ++i) {
        full += sleeper.Budget() == longest;
        sleeper.Record(1s);
    }
    EXPECT_GE(full, kWaits / Proc::AdaptiveSpin::PROBE_INTERVAL);
    EXPECT_LE(full, kWaits / Proc::AdaptiveSpin::PROBE_INTERVAL + 3);
}

}  // namespace
}  // namespace Ombrix::Testing
