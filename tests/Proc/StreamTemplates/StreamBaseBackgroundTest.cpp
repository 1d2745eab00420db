// The stream base in background mode: the reading thread, the hand-off through the one-packet
// slot, a failure on the reading thread, and the calls that must never block for ever.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <gtest/gtest.h>

#include "tests/common/TestStream.h"
#include "tests/common/FakeParentStream.h"
#include "tests/common/LogCapture.h"
#include "host/Exception.h"
#include "Proc/Errors/Exceptions.h"

namespace Ombrix::Testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 5s;  // far beyond what any step here takes; only a regression waits it out

// A call that has not returned after kPatience hangs: fail the whole run rather than block in the
// future's destructor.
template <class T>
T Finish(std::future<T>& call, const char* what)
{
    if (call.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return";
        std::fprintf(stderr, "%s did not return: giving up\n", what);
        std::fflush(stderr);
        std::abort();
    }
    return call.get();
}

bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::size_t ErrorRecords(const LogCapture& log)
{
    std::size_t n = 0;
    for (const auto& record : log.Records())
        n += record.severity == google::GLOG_ERROR;
    return n;
}

struct BackgroundStream : ::testing::Test {
    boost::intrusive_ptr<FakeParentStream> parent = FakeParentStream::Make();
    boost::intrusive_ptr<TestStream> stream;

    void Build() { stream = TestStream::Make(parent, true); }

    void TearDown() override
    {
        parent->SetBlocking(false);  // lets a reading thread stuck in the parent finish its fetch
        stream.reset();
        EXPECT_EQ(parent->LivePackets(), 0);
        EXPECT_EQ(parent->GetRefCount(), 1u);
        EXPECT_EQ(parent->calls.blockTimeouts, 0u);
    }
};

TEST_F(BackgroundStream, HandsOutThePacketsInOrderThenTheEndForEver)
{
    parent->AddPackets(3, 0, 10);
    Build();
    for (std::int64_t t : {0, 10, 20}) {
        const auto packet = stream->GetPacket();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->GetTimeStamp(), t);
    }
    EXPECT_NE(stream->LastReadThread(), std::this_thread::get_id()) << "fetched on the caller's thread";
    EXPECT_FALSE(stream->GetPacket());
    EXPECT_TRUE(stream->IsInterrupted());
    // The flag is set just before the thread passes Interrupt on to the parent.
    EXPECT_TRUE(Eventually([&] { return parent->calls.interrupt == 1u; }));
    EXPECT_EQ(stream->GetPosition(), 30);

    // The finished thread is not restarted, also not after a Stop: interrupted is still set.
    const unsigned fetches = parent->calls.getPacket;
    EXPECT_FALSE(stream->GetPacket());
    stream->Stop();
    EXPECT_FALSE(stream->GetPacket());
    EXPECT_FALSE(stream->GetPacket());
    EXPECT_EQ(parent->calls.getPacket, fetches);
    EXPECT_EQ(parent->calls.stop, 1u);
}

