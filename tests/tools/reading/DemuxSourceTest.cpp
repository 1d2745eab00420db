// The tool's source streams as a host sees them: one shared demuxer, a host stream per input
// stream, per-stream queues that hold what the other streams have not asked for yet.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include "host/FormatCodec.h"
#include "host/StreamVisitor.h"
#include "tests/tools/ToolFixture.h"
#include "tools/lossless-remux/reading/DemuxSource.h"
#include "tools/lossless-remux/reading/ReadAheadSource.h"

namespace Ombrix::Testing {
namespace {

using Tools::Demuxer;
using Tools::DemuxSource;

// Writes a small two-stream Matroska file for each test, reads it once independently for reference
// digests, then opens it again through one demuxer that a video and an audio source share. Because
// both sources draw on that demuxer, reading or seeking one can affect what the other has waiting,
// so the order of drains, interrupts and seeks in a test matters. The tests compare whole packet
// lists with the reference, which exposes a lost, repeated or reordered packet alike. The last
// test puts a read-ahead stage over each source and consumes both concurrently.
class DemuxSourceTest : public ToolTest {
public:
    void SetUp() override
    {
        ToolTest::SetUp();
        MediaRecipe recipe;
        recipe.format = "matroska";
        recipe.video = VideoTrack{AV_CODEC_ID_MPEG2VIDEO, 64, 48, {25, 1}, true, 0};
        recipe.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
        WriteMedia(Path("in.mkv"), recipe);
        expected = ReadMedia(Path("in.mkv"));
        demuxer = std::make_shared<Demuxer>(Path("in.mkv"), nullptr);
        video.reset(new DemuxSource(demuxer, 0));
        audio.reset(new DemuxSource(demuxer, 1));
    }

    // Reads until GetPacket returns null, which means either the end or an interrupt, so an
    // interrupted stream yields an empty or shortened list instead of an error.
    static std::vector<PacketDigest> Drain(Proc::IStreamRaw& stream)
    {
        std::vector<PacketDigest> packets;
        while (const boost::intrusive_ptr<Proc::IDataPacket> packet = stream.GetPacket()) {
            const AVPacket& raw = *packet->GetAVPacket();
            packets.push_back(DigestOf(raw));
        }
        return packets;
    }

