// --read-ahead's source: a reading thread only where the parent's reads are worth one, the same
// packets either way, and a thread that Seek, Interrupt and Stop reach through it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/FakeParentStream.h"
#include "tools/lossless-remux/reading/ReadAheadSource.h"

namespace Ombrix::Testing {
namespace {

using namespace std::chrono_literals;
using Tools::ReadAheadSource;

// A scripted parent that counts the fetches made on another thread than the test's.
class ThreadNotingParent : public FakeParentStream {
public:
    static boost::intrusive_ptr<ThreadNotingParent> Make(unsigned packets)
    {
        boost::intrusive_ptr<ThreadNotingParent> parent(new ThreadNotingParent);
        parent->AddPackets(packets, 0, 10);
        return parent;
    }

    boost::intrusive_ptr<Proc::IDataPacket> GetPacket() override
    {
        if (std::this_thread::get_id() != testThread)
            ++foreignFetches;
        ownNanoseconds += ownReadCost.count();
        return FakeParentStream::GetPacket();
    }

    // The fake answers every command; the read clock only when the test gives the parent one.
    std::int64_t Control(std::uint32_t command, std::int64_t argument) override
    {
        if (command == Tools::CONTROL_READ_NANOSECONDS) {
            clockWanted = argument != 0;
            return hasOwnClock ? ownNanoseconds.load() : Proc::CONTROL_UNKNOWN;
        }
        return FakeParentStream::Control(command, argument);
    }

    // A file's source stream: each read charged ownReadCost, whatever it takes on the clock.
    void SetOwnReadCost(std::chrono::nanoseconds cost)
    {
        hasOwnClock = true;
        ownReadCost = cost;
    }

    const std::thread::id testThread = std::this_thread::get_id();
    std::atomic<unsigned> foreignFetches{0};
    std::atomic<bool> clockWanted{false};  // the last clock request asked for further timing

private:
    bool hasOwnClock = false;
    std::chrono::nanoseconds ownReadCost{0};
    std::atomic<std::int64_t> ownNanoseconds{0};
};

std::vector<std::int64_t> DrainTimeStamps(Proc::IStreamRaw& stream)
{
    std::vector<std::int64_t> stamps;
    while (const boost::intrusive_ptr<Proc::IDataPacket> packet = stream.GetPacket())
        stamps.push_back(packet->GetTimeStamp());
    return stamps;
}

std::vector<std::int64_t> Stamps(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> stamps;
    for (std::int64_t stamp = first; stamp <= last; stamp += 10)
        stamps.push_back(stamp);
    return stamps;
}

// The "reading_thread" value of the stream's own statistics entry.
bool ReportsReadingThread(Proc::IStreamRaw& stream)
{
    const Core::Property statistics = stream.GetStatistic();
    const Core::Property& entry = statistics.GetChildren().back();
    EXPECT_EQ(entry.GetName(), "ReadAheadSource");
    for (const auto& [key, value] : entry.GetValues())
        if (key == "reading_thread")
            return std::get<bool>(value);
    ADD_FAILURE() << "no reading_thread value";
    return false;
}

// Sleeps never end early, so a 100 us read always passes a 50 us threshold; a free read stays
// far below 10 ms even on a loaded machine (and the slowest eighth of a window does not count).
struct DecisionCase {
    const char* name;
    std::chrono::microseconds fetchDelay;
    std::chrono::nanoseconds threshold;
    bool thread;
    // Set: the parent's own clock charges each read this (-1: it has none).
    std::chrono::nanoseconds ownReadCost = std::chrono::nanoseconds(-1);
};

void PrintTo(const DecisionCase& decision, std::ostream* out)
{
    *out << decision.name;
}

class ReadAheadDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(ReadAheadDecisionTest, AThreadOnlyWhereReadsCostMoreThanTheThreshold)
{
    const DecisionCase& decision = GetParam();
    const auto parent = ThreadNotingParent::Make(40);
    parent->SetFetchDelay(decision.fetchDelay);
    if (decision.ownReadCost.count() >= 0)
        parent->SetOwnReadCost(decision.ownReadCost);
    const boost::intrusive_ptr<Proc::IStreamRaw> stream = ReadAheadSource::Make(parent, {8, 2, decision.threshold});
    // The first window is timed on the caller's thread: that is the measurement.
    EXPECT_EQ(stream->GetPosition(), 0);
    EXPECT_EQ(DrainTimeStamps(*stream), Stamps(0, 390));
    EXPECT_EQ(ReportsReadingThread(*stream), decision.thread);
    EXPECT_FALSE(parent->clockWanted.load()) << "decided: the parent's clock may stop";
    if (decision.thread)
        EXPECT_GT(parent->foreignFetches.load(), 0u);
    else
        EXPECT_EQ(parent->foreignFetches.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ReadCost, ReadAheadDecisionTest,
                         ::testing::Values(DecisionCase{"FreeReads", 0us, 10ms, false},
                                           DecisionCase{"SlowReads", 100us, 50us, true},
                                           DecisionCase{"AnyReadsAtThresholdZero", 0us, 0ns, true},
                                           // A sparse stream: its reads wait while the demuxer
                                           // reads the other streams' packets, its own are cheap.
                                           DecisionCase{"SlowReadsCheapOwnPackets", 100us, 50us, false, 1us},
                                           // Its own clock, not the steady one, decides.
                                           DecisionCase{"FastReadsCostlyOwnPackets", 0us, 50us, true, 100us}),
                         [](const auto& info) { return std::string(info.param.name); });

// A parent whose reads are free but for the first `slow` of every window, which take a
// millisecond: what reads preempted on a loaded machine look like.
class PreemptedParent : public FakeParentStream {
public:
    static boost::intrusive_ptr<PreemptedParent> Make(unsigned packets, unsigned slow)
    {
        boost::intrusive_ptr<PreemptedParent> parent(new PreemptedParent);
        parent->AddPackets(packets, 0, 10);
        parent->slow = slow;
        return parent;
    }

