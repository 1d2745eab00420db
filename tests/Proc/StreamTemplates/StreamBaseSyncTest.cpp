// The stream base in synchronous mode: construction, retrieval with the one-packet peek, the
// position, Seek, Stop, Interrupt and the chain-wide pass-through operations.

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <gtest/gtest.h>

#include "tests/common/TestStream.h"
#include "tests/common/FakeParentStream.h"
#include "host/Exception.h"
#include "Proc/Errors/Exceptions.h"

namespace Ombrix::Testing {
namespace {

// Checks a stream that fetches on the caller's own thread, by putting a TestStream on a scripted
// FakeParentStream. The tests prepare the parent, build the stream, call it and compare the
// results with two sets of counters: stream->hooks on the stream's side and parent->calls on the
// parent's. The state under test is a look-ahead slot for one packet and a position that reads
// kNone while unknown. GetPosition fills both with one fetch, GetPacket empties the slot and moves
// the position to the packet's end, Seek resets both, and Stop empties the slot only.
constexpr std::int64_t kNone = Proc::NO_TIME;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The protected destructor rules out stack objects and a plain delete from outside, so an instance
// must live on the heap and end through its reference count.
class SeekContext : public RefCounted<IRefCountable> {
protected:
    ~SeekContext() override = default;
};

// Members are destroyed in reverse order, so the stream drops its reference before the fixture
// drops the parent's. Building is a separate step because tests script the parent first; the
// table-driven tests make a fresh pair per case instead.
struct SyncStream : ::testing::Test {
    boost::intrusive_ptr<FakeParentStream> parent = FakeParentStream::Make();
    boost::intrusive_ptr<TestStream> stream;

    void Build() { stream = TestStream::Make(parent, false); }
};

TEST(StreamBaseConstruction, EmptyParentIsRefusedWithMessageAndCallStack)
{
    try {
        TestStream::Make(nullptr, false);
        FAIL() << "an empty parent was accepted";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        const std::string prefix = "parentStream is NULL.\n";
        ASSERT_EQ(what.compare(0, prefix.size(), prefix), 0) << what;
        // The rest is the constructing thread's call stack, which passes through the constructor.
        EXPECT_NE(what.find("StreamImpl", prefix.size()), std::string::npos) << what;
        // std::invalid_argument is unrelated to boost::exception, so only a cross-cast on the
        // thrown object's dynamic type can reach the attached throw location.
        const auto* place = dynamic_cast<const boost::exception*>(&e);
        ASSERT_NE(place, nullptr) << "not thrown through BOOST_THROW_EXCEPTION";
        // get_error_info returns a pointer to the stored value, or null if none was attached. The
        // values are themselves C strings, hence the double pointers and the null check before
        // they are dereferenced.
        const char* const* file = boost::get_error_info<boost::throw_file>(*place);
        const char* const* function = boost::get_error_info<boost::throw_function>(*place);
        const int* line = boost::get_error_info<boost::throw_line>(*place);
        ASSERT_TRUE(file && function && line);
        EXPECT_NE(std::string(*file).find("StreamBaseImpl.h"), std::string::npos);
        EXPECT_NE(std::string(*function).find("StreamImpl"), std::string::npos);
        EXPECT_GT(*line, 0);
    }
}

TEST_F(SyncStream, HoldsOneReferenceToTheParentForItsLife)
{
    ASSERT_EQ(parent->GetRefCount(), 1u);
    Build();
    EXPECT_EQ(parent->GetRefCount(), 2u);
    // Taken before the reset because it is read after the stream is gone.
    const auto destroyed = stream->DestroyedFlag();
    stream.reset();
    EXPECT_TRUE(destroyed->load());
    EXPECT_EQ(parent->GetRefCount(), 1u);
}

TEST_F(SyncStream, NewStreamIsNotInterruptedAvailableAndRunsNoThread)
{
    parent->AddPackets(1, 0, 10);
    Build();
    EXPECT_FALSE(stream->IsInterrupted());
    EXPECT_TRUE(stream->IsAvailable());
    stream->StopBackgroundReading();  // nothing to stop
    ASSERT_TRUE(stream->GetPacket());
    // Equal thread ids show that the fetch ran inside GetPacket on the calling thread.
    EXPECT_EQ(stream->LastReadThread(), std::this_thread::get_id());
}

TEST_F(SyncStream, FirstPositionPeeksOnceAndTheNextGetPacketHandsThatPacketOut)
{
    parent->AddPackets(3, 100, 10);
    Build();

    EXPECT_EQ(stream->GetPosition(), 100);
    EXPECT_EQ(stream->hooks.readPacket, 1u);
    // Kept for its address only: comparing it below proves that GetPacket hands out the peeked
    // object itself and not a second fetch.
    const Proc::IDataPacket* peeked = parent->LastPacket();
    EXPECT_EQ(stream->GetPosition(), 100);
    EXPECT_EQ(stream->hooks.readPacket, 1u) << "a known position must not peek again";

    const auto packet = stream->GetPacket();
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet.get(), peeked);
    EXPECT_EQ(stream->hooks.readPacket, 1u);
    EXPECT_EQ(stream->GetPosition(), 110);  // the end of the packet handed out
    EXPECT_EQ(stream->hooks.readPacket, 1u);

