// Seeded random stress: many threads call GetPacket, GetPosition, Seek, Stop, Interrupt and
// AddRef/Release on one stream over a sequenced parent, also one whose fetches take a while and
// honour Boost's interruption. Every call must return; between two resets (Seek or Stop) the
// packets come out in order, none twice and none skipped; a GetPacket fails only because a Stop
// ran meanwhile; nothing leaks.
//
// Each case runs OMBRIX_STRESS_SECONDS (default 1) rounds of a second, each of at least kMinSteps
// steps per thread, each checked on its own.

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
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include "tests/common/TestStream.h"
#include "tests/common/FakeParentStream.h"

namespace Ombrix::Testing {
namespace {

constexpr unsigned kThreads = 8;
constexpr unsigned kMinSteps = 250;
constexpr unsigned kPackets = 300;
constexpr std::int64_t kStep = 10;

std::chrono::seconds Seconds()
{
    const char* text = std::getenv("OMBRIX_STRESS_SECONDS");
    const int seconds = text ? std::atoi(text) : 1;
    return std::chrono::seconds(seconds > 0 ? seconds : 1);
}

// Resets (Seek or Stop) begun and ended, and of them the Stops; several may run at once.
struct Resets {
    std::atomic<std::uint64_t> begun{0};
    std::atomic<std::uint64_t> ended{0};
    std::atomic<std::uint64_t> stopsBegun{0};
    std::atomic<std::uint64_t> stopsEnded{0};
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

// What one thread saw: its packets, and the first failure no Stop explains ("" if none).
struct Seen {
    std::vector<Handout> handouts;
    std::string breach;
};

// Calls call(); a std::runtime_error from it is allowed only when a Stop ran at some time during
// the call (it ended a wait for the reading thread), and is noted in seen otherwise.
template <class Call>
void UnlessStopped(const Resets& resets, Seen& seen, const char* what, Call call)
{
    const std::uint64_t stopsEndedBefore = resets.stopsEnded.load();
    try {
        call();
    } catch (const std::runtime_error& e) {
        if (resets.stopsBegun.load() == stopsEndedBefore && seen.breach.empty())
            seen.breach = std::string(what) + " failed with no Stop running: " + e.what();
    }
}

Seen Worker(TestStream& stream, Resets& resets, unsigned thread, std::uint32_t seed,
            std::chrono::steady_clock::time_point until)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<std::int64_t> target(-50, kPackets * kStep + 200);
    Seen seen;
    std::vector<Handout>& handouts = seen.handouts;
    for (unsigned step = 0; step < kMinSteps || std::chrono::steady_clock::now() < until; ++step) {
        const int op = pick(random);
        if (op < 50) {
            // Ended first: equal counts then mean no reset ran between the two reads.
            const std::uint64_t endedBefore = resets.ended.load();
            const std::uint64_t begunBefore = resets.begun.load();
            boost::intrusive_ptr<Proc::IDataPacket> packet;
            UnlessStopped(resets, seen, "GetPacket", [&] { packet = stream.GetPacket(); });
            const std::uint64_t begunAfter = resets.begun.load();
            if (packet)
                handouts.push_back(Handout{endedBefore == begunBefore && begunAfter == begunBefore, begunBefore,
                                           begunAfter, packet->GetTimeStamp() / kStep, thread, handouts.size()});
        } else if (op < 65) {
            UnlessStopped(resets, seen, "GetPosition", [&] { stream.GetPosition(); });
        } else if (op < 72) {
            ++resets.begun;
            stream.Seek(target(random), nullptr);
            ++resets.ended;
        } else if (op < 76) {
            ++resets.begun;
            ++resets.stopsBegun;
            stream.Stop();
            ++resets.stopsEnded;
            ++resets.ended;
        } else if (op < 80) {
            stream.Interrupt();
        } else {
            stream.AddRef();
            stream.GetRefCount();
            stream.Release();
        }
    }
    return seen;
}

// Checks the handouts of all threads; returns a description of the first breach, or "".
std::string CheckHandouts(const std::vector<Handout>& all)
{
    std::map<std::uint64_t, std::vector<const Handout*>> inner;  // by window
    std::vector<const Handout*> outer;                           // calls that overlapped a reset
    for (const Handout& h : all)
        (h.inner ? inner[h.window] : outer).push_back(&h);
    std::sort(outer.begin(), outer.end(), [](const Handout* a, const Handout* b) { return a->window < b->window; });

    // The windows in ascending order, with the outer calls that span the current one.
    std::multimap<std::uint64_t, std::int64_t> spanning;  // by the last window spanned: sequence
    std::multiset<std::int64_t> others;                   // their sequences
    std::size_t nextOuter = 0;
    for (auto& [window, calls] : inner) {
        // Packets that calls overlapping a reset took may sit anywhere in the window's run.
        for (; nextOuter < outer.size() && outer[nextOuter]->window <= window; ++nextOuter) {
            spanning.emplace(outer[nextOuter]->after, outer[nextOuter]->sequence);
            others.insert(outer[nextOuter]->sequence);
        }
        while (!spanning.empty() && spanning.begin()->first < window) {
            others.erase(others.find(spanning.begin()->second));
            spanning.erase(spanning.begin());
        }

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

struct Mode {
    const char* name;
    bool background;
    // The parent's pace: every fetch takes this long and ends early on a stop request (a source
    // waiting in a Boost interruption point), or zero: at once.
    std::chrono::microseconds interruptibleFetch;
};

class StreamBaseStress : public ::testing::TestWithParam<Mode> {};

// One second of the stress on a new stream and parent, and the check of what came out.
void RunRound(const Mode& mode, std::uint32_t seed)
{
    SCOPED_TRACE("seed " + std::to_string(seed));

    auto parent = FakeParentStream::Make();
    parent->AddPackets(kPackets, 0, kStep);
    parent->SetDuration(kPackets * kStep);
    parent->SetFetchDelay(mode.interruptibleFetch);
    parent->SetStopReleases(true);
    auto stream = TestStream::Make(parent, mode.background);
    const auto destroyed = stream->DestroyedFlag();

    Resets resets;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<std::future<Seen>> workers;
    for (unsigned t = 0; t < kThreads; ++t)
        workers.push_back(std::async(std::launch::async, [stream, &resets, t, seed, until] {
            return Worker(*stream, resets, t, seed * 31u + t, until);
        }));

    // Generous: a slow run (ThreadSanitizer) takes its minimum steps in a few seconds.
    const auto deadline = until + std::chrono::seconds(60);
    std::vector<Handout> all;
    for (auto& worker : workers) {
        if (worker.wait_until(deadline) != std::future_status::ready) {
            std::fprintf(stderr, "stress worker hangs (seed %u): giving up\n", seed);
            std::fflush(stderr);
            std::abort();
        }
        const Seen seen = worker.get();
        EXPECT_EQ(seen.breach, "");
        all.insert(all.end(), seen.handouts.begin(), seen.handouts.end());
    }
    workers.clear();  // their callables hold references to the stream
    EXPECT_FALSE(all.empty());
    EXPECT_EQ(CheckHandouts(all), "");

    if (mode.background && mode.interruptibleFetch.count() > 0) {
        EXPECT_GT(parent->calls.stoppedFetches, 0u) << "no Stop met a fetch: the case tests nothing of it";
    }
    EXPECT_EQ(stream->GetRefCount(), 1u);
    stream.reset();
    EXPECT_TRUE(destroyed->load());
    EXPECT_EQ(parent->LivePackets(), 0);
    EXPECT_EQ(parent->GetRefCount(), 1u);
}

// A round per second asked for: what a round's threads saw is checked before the next one starts.
TEST_P(StreamBaseStress, ConcurrentCallersKeepOrderAndEveryCallReturns)
{
    const Mode mode = GetParam();
    const std::uint32_t base = 20261222u + (mode.background ? 1u : 0u) + (mode.interruptibleFetch.count() ? 2u : 0u);
    for (long round = 0; round < Seconds().count() && !HasFailure(); ++round)
        RunRound(mode, base + 1000u * static_cast<std::uint32_t>(round));
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamBaseStress,
                         ::testing::Values(Mode{"Background", true, std::chrono::microseconds(0)},
                                           Mode{"BackgroundInterruptibleFetch", true, std::chrono::microseconds(200)},
                                           Mode{"Synchronous", false, std::chrono::microseconds(0)}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return info.param.name; });

}  // namespace
}  // namespace Ombrix::Testing
