// The bounded spin under the stream base's hand-off: it answers whether the condition came true,
// and it never outlasts its budget by more than a clock read; the lock taken after a spin.

#include <atomic>
#include <chrono>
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

TEST(SpinWait, CountsAtLeastOneCoreAndSpinsOnlyWhereThereIsASecond)
{
    EXPECT_GE(Proc::HardwareCores(), 1u);
    EXPECT_EQ(Proc::HardwareCores(), Proc::HardwareCores()) << "asked once";
    EXPECT_EQ(Proc::MulticoreSpin(5us), Proc::HardwareCores() > 1 ? std::chrono::nanoseconds(5us) : 0ns);
}

}  // namespace
}  // namespace Ombrix::Testing
