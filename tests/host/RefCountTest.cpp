// Reference counting: counts from any thread, and only the release of the last reference
// destroys.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/RefCount.h"

namespace Ombrix {
namespace {

// Checks the bare counter first, then whole objects held by boost::intrusive_ptr, on one thread
// and on eight. Probe adds one to an outside counter when destroyed, so a lost object shows as 0
// and a double destruction as 2. That counter is held by reference and must outlive the Probe. The
// threaded tests line up their threads before they touch the count and join them before reading
// the result.
class Probe : public RefCounted<IRefCountable> {
public:
    explicit Probe(std::atomic<int>& destroyed) : destroyed(destroyed) {}

protected:
    ~Probe() override { destroyed.fetch_add(1); }

private:
    std::atomic<int>& destroyed;
};

// Spins until every participant has arrived, so the threads hit the counter together; gives up
// after a few seconds so that a broken test fails instead of hanging.
void ArriveAndWait(std::atomic<int>& arrived, int participants)
{
    arrived.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The last thread to arrive passes at once. After the deadline the function returns just as on
    // success, so the threads go on less closely together but still finish.
    while (arrived.load() < participants && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

TEST(RefCountImpl, StartsAtZeroAndReportsTheCountAfterEachChange)
{
    RefCountImpl count;
    EXPECT_EQ(count.GetRefCountImpl(), 0u);
    EXPECT_EQ(count.AddRefImpl(), 1u);
    EXPECT_EQ(count.AddRefImpl(), 2u);
    EXPECT_EQ(count.GetRefCountImpl(), 2u);
    EXPECT_EQ(count.ReleaseImpl(), 1u);
    EXPECT_EQ(count.ReleaseImpl(), 0u);
}

TEST(RefCounted, FirstIntrusivePointerTakesTheFirstReferenceAndTheLastDestroys)
{
    std::atomic<int> destroyed{0};
    Probe* raw = new Probe(destroyed);
    EXPECT_EQ(raw->GetRefCount(), 0u);
    {
        boost::intrusive_ptr<IRefCountable> first(raw);
        EXPECT_EQ(raw->GetRefCount(), 1u);
        boost::intrusive_ptr<IRefCountable> second = first;
        EXPECT_EQ(raw->GetRefCount(), 2u);
        second.reset();
        EXPECT_EQ(destroyed.load(), 0);
        // A release that leaves a reference answers the count left and destroys nothing.
        EXPECT_EQ(raw->AddRef(), 2u);
        // The pair of manual calls goes from 1 to 2 and back. The reference left belongs to first,
        // whose end of scope destroys the object.
        EXPECT_EQ(raw->Release(), 1u);
        EXPECT_EQ(destroyed.load(), 0);
    }
    // From here raw points to a destroyed object, so only the outside counter may be read.
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefCounted, CopiesOnManyThreadsLeaveTheCountBalanced)
{
    constexpr int THREADS = 8;
    constexpr int COPIES = 20000;
    std::atomic<int> destroyed{0};
    boost::intrusive_ptr<IRefCountable> shared(new Probe(destroyed));
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            ArriveAndWait(arrived, THREADS);
            for (int i = 0; i < COPIES; ++i) {
                // Each turn adds two references and drops them again, 320000 of each over all
                // threads. The threads only read shared itself; resetting or assigning it here
                // would be a data race.
                boost::intrusive_ptr<IRefCountable> copy = shared;
                boost::intrusive_ptr<IRefCountable> another = copy;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared->GetRefCount(), 1u);
    EXPECT_EQ(destroyed.load(), 0);
    shared.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(RefCounted, LastReferencesDroppedTogetherDestroyExactlyOnce)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 200;
    for (int round = 0; round < ROUNDS; ++round) {
        std::atomic<int> destroyed{0};
        // One object, not eight: the new pointer becomes a single temporary that is copied into
        // each element. Once the temporary is gone the count is exactly 8.
        std::vector<boost::intrusive_ptr<IRefCountable>> holders(THREADS, new Probe(destroyed));
        std::atomic<int> arrived{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                ArriveAndWait(arrived, THREADS);
                // Each thread resets its own element, which needs no lock. The index is captured
                // by value because the loop goes on changing it.
                holders[t].reset();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(destroyed.load(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace Ombrix