    boost::intrusive_ptr<Proc::IDataPacket> GetPacket() override
    {
        if (fetches++ % ReadAheadSource::Probe::MAX_READS < slow)
            std::this_thread::sleep_for(1ms);
        return FakeParentStream::GetPacket();
    }

    // No clock of its own: the probe times these reads on the steady clock, sleeps included.
    std::int64_t Control(std::uint32_t command, std::int64_t argument) override
    {
        return command == Tools::CONTROL_READ_NANOSECONDS ? Proc::CONTROL_UNKNOWN
                                                          : FakeParentStream::Control(command, argument);
    }

    unsigned slow = 0;
    std::atomic<unsigned> fetches{0};  // the reading thread's too, once it runs
};

// The shipped probe: reads of 20 us are worth a thread, free ones are not, and a few slow reads
// in each window (fewer than an eighth of it) do not count.
TEST(ReadAheadSourceTest, TheDefaultProbeWeighsReadsAgainstTenMicroseconds)
{
    EXPECT_EQ(ReadAheadSource::Probe{}.threshold, std::chrono::microseconds(10));
    struct Case {
        const char* name;
        std::chrono::microseconds delay;
        unsigned slow;  // reads of a millisecond in each window
        bool thread;
    };
    const unsigned packets = ReadAheadSource::Probe::MAX_READS * 9;
    for (const Case& c : {Case{"free", 0us, 0, false}, Case{"20 us each", 20us, 0, true},
                          Case{"free but 4 of 64 preempted", 0us, 4, false}}) {
        SCOPED_TRACE(c.name);
        const auto parent = PreemptedParent::Make(packets, c.slow);
        parent->SetFetchDelay(c.delay);
        const boost::intrusive_ptr<Proc::IStreamRaw> stream = ReadAheadSource::Make(parent);
        EXPECT_EQ(DrainTimeStamps(*stream).size(), packets);
        EXPECT_EQ(ReportsReadingThread(*stream), c.thread);
    }
}

TEST(ReadAheadSourceTest, ASeekAfterTheSwitchGoesThroughTheThread)
{
    const auto parent = ThreadNotingParent::Make(20);
    const boost::intrusive_ptr<Proc::IStreamRaw> stream = ReadAheadSource::Make(parent, {8, 0, 0ns});
    for (std::int64_t expected = 0; expected < 50; expected += 10)
        EXPECT_EQ(stream->GetPacket()->GetTimeStamp(), expected);
    stream->Seek(100, nullptr);
    EXPECT_EQ(parent->LastSeekPosition(), 100);
    EXPECT_EQ(stream->GetPosition(), 100);
    EXPECT_EQ(DrainTimeStamps(*stream), Stamps(100, 190));
    // Stop ends the thread before the parent hears it; reading goes on afterwards.
    stream->Seek(150, nullptr);
    stream->Stop();
    EXPECT_GE(parent->calls.stop.load(), 1u);
    EXPECT_EQ(DrainTimeStamps(*stream), Stamps(150, 190));
    EXPECT_TRUE(ReportsReadingThread(*stream));
    EXPECT_GT(parent->foreignFetches.load(), 0u);
}

TEST(ReadAheadSourceTest, InterruptWakesAReadWaitingForAStuckThread)
{
    const auto parent = ThreadNotingParent::Make(20);
    // Deaf to Interrupt, like a read stuck in I/O: only the thread's own stream can answer the end.
    parent->SetBlocking(true, false);
    const boost::intrusive_ptr<Proc::IStreamRaw> stream = ReadAheadSource::Make(parent, {8, 0, 0ns});
    std::future<bool> read = std::async(std::launch::async, [&] { return stream->GetPacket() == nullptr; });
    ASSERT_TRUE(parent->WaitUntilBlocked());
    stream->Interrupt();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(read.get());
    EXPECT_TRUE(stream->IsInterrupted());
    parent->SetBlocking(false);
}

}  // namespace
}  // namespace Ombrix::Testing
