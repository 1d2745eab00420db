// Seeded random stress: several threads call GetPacket, GetPosition, Seek, Stop, Interrupt and
// AddRef/Release on one stream over a sequenced parent. Every call must return; between two
// resets (Seek or Stop) the packets come out in order, none twice and none skipped; nothing leaks.
//
// Steps scale with OMBRIX_STRESS_SCALE (the ThreadSanitizer run sets 8).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/TestStream.h"
#include "tests/common/FakeParentStream.h"

namespace Ombrix::Testing {
namespace {

constexpr unsigned kThreads = 4;
constexpr unsigned kStepsPerThread = 250;
constexpr unsigned kPackets = 300;
constexpr std::int64_t kStep = 10;

unsigned Scale()
{
    const char* text = std::getenv("OMBRIX_STRESS_SCALE");
    const int scale = text ? std::atoi(text) : 1;
    return scale > 0 ? static_cast<unsigned>(scale) : 1u;
}

// Resets (Seek or Stop) begun and ended; several may run at once.
struct Resets {
    std::atomic<std::uint64_t> begun{0};
    std::atomic<std::uint64_t> ended{0};
};

// One GetPacket that returned a packet. `inner`: no reset ran at any time during the call, which
// then lies in the reset-free window `window` (the count of resets begun).
struct Handout {
    bool inner;
    std::uint64_t window;  // resets begun when the call started
    std::uint64_t after;   // resets begun when it returned
    std::int64_t sequence;
    unsigned thread;
    std::size_t order;  // index among the thread's own handouts
};

std::vector<Handout> Worker(TestStream& stream, Resets& resets, unsigned thread, std::uint32_t seed, unsigned steps)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<std::int64_t> target(-50, kPackets * kStep + 200);
    std::vector<Handout> handouts;
    for (unsigned step = 0; step < steps; ++step) {
        const int op = pick(random);
        if (op < 50) {
            // Ended first: equal counts then mean no reset ran between the two reads.
            const std::uint64_t endedBefore = resets.ended.load();
            const std::uint64_t begunBefore = resets.begun.load();
            const auto packet = stream.GetPacket();
            const std::uint64_t begunAfter = resets.begun.load();
            if (packet)
                handouts.push_back(Handout{endedBefore == begunBefore && begunAfter == begunBefore, begunBefore,
                                           begunAfter, packet->GetTimeStamp() / kStep, thread, handouts.size()});
        } else if (op < 65) {
            stream.GetPosition();
        } else if (op < 72) {
            ++resets.begun;
            stream.Seek(target(random), nullptr);
            ++resets.ended;
        } else if (op < 76) {
            ++resets.begun;
            stream.Stop();
            ++resets.ended;
        } else if (op < 80) {
            stream.Interrupt();
        } else {
            stream.AddRef();
            stream.GetRefCount();
            stream.Release();
        }
    }
    return handouts;
}

// Checks the handouts of all threads; returns a description of the first breach, or "".
std::string CheckHandouts(const std::vector<Handout>& all)
{
    std::map<std::uint64_t, std::vector<const Handout*>> inner;  // by window
    for (const Handout& h : all)
        if (h.inner)
            inner[h.window].push_back(&h);

    for (auto& [window, calls] : inner) {
        // Packets that calls overlapping a reset took may sit anywhere in the window's run.
        std::set<std::int64_t> others;
        for (const Handout& h : all)
            if (!h.inner && h.window <= window && window <= h.after)
                others.insert(h.sequence);

        std::vector<std::int64_t> sequences;
        for (const Handout* h : calls)
            sequences.push_back(h->sequence);
        std::sort(sequences.begin(), sequences.end());
        for (std::size_t i = 1; i < sequences.size(); ++i) {
            if (sequences[i] == sequences[i - 1])
                return "packet " + std::to_string(sequences[i]) + " handed out twice in window " +
                       std::to_string(window);
            for (std::int64_t missing = sequences[i - 1] + 1; missing < sequences[i]; ++missing)
                if (others.count(missing) == 0)
                    return "packet " + std::to_string(missing) + " skipped in window " + std::to_string(window);
        }
    }

    // Each thread sees its own packets of one window in ascending order.
    std::vector<const Handout*> byThread;
    for (const Handout& h : all)
        byThread.push_back(&h);
    std::sort(byThread.begin(), byThread.end(), [](const Handout* a, const Handout* b) {
        return a->thread != b->thread ? a->thread < b->thread : a->order < b->order;
    });
    for (std::size_t i = 1; i < byThread.size(); ++i) {
        const Handout& h = *byThread[i - 1];
        const Handout& g = *byThread[i];
        if (g.thread == h.thread && h.inner && g.inner && h.window == g.window && g.sequence <= h.sequence)
            return "thread " + std::to_string(h.thread) + " got " + std::to_string(g.sequence) + " after " +
                   std::to_string(h.sequence);
    }
    return "";
}

class StreamBaseStress : public ::testing::TestWithParam<bool> {};

TEST_P(StreamBaseStress, ConcurrentCallersKeepOrderAndEveryCallReturns)
{
    const bool background = GetParam();
    const unsigned steps = kStepsPerThread * Scale();
    const std::uint32_t seed = 20261222u + (background ? 1u : 0u);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", steps " + std::to_string(steps));

    auto parent = FakeParentStream::Make();
    parent->AddPackets(kPackets, 0, kStep);
    parent->SetDuration(kPackets * kStep);
    auto stream = TestStream::Make(parent, background);
    const auto destroyed = stream->DestroyedFlag();

    Resets resets;
    std::vector<std::future<std::vector<Handout>>> workers;
    for (unsigned t = 0; t < kThreads; ++t)
        workers.push_back(std::async(std::launch::async, [stream, &resets, t, seed, steps] {
            return Worker(*stream, resets, t, seed * 31u + t, steps);
        }));

    // Generous: the slowest run (ThreadSanitizer, scale 8) takes a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 + 10 * Scale());
    std::vector<Handout> all;
    for (auto& worker : workers) {
        if (worker.wait_until(deadline) != std::future_status::ready) {
            std::fprintf(stderr, "stress worker hangs (seed %u): giving up\n", seed);
            std::fflush(stderr);
            std::abort();
        }
        const auto handouts = worker.get();
        all.insert(all.end(), handouts.begin(), handouts.end());
    }
    workers.clear();  // their callables hold references to the stream
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(CheckHandouts(all), "");

    EXPECT_EQ(stream->GetRefCount(), 1u);
    stream.reset();
    EXPECT_TRUE(destroyed->load());
    EXPECT_EQ(parent->LivePackets(), 0);
    EXPECT_EQ(parent->GetRefCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamBaseStress, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Background" : "Synchronous";
                         });

}  // namespace
}  // namespace Ombrix::Testing
