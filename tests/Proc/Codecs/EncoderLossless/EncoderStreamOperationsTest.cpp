// The operations the encoder passes to its parent unchanged or answers from its own format, and
// what the encoder never asks its parent.

#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host/Property.h"
#include "tests/Proc/Codecs/EncoderLossless/EncoderTestSupport.h"

namespace Ombrix::Testing {
namespace {

using Testing::FakeParentStream;

TEST(EncoderStreamOperations, SeekReachesTheParentOnceWithTheClampedTargetAndTheContext)
{
    struct Case {
        std::int64_t duration;
        std::int64_t requested;
        std::int64_t reached;
    };
    // With a duration of 1000, a request for 5000 is cut to 1000 and 300 passes. With NO_TIME
    // there is no upper limit, so 5000 passes, and -40 shows that a negative target is not raised
    // to zero.
    for (const Case& c : {Case{1000, 5000, 1000}, Case{1000, 300, 300}, Case{Proc::NO_TIME, 5000, 5000},
                          Case{Proc::NO_TIME, -40, -40}}) {
        auto parent = FakeParentStream::Make();
        parent->SetDuration(c.duration);
        parent->AddPackets(3, 0, 10);
        const auto encoder = MakeEncoder(parent);
        // Only the identity of the context matters: the parent must receive this very object.
        const boost::intrusive_ptr<IRefCountable> context = FakeParentStream::Make();

        encoder->Seek(c.requested, context);
        EXPECT_EQ(parent->calls.seek.load(), 1u) << c.requested;
        EXPECT_EQ(parent->LastSeekPosition(), c.reached) << c.requested;
        EXPECT_EQ(parent->LastSeekContext().get(), context.get()) << c.requested;
    }
}

TEST(EncoderStreamOperations, ControlAndRawAttributeComeBackUnchanged)
{
    auto parent = FakeParentStream::Make();
    const auto encoder = MakeEncoder(parent);

    // The expected answer depends on the argument, so it shows both that -7 arrived and that the
    // parent's result came back unaltered.
    EXPECT_EQ(encoder->Control(Proc::CONTROL_QUEUE_DEPTH, -7), FakeParentStream::kControlBase - 7);
    EXPECT_EQ(parent->calls.control.load(), 1u);
    EXPECT_EQ(parent->LastControlCommand(), Proc::CONTROL_QUEUE_DEPTH);
    EXPECT_EQ(parent->LastControlArgument(), -7);

    EXPECT_EQ(encoder->GetRawAttribute("time_base"), parent->GetRawAttribute("time_base"));
    EXPECT_EQ(parent->LastRawAttributeKey(), "time_base");
    // One call came through the encoder and the other from the test's own direct question to the
    // parent.
    EXPECT_EQ(parent->calls.getRawAttribute.load(), 2u);
}

TEST(EncoderStreamOperations, FormatCodecIsTheSameObjectEveryTimeAndPropertiesAreEmpty)
{
    auto parent = FakeParentStream::Make();
    const auto encoder = MakeEncoder(parent);
    const auto format = encoder->GetFormatCodec();
    EXPECT_EQ(encoder->GetFormatCodec().get(), format.get());
    EXPECT_EQ(encoder->GetFormatCodecBase().get(), format.get());
    EXPECT_EQ(encoder->GetFormatAttribute("sample_rate"), format->GetFormatAttribute("sample_rate"));
    EXPECT_EQ(encoder->GetFormatAttribute("sample_rate"), "48000");
    // The attribute was answered from the encoder's own format codec, so the parent was never
    // asked.
    EXPECT_EQ(parent->calls.getFormatAttribute.load(), 0u);

    const Core::Property properties = encoder->GetProperties();
    EXPECT_EQ(properties.GetName(), "");
    EXPECT_TRUE(properties.GetValues().empty());
    EXPECT_TRUE(properties.GetChildren().empty());
    EXPECT_EQ(parent->calls.getProperties.load(), 0u);
}

// The packets start at 100 and lie 10 apart, so the position reads 100 before anything is taken,
// 110 after the first packet and 120 once both are consumed.
TEST(EncoderStreamOperations, PositionComesFromThePacketsNeverFromTheParent)
{
    auto parent = FakeParentStream::Make();
    parent->AddPackets(2, 100, 10);
    const auto encoder = MakeEncoder(parent);

    EXPECT_EQ(encoder->GetPosition(), 100);
    // GetData takes a packet just as GetPacket does, so the two can be mixed and the position
    // moves on either way.
    EXPECT_TRUE(encoder->GetData());
    EXPECT_EQ(encoder->GetPosition(), 110);
    EXPECT_TRUE(encoder->GetPacket());
    EXPECT_FALSE(encoder->GetPacket());
    EXPECT_EQ(encoder->GetPosition(), 120);
    // Availability does not depend on packets being left: the answer is still true after the end.
    EXPECT_TRUE(encoder->IsAvailable());

    EXPECT_EQ(parent->calls.getPosition.load(), 0u);
    EXPECT_EQ(parent->calls.getData.load(), 0u);
    EXPECT_EQ(parent->calls.isAvailable.load(), 0u);
    EXPECT_EQ(parent->calls.isInterrupted.load(), 0u);
    // Two packets and the end make three requests, so learning the first position did not cost an
    // extra fetch or lose a packet.
    EXPECT_EQ(parent->calls.getPacket.load(), 3u);
}

}  // namespace
}  // namespace Ombrix::Testing