    EXPECT_EQ(stream->GetPacket()->GetTimeStamp(), 110);
    EXPECT_EQ(stream->GetPosition(), 120);
    // Both zeros show that positions are worked out from the packets fetched, without asking the
    // parent for its own.
    EXPECT_EQ(parent->calls.getPosition, 0u);
    EXPECT_EQ(parent->calls.getData, 0u);
}

TEST_F(SyncStream, PositionOfAStreamWithoutPacketsStaysUnknownAndAsksAgain)
{
    Build();
    EXPECT_EQ(stream->GetPosition(), kNone);
    EXPECT_EQ(stream->GetPosition(), kNone);
    // Two queries cost two fetches: an empty peek is not remembered, so packets that turn up later
    // can still be found.
    EXPECT_EQ(stream->hooks.readPacket, 2u);
}

TEST_F(SyncStream, PositionIsTheEndOfTheLastPacketAndAnEmptyResultKeepsIt)
{
    struct Case {
        std::int64_t timeStamp, duration, end;
    };
    // The end wraps like signed two's-complement addition.
    const Case cases[] = {
        {0, 10, 10}, {-40, 15, -25}, {kMax - 5, 10, kNone + 4}, {kMax, kMax, -2}, {kNone + 1, -2, kMax}};
    // With kNone as the lowest 64-bit value, kMax - 5 + 10 passes the top by 5 and lands on kNone
    // + 4; kMax + kMax gives -2; and kNone + 1 - 2 drops below the bottom to kMax.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeStamp);
        auto source = FakeParentStream::Make();
        source->AddPacket(c.timeStamp, c.duration);
        auto s = TestStream::Make(source, false);
        ASSERT_TRUE(s->GetPacket());
        EXPECT_EQ(s->GetPosition(), c.end);
        EXPECT_FALSE(s->GetPacket());
        EXPECT_EQ(s->GetPosition(), c.end);
        // One fetch brought the packet and one came back empty; neither position query added a
        // third.
        EXPECT_EQ(s->hooks.readPacket, 2u);
    }
}

