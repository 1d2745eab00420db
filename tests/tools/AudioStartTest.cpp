// Audio whose container states where its sound begins and how long it is: Opus's pre-skip
// (Matroska's codec delay) stays as the input states it pass after pass, as mkvmerge keeps it (the
// ffmpeg CLI's copy moves the video 7 ms later against the audio at each pass); a cut of raw FLAC,
// whose frames state their own times, is refused for the container that can hold it.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

double FirstOf(const std::string& path, const std::string& media)
{
    for (const TimedStream& stream : ReadTimed(path))
        if (stream.media == media)
            return stream.FirstPts();
    return 0;
}

// The video's first time less the audio's, in seconds.
double VideoAgainstAudio(const std::string& path)
{
    const std::vector<TimedStream> streams = ReadTimed(path);
    double video = 0, audio = 0;
    for (const TimedStream& stream : streams) {
        if (stream.media == "video")
            video = stream.FirstPts();
        if (stream.media == "audio")
            audio = stream.FirstPts();
    }
    return video - audio;
}

TEST_F(ToolTest, OpusInWebmKeepsItsPreSkipPassAfterPass)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    if (av_guess_format("webm", nullptr, nullptr) == nullptr || avcodec_find_decoder(AV_CODEC_ID_OPUS) == nullptr)
        GTEST_SKIP() << "this FFmpeg build writes no WebM or decodes no Opus";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=d=3:s=160x120:r=25", "-f", "lavfi", "-i", "sine=d=3:r=48000", "-c:v",
            "libvpx", "-c:a", "libopus", Path("in.webm")});
    const double offset = VideoAgainstAudio(Path("in.webm"));
    ASSERT_GT(offset, 0.005) << "the input's audio begins its pre-skip before the video";
    std::string from = Path("in.webm");
    for (int pass = 1; pass <= 3; ++pass) {
        const std::string to = Path("pass" + std::to_string(pass) + ".webm");
        const ToolRun run = Run({"--verify", from, to});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NEAR(VideoAgainstAudio(to), offset, 0.0011) << "pass " << pass;
        // The pre-skip still lies before the output's 0, as in the input.
        EXPECT_NEAR(FirstOf(to, "audio"), FirstOf(Path("in.webm"), "audio"), 0.0011) << "pass " << pass;
        from = to;
    }
    EXPECT_EQ(DecodeErrors(from), "");
    const ToolRun joined = Run({"--join", "--verify", Path("in.webm"), Path("pass3.webm"), Path("joined.webm")});
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_NEAR(VideoAgainstAudio(Path("joined.webm")), offset, 0.0011);
    if (Mkvmerge().empty())
        return;
    const ToolRun merged =
        RunTool("/usr/bin/env", {Mkvmerge(), "-q", "-o", Path("mkvmerge.webm"), Path("in.webm")}, folder);
    if (merged.status <= 1)
        std::printf("Opus in WebM, video after audio: input %.3f s, ours after 3 passes %.3f s, mkvmerge %.3f s\n",
                    offset, VideoAgainstAudio(from), VideoAgainstAudio(Path("mkvmerge.webm")));
}

// A raw FLAC file's frames carry their sample numbers and its header the whole file's length: a cut
// into raw FLAC would play from where it was cut and state the input's length, so it is refused with
// the container that holds it named; the same cut into Matroska starts at 0 and states its own.
TEST_F(ToolTest, ACutOfRawFlacIsRefusedAndGoesIntoMatroska)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    if (av_find_input_format("flac") == nullptr)
        GTEST_SKIP() << "this FFmpeg build reads no raw FLAC";
    const std::string input = MakeCutInput(*this, CutInputs()[4], 10, "in");
    const std::vector<std::vector<std::string>> cuts = {
        {"--start", "4", "--end", "7"}, {"--end", "3"}, {"--keep", "2-5"}, {"--split", "duration:4"}};
    for (const std::vector<std::string>& cut : cuts) {
        std::vector<std::string> arguments = cut;
        arguments.insert(arguments.end(), {input, Path("out.flac")});
        const ToolRun run = Run(arguments);
        EXPECT_EQ(run.status, 2) << cut.front() << ": " << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(".mka"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists("out.flac"));
        EXPECT_FALSE(Exists("out-001.flac"));
    }
    const ToolRun clip = Run({"--start", "4", "--end", "7", input, Path("clip.mka")});
    ASSERT_EQ(clip.status, 0) << clip.err;
    const std::vector<TimedStream> streams = ReadTimed(Path("clip.mka"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NEAR(streams[0].FirstPts(), 0, 0.001);
    EXPECT_NEAR(streams[0].LastEnd(), 3, 0.2);
    // A plain copy of the whole file stays raw FLAC.
    EXPECT_EQ(Run({input, Path("copy.flac")}).status, 0);
}

}  // namespace
}  // namespace Ombrix::Testing