    // Indexed by container stream, matching the indexes given to the sources: 0 is video, 1 is
    // audio.
    std::vector<StreamFacts> expected;
    std::shared_ptr<Demuxer> demuxer;
    boost::intrusive_ptr<DemuxSource> video;
    boost::intrusive_ptr<DemuxSource> audio;
};

TEST_F(DemuxSourceTest, AStreamReadAloneQueuesTheOthersPacketsAndDropsNone)
{
    // Must come first: running the audio to its end takes the demuxer through the whole file,
    // which is what fills the video queue checked next.
    EXPECT_EQ(Drain(*audio), expected[1].packets);
    // Everything the video stream has not asked for waited in its queue.
    EXPECT_EQ(video->Control(Proc::CONTROL_QUEUE_DEPTH, 0), static_cast<std::int64_t>(expected[0].packets.size()));
    EXPECT_EQ(Drain(*video), expected[0].packets);
    EXPECT_EQ(video->Control(Proc::CONTROL_QUEUE_DEPTH, 0), 0);
    EXPECT_EQ(video->Control(12345, 0), Proc::CONTROL_UNKNOWN);
}

// --read-ahead decides by a stream's own reads: a read that demuxes the other streams' packets on
// its way charges each to its own stream, not to the stream that asked; and only while a stream
// asks for the clock (a plain run reads no clock per packet).
TEST_F(DemuxSourceTest, ChargesEachReadToTheStreamOfThePacketItGave)
{
    using Tools::CONTROL_READ_NANOSECONDS;
    EXPECT_EQ(audio->Control(CONTROL_READ_NANOSECONDS, 1), 0);
    Drain(*video);
    const std::int64_t videoTime = video->Control(CONTROL_READ_NANOSECONDS, 0);
    const std::int64_t audioTime = audio->Control(CONTROL_READ_NANOSECONDS, 0);
    EXPECT_GT(videoTime, 0) << "timed while the audio stream asked for the clock";
    EXPECT_GT(audioTime, 0) << "the audio packets were read while the video was asked for";
    Drain(*audio);
    EXPECT_EQ(audio->Control(CONTROL_READ_NANOSECONDS, 0), audioTime) << "taken from its queue: no read";
}

TEST_F(DemuxSourceTest, TimesNoReadUnlessAStreamAsks)
{
    using Tools::CONTROL_READ_NANOSECONDS;
    video->Control(CONTROL_READ_NANOSECONDS, 1);
    video->Control(CONTROL_READ_NANOSECONDS, 1);
    video->Control(CONTROL_READ_NANOSECONDS, 0);  // once is enough to stop, however often it asked
    Drain(*video);
    Drain(*audio);
    EXPECT_EQ(video->Control(CONTROL_READ_NANOSECONDS, 0), 0);
    EXPECT_EQ(audio->Control(CONTROL_READ_NANOSECONDS, 0), 0);
}

TEST_F(DemuxSourceTest, InterruptingOneStreamLeavesTheOthersReadingAndSeekClearsIt)
{
    video->Interrupt();
    EXPECT_TRUE(video->IsInterrupted());
    EXPECT_FALSE(video->GetPacket()) << "an interrupted source produces nothing";
    EXPECT_EQ(Drain(*audio), expected[1].packets) << "a read-ahead source at its end interrupts its parent alone";
    // Audio has already read the shared demuxer to its end, so both streams go back to 0. The
    // equality below also fails if packets queued before the seek were delivered a second time.
    video->Seek(0, nullptr);
    audio->Seek(0, nullptr);
    EXPECT_FALSE(video->IsInterrupted());
    EXPECT_EQ(Drain(*video), expected[0].packets);
}

TEST_F(DemuxSourceTest, DescribesItsStreamAsTheContainerStatesIt)
{
    const auto* format = dynamic_cast<const Conf::IFormatCodecVideo*>(video->GetFormatCodec().get());
    ASSERT_NE(format, nullptr);
    EXPECT_TRUE(format->GetInterlaceFlag());
    EXPECT_EQ(format->GetFrameRate(), boost::rational<std::int64_t>(25, 1)) << "the source states the frame rate";
    EXPECT_NE(dynamic_cast<const Conf::IFormatCodecAudio*>(audio->GetFormatCodec().get()), nullptr);
    EXPECT_EQ(video->GetRawAttribute("stream_index"), "0");
    // Matroska's usual millisecond ticks: at 25 frames a second, one video frame spans 1000 / 25 =
    // 40 of them.
    EXPECT_EQ(audio->GetRawAttribute("time_base"), "1/1000");
    EXPECT_GT(video->GetDuration(), 0);
}

TEST_F(DemuxSourceTest, AnswersTheCollectorsAndPassesOverOtherVisitors)
{
    struct OtherVisitor : Proc::IStreamVisitor {
        int GetVisitorType() const override { return 2; }
    } other;
    Proc::Visitors::InfoCollector names;
    Proc::Visitors::FrameTypeCollector frameTypes;
    video->Accept(names);
    video->Accept(frameTypes);
    EXPECT_NO_THROW(video->Accept(other));
    EXPECT_EQ(names.names, std::vector<std::string>{"DemuxSource"});
    EXPECT_EQ(frameTypes.frameTypes, std::vector<int>{Proc::FRAME_TYPE_SOURCE});
}

TEST_F(DemuxSourceTest, StatisticsCountThePacketsHandedOut)
{
    Drain(*audio);
    const Core::Property statistics = audio->GetStatistic();
    ASSERT_EQ(statistics.GetChildren().size(), 1u);
    const Core::Property& entry = statistics.GetChildren()[0];
    EXPECT_EQ(entry.GetName(), "DemuxSource");
    // Without this flag the test would pass when no "count" key exists, since the loop would then
    // check nothing.
    bool counted = false;
    for (const auto& [key, value] : entry.GetValues())
        if (key == "count") {
            counted = true;
            EXPECT_EQ(std::get<std::uint64_t>(value), expected[1].packets.size());
        }
    EXPECT_TRUE(counted);
}

TEST_F(DemuxSourceTest, ReadAheadSourceHandsOnTheSamePacketsFromItsThread)
{
    // A thread after the first eight reads, however cheap they are here.
    const Tools::ReadAheadProbe always{8, 1, std::chrono::nanoseconds(0)};
    const boost::intrusive_ptr<Proc::IStreamRaw> aheadVideo = Tools::ReadAheadSource::Make(video, always);
    const boost::intrusive_ptr<Proc::IStreamRaw> aheadAudio = Tools::ReadAheadSource::Make(audio, always);
    // Two consumers, two reading threads, one demuxer, all at once.
    std::vector<PacketDigest> videoPackets;
    // The lambda fills videoPackets by reference on another thread, so the list may be read only
    // after the join.
    std::thread videoConsumer([&] { videoPackets = Drain(*aheadVideo); });
    const std::vector<PacketDigest> audioPackets = Drain(*aheadAudio);
    videoConsumer.join();
    EXPECT_EQ(audioPackets, expected[1].packets);
    EXPECT_EQ(videoPackets, expected[0].packets);
    Proc::Visitors::InfoCollector names;
    aheadVideo->Accept(names);
    // The order matters: the read-ahead stage names itself before the visitor reaches its parent.
    EXPECT_EQ(names.names, (std::vector<std::string>{"ReadAheadSource", "DemuxSource"}));
}

}  // namespace
}  // namespace Ombrix::Testing
