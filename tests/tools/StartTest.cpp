// lossless-remux --start lands where it says: every stream restarts by the rule (a video at the key
// frame at or before START, the others with it), and its packets keep their distances; a START past
// the end fails.

#include <cmath>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/tools/TimingMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct StartCase {
    const char* name;
    std::function<std::string(ToolTest&)> make;
    double start;
};

void PrintTo(const StartCase& start, std::ostream* out)
{
    *out << start.name;
}

std::string MakeWav(ToolTest& t, const AudioTrack& track)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 3.02;
    recipe.audio = track;
    WriteMedia(t.Path("in.wav"), recipe);
    return t.Path("in.wav");
}

std::vector<StartCase> StartCases()
{
    return {
        {"ImaWav44k", [](ToolTest& t) { return MakeWav(t, IMA_1024); }, 2.0},
        {"MsWav22k",
         [](ToolTest& t) {
             return MakeWav(t, AudioTrack{AV_CODEC_ID_ADPCM_MS, 1, 22050, 1024});
         },
         2.0},
        {"MatroskaVideoAndAudio",
         [](ToolTest& t) {
             WriteMedia(t.Path("in.mkv"), VideoAndAudio("matroska", 4.0));
             return t.Path("in.mkv");
         },
         2.1},
        {"NutVideoAndAudio",
         [](ToolTest& t) {
             WriteMedia(t.Path("in.nut"), VideoAndAudio("nut", 4.0));
             return t.Path("in.nut");
         },
         2.1},
        {"Mp4VideoAndAudio",
         [](ToolTest& t) {
             WriteMedia(t.Path("in.mp4"), VideoAndAudio("mp4", 4.0));
             return t.Path("in.mp4");
         },
         2.1},
    };
}

class StartTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<StartCase, bool>> {};

// The rule: with video, every stream restarts at the time of the video's key frame at or before
// the target (video at that frame, the others at their packet holding that time); without video,
// every stream at its packet holding the target. Oracle: each stream's first packet is the input's
// packet of the same time, and the rest of the stream follows unchanged; one offset (the report's,
// the earliest first time) moves every stream so that the output starts at 0, and with
// --keep-times none does.
TEST_P(StartTest, EveryStreamRestartsByTheRuleAndItsPacketsKeepTheirDistances)
{
    const auto& [start, readAhead] = GetParam();
    const std::string input = start.make(*this);
    for (const bool keepTimes : {false, true}) {
        SCOPED_TRACE(keepTimes ? "--keep-times" : "from 0");
        std::vector<std::string> arguments{"-q",  "--json",       "--start", std::to_string(start.start),
                                           input, Path("out.mkv")};
        if (readAhead)
            arguments.insert(arguments.begin(), "--read-ahead");
        if (keepTimes)
            arguments.insert(arguments.begin(), "--keep-times");
        const ToolRun run = Run(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const double offset = ParseJson(run.out)["offset_seconds"].number;

        const std::vector<StreamFacts> in = ReadMedia(input);
        const std::vector<StreamFacts> out = ReadMedia(Path("out.mkv"));
        ASSERT_EQ(out.size(), in.size());
        const bool hasVideo = in[0].media == "video";
        double restart = start.start;
        if (hasVideo) {
            ASSERT_FALSE(out[0].packets.empty());
            EXPECT_TRUE(out[0].packets.front().key) << "video restarts at a key frame";
            restart = out[0].times.front().pts + offset;
            EXPECT_LE(restart, start.start + 0.001);
            // No later key frame lies at or before the target.
            for (std::size_t p = 0; p < in[0].packets.size(); ++p) {
                if (in[0].packets[p].key && in[0].times[p].pts > restart + 0.001) {
                    EXPECT_GT(in[0].times[p].pts, start.start) << "a later key frame was skipped";
                }
            }
        }
        double earliest = 1e9;
        for (std::size_t s = 0; s < in.size(); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            ASSERT_FALSE(out[s].packets.empty());
            const double first = out[s].times.front().pts + offset;
            earliest = std::min(earliest, out[s].times.front().pts);
            // The input's packet with the output's first time stamp (Matroska keeps milliseconds).
            std::size_t match = 0;
            while (match < in[s].times.size() && std::abs(in[s].times[match].pts - first) > 0.0011)
                ++match;
            ASSERT_LT(match, in[s].times.size()) << "no input packet is stamped " << first;
            EXPECT_EQ(out[s].packets.front(), in[s].packets[match])
                << "the first packet holds what the input holds at its time";
            const std::vector<PacketDigest> rest(in[s].packets.begin() + static_cast<std::ptrdiff_t>(match),
                                                 in[s].packets.end());
            EXPECT_EQ(out[s].packets, rest);
            if (s > 0 || !hasVideo) {
                EXPECT_LE(first, restart + 0.0011);
                EXPECT_GT(in[s].times[match].end, restart) << "it holds the restart time";
            }
        }
        if (keepTimes) {
            EXPECT_EQ(offset, 0);
        } else {
            EXPECT_NEAR(earliest, 0, 0.0011) << "the output starts at 0";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartTest, ::testing::Combine(::testing::ValuesIn(StartCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<StartTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ReadAhead" : "_Direct");
                         });

// An MP3 without a Xing header states a length guessed from its bit rate: no end to refuse a start
// by beforehand, so the run finds it holds nothing from there on.
TEST_F(ToolTest, StartPastTheEndOfAFileWhoseLengthIsAGuessFailsToo)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes this input; the Windows build runs without it";
#endif
    Ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "libmp3lame", "-write_xing", "0", Path("in.mp3")});
    const ToolRun run = Run({"-q", "--start", "100", Path("in.mp3"), Path("out.mkv")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("--start 100.00 s is at or past the end of the input (it holds nothing from there on)"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Exists("out.mkv"));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(Run({"-q", "--start", "2", Path("in.mp3"), Path("out.mkv")}).status, 0);
}

}  // namespace
}  // namespace Ombrix::Testing
