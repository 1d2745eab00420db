// Video into AVI, which counts it in frames of its time base and fills every tick without a packet
// with an empty frame: the stream gets one frame as its time base, so the file holds no empty
// frames (decoders count them as errors) and is no larger than ffmpeg's copy, which times it in
// fields (1/50 for 25 fps, one empty frame in two).

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "tests/common/MediaFiles.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct AviCase {
    const char* name;
    const char* format;  // the input's muxer
    AVRational frameRate;
    int bFrames;
};

void PrintTo(const AviCase& input, std::ostream* out)
{
    *out << input.name;
}

AVRational VideoTimeBase(const std::string& path)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr context = Proc::Ffmpeg::OpenInput(path, opened);
    if (!context)
        throw std::runtime_error("cannot open " + path);
    const int video = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return video >= 0 ? context->streams[video]->time_base : AVRational{0, 1};
}

class AviFramesTest : public ToolTest, public ::testing::WithParamInterface<AviCase> {};

TEST_P(AviFramesTest, VideoGetsOneFrameAsItsTimeBase)
{
    const AviCase& kind = GetParam();
    MediaRecipe recipe;
    recipe.format = kind.format;
    recipe.seconds = 2.0;
    recipe.video = VideoTrack{AV_CODEC_ID_MPEG4, 64, 48, kind.frameRate, false, kind.bFrames};
    recipe.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
    const std::string input = Path(std::string("in.") + kind.name);
    WriteMedia(input, recipe);
    const ToolRun run = Run({"--verify", input, Path("out.avi")});
    ASSERT_EQ(run.status, 0) << run.err;
    const AVRational timeBase = VideoTimeBase(Path("out.avi"));
    EXPECT_EQ(av_cmp_q(timeBase, av_inv_q(kind.frameRate)), 0) << timeBase.num << "/" << timeBase.den;
    EXPECT_EQ(ReadMedia(Path("out.avi"))[0].packets, ReadMedia(input)[0].packets);
#if !defined(_WIN32)
    EXPECT_EQ(DecodeErrors(Path("out.avi")), "");
    Ffmpeg({"-i", input, "-c", "copy", Path("ffmpeg.avi")});
    EXPECT_LE(ReadBytes(Path("out.avi")).size(), ReadBytes(Path("ffmpeg.avi")).size());
#endif
}

INSTANTIATE_TEST_SUITE_P(Inputs, AviFramesTest,
                         ::testing::Values(AviCase{"mkv", "matroska", {25, 1}, 2},
                                           AviCase{"mp4", "mp4", {30000, 1001}, 2}, AviCase{"nut", "nut", {24, 1}, 0}),
                         [](const ::testing::TestParamInfo<AviCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Testing