TEST_F(SyncStream, SeekClampsToTheDurationAndDropsTheLookAhead)
{
    struct Case {
        std::int64_t duration, requested, target;
    };
    // The target is the smaller of request and duration, so 5000 against 1000 becomes 1000, while
    // -50 passes since there is no lower clamp. A duration of kNone means no limit and must be
    // singled out, or as the lowest value it would win every comparison. Other negative durations
    // do limit: -20 against -100 becomes -100.
    const Case cases[] = {
        {1000, 5000, 1000},  {1000, 1000, 1000}, {1000, 999, 999},    {1000, -50, -50},
        {kNone, 5000, 5000}, {kNone, -7, -7},    {kNone, kMax, kMax}, {-100, -20, -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.duration) + " / " + std::to_string(c.requested));
        auto source = FakeParentStream::Make();
        source->AddPackets(4, 0, 10);
        source->SetDuration(c.duration);
        auto s = TestStream::Make(source, false);
        ASSERT_EQ(s->GetPosition(), 0);  // holds the first packet as look-ahead
        ASSERT_EQ(source->LivePackets(), 1);

        boost::intrusive_ptr<IRefCountable> context(new SeekContext());
        s->Seek(c.requested, context);

        EXPECT_EQ(source->calls.seek, 1u);
        EXPECT_EQ(s->hooks.seek, 1u);
        EXPECT_EQ(source->LastSeekPosition(), c.target);
        EXPECT_EQ(source->LastSeekContext(), context);
        EXPECT_EQ(context->GetRefCount(), 2u) << "the caller's and the one the parent keeps";
        EXPECT_EQ(source->LivePackets(), 0) << "the look-ahead packet must be released";
        // The position is unknown again: the next query peeks at the parent's new place.
        const unsigned fetches = s->hooks.readPacket;
        s->GetPosition();
        EXPECT_EQ(s->hooks.readPacket, fetches + 1);
    }
}

TEST_F(SyncStream, SeekClearsInterruptedAndReadsFromTheNewPlace)
{
    parent->AddPackets(5, 0, 10);
    Build();
    ASSERT_TRUE(stream->GetPacket());
    stream->Interrupt();
    ASSERT_TRUE(stream->IsInterrupted());
    EXPECT_EQ(parent->calls.interrupt, 1u);

    stream->Seek(25, nullptr);
    EXPECT_FALSE(stream->IsInterrupted());
    // Packets start at 0, 10, 20, 30 and 40, so after a seek to 25 the first one delivered is 30.
    // Without the reset, the answer would be 10, the end of the packet already read.
    EXPECT_EQ(stream->GetPosition(), 30);
    EXPECT_EQ(stream->GetPacket()->GetTimeStamp(), 30);
}

TEST_F(SyncStream, StopDropsTheLookAheadReachesTheParentOnceAndKeepsPositionAndFlag)
{
    parent->AddPackets(3, 100, 10);
    Build();
    ASSERT_EQ(stream->GetPosition(), 100);
    stream->Interrupt();

    stream->Stop();
    EXPECT_EQ(parent->calls.stop, 1u);
    EXPECT_EQ(parent->LivePackets(), 0);
    EXPECT_TRUE(stream->IsInterrupted());
    // Still 100 although that packet was dropped: the position stays known, so no new peek happens
    // and the fetch count remains 1.
    EXPECT_EQ(stream->GetPosition(), 100);
    EXPECT_EQ(stream->hooks.readPacket, 1u);

    // The dropped packet is gone; reading goes on at the parent's place.
    const auto next = stream->GetPacket();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetTimeStamp(), 110);
    EXPECT_EQ(stream->hooks.readPacket, 2u);
}

TEST_F(SyncStream, InterruptReachesTheParentWhileAnotherThreadIsBlockedInGetPacket)
{
    parent->AddPackets(1, 0, 10);
    parent->SetBlocking(true);
    Build();
    // The lambda copies the pointer, so the reading thread owns a reference of its own.
    auto reading = std::async(std::launch::async, [s = stream] { return s->GetPacket(); });
    // Without this wait, Interrupt could run before the fetch began and the test would prove
    // nothing.
    ASSERT_TRUE(parent->WaitUntilBlocked());

    stream->Interrupt();
    EXPECT_TRUE(stream->IsInterrupted());
    EXPECT_EQ(parent->calls.interrupt, 1u);
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "Interrupt waited for the stream lock";
    EXPECT_FALSE(reading.get());  // the parent answered its interrupted fetch with nothing
    // Had Interrupt needed a lock held by the blocked reader, the fetch could have ended only by
    // the fake's own timeout, which this count would show.
    EXPECT_EQ(parent->calls.blockTimeouts, 0u);
}