// Each side of the hand-off spins a while for the other, then sleeps and is woken only if it
// sleeps: at every pace, faster or slower than a spin lasts on either side, each packet comes out
// once and in order, and the end follows. A lost wake-up shows as a call that never returns.
TEST(BackgroundStreamPace, EveryPacketComesOutInOrderWhicheverSideWaits)
{
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        microseconds producer;  // the parent's delay per fetch, on the reading thread
        microseconds consumer;  // the caller's pause after each packet
    };
    const Case cases[] = {
        {"both at full speed", microseconds(0), microseconds(0)},
        {"consumer waits within a spin", microseconds(20), microseconds(0)},
        {"reading thread waits within a spin", microseconds(0), microseconds(20)},
        {"consumer sleeps", microseconds(2000), microseconds(0)},
        {"reading thread sleeps", microseconds(0), microseconds(2000)},
        {"both slow", microseconds(1000), microseconds(1000)},
    };
    constexpr unsigned kPackets = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = FakeParentStream::Make();
        parent->AddPackets(kPackets, 0, 10);
        parent->SetFetchDelay(c.producer);
        auto stream = TestStream::Make(parent, true);
        auto consumer = std::async(std::launch::async, [&] {
            std::vector<std::int64_t> stamps;
            while (const auto packet = stream->GetPacket()) {
                stamps.push_back(packet->GetTimeStamp());
                std::this_thread::sleep_for(c.consumer);
            }
            return stamps;
        });
        const std::vector<std::int64_t> stamps = Finish(consumer, "the consumer");
        ASSERT_EQ(stamps.size(), kPackets);
        for (unsigned i = 0; i < kPackets; ++i)
            EXPECT_EQ(stamps[i], 10 * static_cast<std::int64_t>(i));
        EXPECT_TRUE(stream->IsInterrupted());
        stream.reset();
        EXPECT_EQ(parent->LivePackets(), 0);
    }
}

TEST_F(BackgroundStream, AFetchFailureIsLoggedOnceAndRethrownToEveryLaterCaller)
{
    LogCapture log;
    parent->AddPackets(3, 0, 10);
    parent->ThrowOnFetch(2);
    Build();

    const auto first = stream->GetPacket();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTimeStamp(), 0);

    const auto expectTheParentsFailure = [&](const char* step, const std::function<void()>& call) {
        SCOPED_TRACE(step);
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const Proc::EncoderException& e) {
            const std::string* description = boost::get_error_info<ErrorDescription>(e);
            const std::string* stack = boost::get_error_info<ErrorCallStack>(e);
            const char* const* function = boost::get_error_info<boost::throw_function>(e);
            ASSERT_TRUE(description && stack && function);
            EXPECT_EQ(*description, FakeParentStream::kFetchFailure);
            // The stack is the reading thread's, taken where the parent threw.
            EXPECT_NE(stack->find("BackgroundReadingLoop"), std::string::npos) << *stack;
            EXPECT_NE(std::string(*function).find("GetPacket"), std::string::npos);
        }
    };
    expectTheParentsFailure("after the failure", [&] { stream->GetPacket(); });
    expectTheParentsFailure("again", [&] { stream->GetPacket(); });
    stream->Stop();
    expectTheParentsFailure("after Stop", [&] { stream->GetPacket(); });
    stream->Seek(0, nullptr);
    EXPECT_FALSE(stream->IsInterrupted());
    expectTheParentsFailure("after Seek", [&] { stream->GetPacket(); });
    expectTheParentsFailure("peek after Seek", [&] { stream->GetPosition(); });

    EXPECT_EQ(parent->calls.getPacket, 2u) << "a failed stream must not read on";
    const auto records = log.Records();
    ASSERT_EQ(ErrorRecords(log), 1u);
    const auto& record = records.front();
    const std::string prefix = "Background reading thread: ";
    EXPECT_EQ(record.message.compare(0, prefix.size(), prefix), 0) << record.message;
    EXPECT_NE(record.message.find(FakeParentStream::kFetchFailure), std::string::npos) << record.message;
    EXPECT_EQ(record.file, "StreamBaseImpl.h");
}

TEST_F(BackgroundStream, SeekWhileTheThreadWaitsForTheSlotReleasesBothPacketsQuietly)
{
    LogCapture log;
    parent->AddPackets(6, 0, 10);
    Build();
    ASSERT_EQ(stream->GetPacket()->GetTimeStamp(), 0);
    // One packet in the slot, the next one held by the thread while it waits for the slot.
    ASSERT_TRUE(Eventually([&] { return parent->calls.getPacket == 3u; }));
    ASSERT_TRUE(Eventually([&] { return parent->LivePackets() == 2; }));

    stream->Seek(30, nullptr);
    EXPECT_EQ(parent->LivePackets(), 0);
    EXPECT_EQ(parent->LastSeekPosition(), 30);

    const auto next = stream->GetPacket();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetTimeStamp(), 30);
    EXPECT_EQ(stream->GetPacket()->GetTimeStamp(), 40);
    EXPECT_TRUE(log.Records().empty());
}

