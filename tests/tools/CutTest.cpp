// Clips (--start, --end, --duration): every output decodes completely; it holds the input's pictures
// from the key frame at or before the start to the end rule, and the audio packets from the one
// holding that restart to the one holding the end; audio keeps its offset to the video; the report
// gives each stream's span and says when the clip starts well before the start asked for.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

constexpr double EPSILON = 1e-6;

struct ClipForm {
    const char* name;
    std::vector<std::string> arguments;
    double start;  // asked, in seconds from the input's start
    double end;
};
void PrintTo(const ClipForm& form, std::ostream* out)
{
    *out << form.name;
}

const std::vector<ClipForm>& ClipForms()
{
    static const std::vector<ClipForm> forms = {
        {"start_end_seconds", {"--start", "3.3", "--end", "6.5"}, 3.3, 6.5},
        {"start_duration_clock", {"--start", "00:03.300", "--duration", "3.2"}, 3.3, 6.5},
        {"end_only_hours", {"--end", "0:00:04.7"}, 0, 4.7},
        // Just before a B-frame shown between a picture before the end and the reference it needs.
        {"end_before_a_b_frame", {"--start", "3.3", "--end", "6.47"}, 3.3, 6.47},
    };
    return forms;
}

int StreamOf(const std::vector<TimedStream>& streams, const std::string& media)
{
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].media == media)
            return static_cast<int>(i);
    return -1;
}

// The latest key frame at or before seconds (from the file's start).
double KeyFrameAtOrBefore(const TimedStream& video, double fileStart, double seconds)
{
    double restart = 0;
    for (const TimedPacket& packet : video.packets)
        if (packet.key && packet.pts - fileStart <= seconds + EPSILON)
            restart = std::max(restart, packet.pts - fileStart);
    return restart;
}

class ClipTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<CutInput, ClipForm>> {};

