// The host's packet.

#include <cstdint>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include <gtest/gtest.h>

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/DataPacket.h"

namespace Ombrix::Proc {
namespace {

// PacketEnd adds the two values and wraps like 64-bit two's complement arithmetic, so extreme
// input gives a defined result.
TEST(PacketEnd, IsTheTimeStampPlusTheDurationWrappingInsteadOfOverflowing)
{
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t timeStamp, duration, end;
    };
    // MAX + 1 wraps to the lowest 64-bit value, which is NO_TIME, and NO_TIME twice is -2^64,
    // which wraps to 0. A missing time stamp gets no special treatment: with a duration of 5000
    // the end is NO_TIME + 5000, which no longer compares equal to NO_TIME.
    for (const Case& c : {Case{1000, 40, 1040}, Case{1000, 0, 1000}, Case{-500, 100, -400}, Case{MAX, 1, NO_TIME},
                          Case{NO_TIME, 5000, NO_TIME + 5000}, Case{NO_TIME, NO_TIME, 0}}) {
        const boost::intrusive_ptr<DataPacket> packet = DataPacket::Make(0, c.timeStamp, c.duration);
        EXPECT_EQ(PacketEnd(*packet), c.end) << c.timeStamp << " + " << c.duration;
    }
}

TEST(DataPacket, MakeGivesAZeroedPayloadWithTheTiming)
{
    const boost::intrusive_ptr<DataPacket> packet = DataPacket::Make(100, 4000, 40);
    EXPECT_EQ(packet->GetRefCount(), 1u);
    EXPECT_EQ(packet->GetTimeStamp(), 4000);
    EXPECT_EQ(packet->GetDuration(), 40);
    const AVPacket* av = packet->GetAVPacket();
    ASSERT_NE(av, nullptr);
    // Fixes the size first, so that the loop below really covers 100 bytes and cannot pass by
    // running zero times.
    ASSERT_EQ(av->size, 100);
    ASSERT_NE(av->buf, nullptr);  // reference-counted payload
    for (int i = 0; i < av->size; ++i)
        ASSERT_EQ(av->data[i], 0) << "byte " << i;
}

TEST(DataPacket, TimeStampFallsBackToTheDecodingTimeThenToNotAvailable)
{
    // Made without a presentation time, so that GetTimeStamp has to look at dts, which is then set
    // and cleared in turn.
    const boost::intrusive_ptr<DataPacket> packet = DataPacket::Make(0, AV_NOPTS_VALUE, 0);
    AVPacket* av = packet->GetMutableAVPacket();
    av->dts = 77;
    EXPECT_EQ(packet->GetTimeStamp(), 77);
    av->dts = AV_NOPTS_VALUE;
    EXPECT_EQ(packet->GetTimeStamp(), NO_TIME);
}

TEST(DataPacket, AdoptTakesTheReferencesAndLeavesTheSourceBlank)
{
    Proc::Ffmpeg::PacketPtr owner = Proc::Ffmpeg::AllocPacket();
    // The record itself still belongs to owner; Adopt empties it but does not free it, so it can
    // be inspected until owner.reset().
    AVPacket* const source = owner.get();
    ASSERT_EQ(av_new_packet(source, 8), 0);
    std::memset(source->data, 0xab, 8);
    source->pts = 12;
    source->duration = 3;
    uint8_t* const payload = source->data;

    const boost::intrusive_ptr<DataPacket> packet = DataPacket::Adopt(source);
    EXPECT_EQ(source->data, nullptr);
    EXPECT_EQ(source->buf, nullptr);
    EXPECT_EQ(source->size, 0);
    owner.reset();  // the packet's payload must outlive its source record

    // The same address as before shows that the payload was handed over, not copied.
    EXPECT_EQ(packet->GetAVPacket()->data, payload);
    EXPECT_EQ(packet->GetAVPacket()->data[7], 0xab);
    EXPECT_EQ(packet->GetTimeStamp(), 12);
    EXPECT_EQ(packet->GetDuration(), 3);
}

TEST(DataPacket, NegativeSizeIsRefused)
{
    EXPECT_THROW(DataPacket::Make(-1, 0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace Ombrix::Proc