TEST(BackgroundStreamDestruction, JoinsTheReadingThreadBeforeTheConcreteStreamsMembersGo)
{
    // The thread inside the parent's fetch, and the thread waiting for the slot.
    for (const auto delay : {std::chrono::microseconds(20000), std::chrono::microseconds(0)}) {
        SCOPED_TRACE(delay.count());
        auto parent = FakeParentStream::Make();
        parent->AddPackets(50, 0, 10);
        parent->SetFetchDelay(delay);
        auto stream = TestStream::Make(parent, true);
        ASSERT_TRUE(stream->GetPacket());
        const auto destroyed = stream->DestroyedFlag();
        const auto lateFetches = stream->FetchesAfterDestruction();

        stream.reset();
        EXPECT_TRUE(destroyed->load());
        const unsigned fetches = parent->calls.getPacket;
        std::this_thread::sleep_for(30ms);  // a thread left running would fetch on
        EXPECT_EQ(parent->calls.getPacket, fetches);
        EXPECT_EQ(lateFetches->load(), 0u);
        EXPECT_EQ(parent->LivePackets(), 0);
        EXPECT_EQ(parent->GetRefCount(), 1u);
    }
}

// A GetPacket waiting for a reading thread that is stuck in the parent keeps waiting through a
// Stop or Seek issued on another thread: they take the stream's lock first, so they wait for it,
// and it answers the packet the parent finally gives, never an empty one that its caller would take
// for the end of the stream. The stream then goes on as the operation says.
TEST_F(BackgroundStream, AStopOrSeekMeanwhileLeavesAWaitingGetPacketItsPacket)
{
    struct Case {
        const char* name;
        std::function<void(TestStream&)> operation;
    };
    const Case cases[] = {
        {"Stop", [](TestStream& s) { s.Stop(); }},
        {"Seek", [](TestStream& s) { s.Seek(0, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = FakeParentStream::Make();
        source->AddPackets(10, 0, 10);
        source->SetBlocking(true, /*interruptReleases=*/false);
        auto s = TestStream::Make(source, true);

        auto consumer = std::async(std::launch::async, [s] { return s->GetPacket(); });
        ASSERT_TRUE(source->WaitUntilBlocked());  // the consumer holds the lock and waits
        auto operation = std::async(std::launch::async, [s, &c] { c.operation(*s); });
        // While the parent blocks, neither returns.
        EXPECT_EQ(consumer.wait_for(100ms), std::future_status::timeout) << "the waiting GetPacket returned";
        EXPECT_EQ(operation.wait_for(0ms), std::future_status::timeout);

        source->SetBlocking(false);
        const auto packet = Finish(consumer, "the waiting GetPacket");
        ASSERT_TRUE(packet) << "an empty packet before the end of the stream";
        EXPECT_EQ(packet->GetTimeStamp(), 0);
        Finish(operation, c.name);
        EXPECT_FALSE(s->IsInterrupted());

        const auto next = s->GetPacket();
        ASSERT_TRUE(next);
        if (std::string(c.name) == "Stop") {
            EXPECT_EQ(source->calls.stop, 1u);
            EXPECT_GT(next->GetTimeStamp(), 0) << "Stop drops the look-ahead; the stream reads on";
        } else {
            EXPECT_EQ(source->calls.seek, 1u);
            EXPECT_EQ(next->GetTimeStamp(), 0);
        }
        s.reset();
        EXPECT_EQ(source->LivePackets(), 2) << "only the two packets held here";
        EXPECT_EQ(source->calls.blockTimeouts, 0u);
    }
}

// Interrupt alone ends the wait early: the caller answers the end, and the packet the thread
// fetched meanwhile is handed out afterwards, then the end.
TEST_F(BackgroundStream, AWaitingGetPacketIsReleasedByInterrupt)
{
    parent->AddPackets(3, 0, 10);
    parent->SetBlocking(true, /*interruptReleases=*/false);
    Build();

    auto consumer = std::async(std::launch::async, [s = stream] { return s->GetPacket(); });
    ASSERT_TRUE(parent->WaitUntilBlocked());
    auto interrupter = std::async(std::launch::async, [s = stream] { s->Interrupt(); });
    EXPECT_FALSE(Finish(consumer, "the waiting GetPacket"));
    Finish(interrupter, "Interrupt");
    EXPECT_TRUE(stream->IsInterrupted());
    EXPECT_EQ(parent->calls.interrupt, 1u);

    parent->SetBlocking(false);
    ASSERT_TRUE(Eventually([&] { return stream->GetPosition() == 0; }));
    EXPECT_EQ(stream->GetPacket()->GetTimeStamp(), 0);
    EXPECT_FALSE(stream->GetPacket());
}

// Interrupt ended a GetPacket before the first packet while the thread still fetches: the peek
// neither fetches beside that thread nor touches the slot it fills; once the packet is handed over,
// the peek answers its time stamp and leaves it for GetPacket.
TEST_F(BackgroundStream, PeekWhileTheThreadFetchesNeverFetchesBesideIt)
{
    parent->AddPackets(2, 70, 10);
    parent->SetBlocking(true, /*interruptReleases=*/false);
    Build();
    auto consumer = std::async(std::launch::async, [s = stream] { return s->GetPacket(); });
    ASSERT_TRUE(parent->WaitUntilBlocked());
    stream->Interrupt();
    EXPECT_FALSE(Finish(consumer, "the interrupted GetPacket"));

    auto peek = std::async(std::launch::async, [s = stream] { return s->GetPosition(); });
    parent->SetBlocking(false);
    const std::int64_t early = Finish(peek, "the peek");
    EXPECT_TRUE(early == Proc::NO_TIME || early == 70) << early;
    // Once the thread has handed its packet over, the peek finds it in the slot.
    ASSERT_TRUE(Eventually([&] { return stream->GetPosition() == 70; }));
    EXPECT_EQ(stream->hooks.readPacket, 1u) << "the peek fetched beside the reading thread";

    const auto packet = stream->GetPacket();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->GetTimeStamp(), 70);
    EXPECT_EQ(stream->GetPosition(), 80);
}

TEST_F(BackgroundStream, PeekBeforeTheThreadStartsIsHandedOutFirst)
{
    parent->AddPackets(3, 0, 10);
    Build();
    EXPECT_EQ(stream->GetPosition(), 0);
    EXPECT_EQ(stream->LastReadThread(), std::this_thread::get_id());
    for (std::int64_t t : {0, 10, 20})
        EXPECT_EQ(stream->GetPacket()->GetTimeStamp(), t);
    EXPECT_FALSE(stream->GetPacket());
}

// A failure outside the fetch (here the parent's Interrupt at the end of the stream) ends the
// thread like a fetch failure instead of terminating the process.
TEST_F(BackgroundStream, AFailureOutsideTheFetchIsStoredNotFatal)
{
    LogCapture log;
    parent->ThrowOnInterrupt(true);
    Build();
    // Calls before the failure is stored may see the end; from then on every call rethrows it.
    const auto fails = [&] {
        try {
            stream->GetPacket();
            return false;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "FakeParent interrupt failed");
            return true;
        }
    };
    ASSERT_TRUE(Eventually(fails));
    EXPECT_TRUE(fails());
    EXPECT_EQ(ErrorRecords(log), 1u);
    EXPECT_TRUE(stream->IsInterrupted());
}

}  // namespace
}  // namespace Ombrix::Testing
