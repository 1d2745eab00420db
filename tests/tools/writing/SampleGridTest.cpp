// Audio times on the sample grid, on their own: a stream stamped in whole milliseconds, as
// Matroska stamps it, rescaled into a time base that counts samples.

#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "tools/lossless-remux/writing/SampleGrid.h"

namespace Ombrix::Tools {
namespace {

constexpr AVRational MILLISECONDS{1, 1000};
constexpr AVRational SAMPLES{1, 48000};
constexpr int FRAME = 1024;

Proc::Ffmpeg::CodecParametersPtr Aac()
{
    Proc::Ffmpeg::CodecParametersPtr parameters = Proc::Ffmpeg::AllocCodecParameters();
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_AAC;
    parameters->sample_rate = 48000;
    parameters->frame_size = FRAME;
    return parameters;
}

// Packet n of 1024 samples, stamped to the nearest millisecond; later moves every stamp from there.
std::vector<std::int64_t> Rescaled(SampleGrid& grid, int packets, AVRational from, int jumpAt = -1,
                                   std::int64_t jump = 0)
{
    std::vector<std::int64_t> times;
    const Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    for (int n = 0; n < packets; ++n) {
        packet->pts = av_rescale_q(std::int64_t{n} * FRAME, SAMPLES, from) + (jumpAt >= 0 && n >= jumpAt ? jump : 0);
        packet->dts = packet->pts;
        packet->size = 300;
        packet->duration = av_rescale_q(FRAME, SAMPLES, from);
        grid.Rescale(*packet);
        EXPECT_EQ(packet->pts, packet->dts);
        times.push_back(packet->pts);
    }
    return times;
}

TEST(SampleGridTest, MillisecondStampsBecomeWholePacketsOfSamples)
{
    const auto parameters = Aac();
    SampleGrid grid(parameters.get(), MILLISECONDS, SAMPLES);
    ASSERT_TRUE(grid.Active());
    const std::vector<std::int64_t> times = Rescaled(grid, 500, MILLISECONDS);
    for (std::size_t n = 0; n < times.size(); ++n)
        ASSERT_EQ(times[n], static_cast<std::int64_t>(n) * FRAME) << "packet " << n;
}

// Matroska's writer rounds twice (a time, then the offset that keeps it from being negative): a stamp
// can be a whole millisecond off, and the grid holds from the first packet on.
TEST(SampleGridTest, StampsAWholeTickOffKeepTheGridFromTheFirstPacket)
{
    const auto parameters = Aac();
    SampleGrid grid(parameters.get(), MILLISECONDS, SAMPLES);
    // 0, 21, 42, 64, 85 ms: the third a millisecond early (42.67 truncated), as such a file states it.
    const std::int64_t stated[] = {0, 21, 42, 64, 85, 106};
    const Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    for (std::size_t n = 0; n < sizeof stated / sizeof stated[0]; ++n) {
        packet->pts = packet->dts = stated[n];
        packet->size = 300;
        packet->duration = 21;
        grid.Rescale(*packet);
        EXPECT_EQ(packet->pts, static_cast<std::int64_t>(n) * FRAME) << "packet " << n;
    }
}

TEST(SampleGridTest, AJumpInTheInputIsKeptNotSmoothedAway)
{
    const auto parameters = Aac();
    SampleGrid grid(parameters.get(), MILLISECONDS, SAMPLES);
    const std::vector<std::int64_t> times = Rescaled(grid, 40, MILLISECONDS, 20, 500);
    // From the gap on the packets follow the stated times (to within their millisecond), and
    // the grid again once the phase allows (one packet gives way, as in ffmpeg's copy).
    int offGrid = 0;
    for (std::size_t n = 20; n < times.size(); ++n) {
        const double stated =
            static_cast<double>(av_rescale_q(static_cast<std::int64_t>(n) * FRAME, SAMPLES, MILLISECONDS) + 500);
        EXPECT_NEAR(static_cast<double>(times[n]), stated * 48, 48.5) << "packet " << n;
        offGrid += n > 20 && times[n] - times[n - 1] != FRAME;
    }
    EXPECT_LE(offGrid, 1);
    EXPECT_EQ(times[19], 19 * FRAME) << "before the gap, the grid";
}

TEST(SampleGridTest, OnlyACoarseInputIntoAFinerOutputIsMoved)
{
    const auto parameters = Aac();
    EXPECT_FALSE(SampleGrid(parameters.get(), AVRational{1, 90000}, SAMPLES).Active()) << "finer than a sample";
    EXPECT_FALSE(SampleGrid(parameters.get(), MILLISECONDS, MILLISECONDS).Active()) << "the output no finer";
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    EXPECT_FALSE(SampleGrid(parameters.get(), MILLISECONDS, SAMPLES).Active()) << "video";

    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    SampleGrid plain(parameters.get(), MILLISECONDS, MILLISECONDS);
    const std::vector<std::int64_t> times = Rescaled(plain, 10, MILLISECONDS);
    for (std::size_t n = 0; n < times.size(); ++n)
        EXPECT_EQ(times[n], av_rescale_q(static_cast<std::int64_t>(n) * FRAME, SAMPLES, MILLISECONDS));
}

}  // namespace
}  // namespace Ombrix::Tools
