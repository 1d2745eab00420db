// A subtitle event shown across a cut: it begins at the cut (cut to it), and the output's 0 stays
// where the picture and sound begin, in a clip, at a --keep seam and in a plain copy whose first
// event comes before them (compared with ffmpeg -ss, which starts the output at the picture too).

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

int StreamOf(const std::vector<TimedStream>& streams, const std::string& media)
{
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].media == media)
            return static_cast<int>(i);
    return -1;
}

// 12 s of H.264 (key frames every 2 s) and AAC in Matroska, with events at 3-7 s and 9-10 s.
std::string MakeSubtitled(const ToolTest& test)
{
    const std::string plain = MakeCutInput(test, CutInputs()[1], 12, "plain");
    FILE* srt = std::fopen(test.Path("text.srt").c_str(), "w");
    std::fputs("1\n00:00:03,000 --> 00:00:07,000\nAcross\n\n2\n00:00:09,000 --> 00:00:10,000\nLater\n", srt);
    std::fclose(srt);
    test.Ffmpeg({"-i", plain, "-i", test.Path("text.srt"), "-map", "0", "-map", "1", "-c", "copy", "-c:s", "srt",
                 test.Path("in.mkv")});
    return test.Path("in.mkv");
}

TEST_F(ToolTest, ASubtitleAcrossTheCutBeginsAtItAndMovesNoOtherStream)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const std::string input = MakeSubtitled(*this);
    // The clip restarts at the key frame at 4 s, where the event shown since 3 s has 3 s to go.
    const ToolRun run = Run({"--start", "4.5", "--end", "10.5", "--verify", input, Path("clip.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TimedStream> clip = ReadTimed(Path("clip.mkv"));
    const int video = StreamOf(clip, "video");
    const int subtitle = StreamOf(clip, "subtitle");
    ASSERT_GE(video, 0);
    ASSERT_GE(subtitle, 0);
    EXPECT_NEAR(clip[video].FirstPts(), 0, 0.05) << DescribeTimes(clip);
    ASSERT_EQ(clip[subtitle].packets.size(), 2u) << DescribeTimes(clip);
    const TimedPacket& across = clip[subtitle].packets.front();
    EXPECT_NEAR(across.pts, 0, 0.002);
    // The output's 0 is the earliest picture or sound, within an audio frame of the key frame at 4 s.
    EXPECT_NEAR(across.End(), 3, 0.03) << "the event ends where it did, 7 s of the input";
    EXPECT_NEAR(clip[subtitle].packets[1].pts - across.End(), 2, 0.002);
    EXPECT_EQ(DecodeErrors(Path("clip.mkv")), "");

    Ffmpeg({"-ss", "4.5", "-to", "10.5", "-i", input, "-map", "0", "-c", "copy", Path("ffmpeg.mkv")});
    const std::vector<TimedStream> theirs = ReadTimed(Path("ffmpeg.mkv"));
    std::printf("clip from 4.5 s: picture begins at %.3f s (ffmpeg -ss: %.3f s), the event across at %.3f s\n",
                clip[video].FirstPts(), theirs[StreamOf(theirs, "video")].FirstPts(), across.pts);
}

TEST_F(ToolTest, AKeepSeamLeavesNoHoleForASubtitleAcrossIt)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const std::string input = MakeSubtitled(*this);
    const ToolRun run = Run({"--keep", "0-2", "--keep", "4.5-8", input, Path("kept.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TimedStream> kept = ReadTimed(Path("kept.mkv"));
    const int video = StreamOf(kept, "video");
    const int subtitle = StreamOf(kept, "subtitle");
    ASSERT_GE(subtitle, 0);
    // The second range restarts at 4 s: its pictures follow the first range's without a gap of
    // more than a frame or two, and the event across 4 s begins with them.
    const std::vector<TimedPacket>& pictures = kept[video].packets;
    std::vector<double> times;
    for (const TimedPacket& picture : pictures)
        times.push_back(picture.pts);
    std::sort(times.begin(), times.end());
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_LT(times[i] - times[i - 1], 0.2) << "a hole at " << times[i - 1] << " s: " << DescribeTimes(kept);
    ASSERT_FALSE(kept[subtitle].packets.empty());
    EXPECT_GE(kept[subtitle].packets.front().pts, 1.9) << DescribeTimes(kept);
}

}  // namespace
}  // namespace Ombrix::Testing