TEST_P(ClipTest, HoldsTheInputFromTheRestartToTheEndRuleInSync)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const CutInput& kind = std::get<0>(GetParam());
    const ClipForm& form = std::get<1>(GetParam());
    if (!ToolCarries(kind))
        GTEST_SKIP() << "this FFmpeg build does not carry " << kind.name;
    const std::string input = MakeCutInput(*this, kind, 10, "in");
    const std::string output = Path("clip." + CutExtension(kind));
    std::vector<std::string> arguments = form.arguments;
    arguments.insert(arguments.end(), {"--verify", "--json", input, output});
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DecodeErrors(output), "");

    const double inStart = FileStart(input);
    const std::vector<TimedStream> in = ReadTimed(input);
    const std::vector<TimedStream> out = ReadTimed(output);
    ASSERT_EQ(in.size(), out.size());
    const int inVideo = StreamOf(in, "video");
    const int outVideo = StreamOf(out, "video");
    const int inAudio = StreamOf(in, "audio");
    const int outAudio = StreamOf(out, "audio");
    ASSERT_GE(inAudio, 0);
    ASSERT_GE(outAudio, 0);
    const Json report = ParseJson(run.out);

    // Video: from the key frame at or before the start, every picture shown before the end, in
    // order; after them at most the reference pictures those need.
    double restart = form.start;
    if (kind.video) {
        ASSERT_GE(outVideo, 0);
        // Without --start nothing is sought: the copy starts where the video does.
        restart =
            form.start > 0 ? KeyFrameAtOrBefore(in[inVideo], inStart, form.start) : in[inVideo].FirstPts() - inStart;
        const std::vector<std::string> inPictures = DecodePictures(*this, input);
        const std::vector<double> inTimes = PresentationTimes(in[inVideo]);
        ASSERT_EQ(inPictures.size(), inTimes.size());
        const std::vector<std::string> outPictures = DecodePictures(*this, output);
        ASSERT_FALSE(outPictures.empty());
        const auto first = std::find(inPictures.begin(), inPictures.end(), outPictures.front());
        ASSERT_NE(first, inPictures.end()) << "the clip's first picture is none of the input's";
        const auto k = static_cast<std::size_t>(first - inPictures.begin());
        EXPECT_NEAR(inTimes[k] - inStart, restart, 0.001) << "the clip does not start at the key frame";
        std::size_t shown = 0;
        for (std::size_t i = k; i < inPictures.size() && inTimes[i] - inStart < form.end - EPSILON; ++i, ++shown) {
            ASSERT_LT(shown, outPictures.size()) << "picture at " << inTimes[i] << " s is missing";
            EXPECT_EQ(outPictures[shown], inPictures[i]) << "picture " << shown;
        }
        // After them: the references those need, with the pictures shown between (no hole before
        // the last picture), a few at most.
        EXPECT_LE(outPictures.size() - shown, 3u) << "more pictures after the end than references";
        for (std::size_t i = shown; i < outPictures.size(); ++i) {
            ASSERT_LT(k + i, inPictures.size());
            EXPECT_EQ(outPictures[i], inPictures[k + i]) << "picture " << i << " after the end: a hole before it";
            EXPECT_GE(inTimes[k + i] - inStart, form.end - EPSILON) << "an extra picture shown before the end";
        }
    }

    // Audio: the packets from the one holding the restart to the one holding the end.
    const std::vector<TimedPacket>& audio = in[inAudio].packets;
    std::size_t from = 0;
    while (!form.arguments.empty() && form.arguments[0] == "--start" && from < audio.size() &&
           audio[from].End() - inStart <= restart + EPSILON)
        ++from;
    std::size_t to = from;
    while (to < audio.size() && audio[to].pts - inStart < form.end - EPSILON)
        ++to;
    const std::vector<TimedPacket> expected(audio.begin() + static_cast<long>(from),
                                            audio.begin() + static_cast<long>(to));
    EXPECT_EQ(Hashes(out[outAudio].packets), Hashes(expected)) << DescribeTimes(out);

    // Sync: the audio's offset to the video where the clip starts is the input's, within a frame.
    if (kind.video) {
        double inVideoFirst = 1e9;
        for (const TimedPacket& packet : in[inVideo].packets)
            if (packet.key && packet.pts - inStart >= restart - EPSILON)
                inVideoFirst = std::min(inVideoFirst, packet.pts);
        const double inOffset = expected.front().pts - inVideoFirst;
        // The video starts with its key frame, shown first (an open GOP's leading B-frames, which
        // reference the picture before the cut, are not shown).
        const double outOffset = out[outAudio].FirstPts() - out[outVideo].packets.front().pts;
        EXPECT_NEAR(outOffset, inOffset, expected.front().duration) << DescribeTimes(out);
        // The report states the restart and flags one more than a second early.
        EXPECT_NEAR(report["streams"][static_cast<std::size_t>(outVideo)]["first_seconds"].number, restart, 0.001);
        const bool early = form.start - restart > 1.0;
        EXPECT_EQ(run.err.find("before --start") != std::string::npos, early) << run.err;
        EXPECT_TRUE(report["sync"].Has("start_spread_seconds"));
    }
    EXPECT_TRUE(report["verified"].boolean);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClipTest,
                         ::testing::Combine(::testing::ValuesIn(CutInputs()), ::testing::ValuesIn(ClipForms())),
                         [](const ::testing::TestParamInfo<ClipTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The time forms ffmpeg and mkvmerge take, and what is no time.
TEST_F(ToolTest, ClipTimesTakeSecondsAndClockFormsAndRefuseTheRest)
{
    const std::string input = ImaWav(2.0);
    for (const char* bad : {"1:60", "-1", "1:-2", "abc", "1::2", "1:2:3:4", "01:0x1"}) {
        const ToolRun run = Run({"--end", bad, input, Path("out.wav")});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_NE(run.err.find("--end: '" + std::string(bad) + "'"), std::string::npos) << run.err;
    }
    const ToolRun both = Run({"--end", "1", "--duration", "1", input, Path("out.wav")});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("give one"), std::string::npos) << both.err;
    const ToolRun backwards = Run({"--start", "1.5", "--end", "0:01", input, Path("out.wav")});
    EXPECT_EQ(backwards.status, 2);
    EXPECT_NE(backwards.err.find("after --start"), std::string::npos) << backwards.err;
    EXPECT_FALSE(Exists("out.wav"));
}

}  // namespace
}  // namespace Ombrix::Testing