TEST_F(SyncStream, AcceptVisitsThisStreamFirstThenTheParent)
{
    Build();
    Proc::Visitors::InfoCollector info;
    stream->Accept(info);
    EXPECT_EQ(info.names, (std::vector<std::string>{TestStream::kName, FakeParentStream::kName}));
    Proc::Visitors::FrameTypeCollector frameTypes;
    stream->Accept(frameTypes);
    EXPECT_EQ(frameTypes.frameTypes, (std::vector<int>{TestStream::kFrameType, FakeParentStream::kFrameType}));
    EXPECT_EQ(stream->hooks.accept, 2u);
    EXPECT_EQ(parent->calls.accept, 2u);
}

TEST_F(SyncStream, ControlDurationAndDataPassThrough)
{
    parent->AddPackets(1, 0, 10);
    parent->SetDuration(12345);
    Build();
    // The fake answers with its base plus the argument, so the sum shows that the argument arrived
    // and the reply came back unchanged.
    EXPECT_EQ(stream->Control(Proc::CONTROL_QUEUE_DEPTH, -9), FakeParentStream::kControlBase - 9);
    EXPECT_EQ(stream->hooks.control, 1u);
    EXPECT_EQ(parent->calls.control, 1u);
    EXPECT_EQ(parent->LastControlCommand(), Proc::CONTROL_QUEUE_DEPTH);
    EXPECT_EQ(parent->LastControlArgument(), -9);
    EXPECT_EQ(stream->GetDuration(), 12345);

    const auto item = stream->GetData();
    ASSERT_TRUE(item);
    EXPECT_EQ(dynamic_cast<const Proc::IDataPacket*>(item.get()), parent->LastPacket()) << "GetData must not copy";
    EXPECT_EQ(stream->GetPosition(), 10);
    // GetData takes the stream's own packet path, which is why the position moved to 0 + 10 and
    // the parent's GetData stayed unused.
    EXPECT_EQ(parent->calls.getData, 0u);
}

TEST_F(SyncStream, AFailedFetchLeavesNothingBehindAndTheNextCallAsksAgain)
{
    for (const bool duringPeek : {false, true}) {
        SCOPED_TRACE(duringPeek ? "peek" : "GetPacket");
        auto source = FakeParentStream::Make();
        source->AddPackets(2, 50, 10);
        source->ThrowOnFetch(1);
        auto s = TestStream::Make(source, false);

        try {
            if (duringPeek)
                s->GetPosition();
            else
                s->GetPacket();
            // ADD_FAILURE, unlike FAIL, does not return, so the remaining checks and the other
            // case still run.
            ADD_FAILURE() << "the fetch failure was swallowed";
        } catch (const Proc::EncoderException& e) {
            const std::string* description = boost::get_error_info<ErrorDescription>(e);
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(*description, FakeParentStream::kFetchFailure);
        }
        EXPECT_EQ(source->LivePackets(), 0);
        // The lock was released, the slot is empty and the position unknown: the hook is asked again.
        EXPECT_EQ(s->GetPosition(), 50);
        // The failed fetch counts as one and the peek as the second. The packet at 50 is still
        // first, so the failure consumed nothing, and the GetPacket below is served from the slot.
        EXPECT_EQ(s->hooks.readPacket, 2u);
        EXPECT_EQ(s->GetPacket()->GetTimeStamp(), 50);
    }
}

TEST_F(SyncStream, DestroyingAStreamReleasesItsLookAheadPacket)
{
    parent->AddPackets(2, 0, 10);
    Build();
    // This query puts a packet in the slot; otherwise there would be nothing for the destructor to
    // release.
    ASSERT_EQ(stream->GetPosition(), 0);
    ASSERT_EQ(parent->LivePackets(), 1);
    stream.reset();
    EXPECT_EQ(parent->LivePackets(), 0);
    EXPECT_EQ(parent->GetRefCount(), 1u);
}

}  // namespace
}  // namespace Ombrix::Testing
