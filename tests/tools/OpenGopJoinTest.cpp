// Joins of clips cut at open GOPs (an H.264 B-pyramid's recovery points, HEVC's CRA pictures): every
// piece keeps, in the output, the audio's offset to the video that it has as an input, however many
// joins there are; the first key frame of such a clip decodes well before it is shown, so the piece
// must start late enough for its video to decode after the piece before (no stream moved alone).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct OpenGopCase {
    const char* name;
    const char* extension;
    std::vector<std::string> codecArguments;  // ffmpeg's, after the lavfi inputs
};

void PrintTo(const OpenGopCase& input, std::ostream* out)
{
    *out << input.name;
}

const std::vector<OpenGopCase>& OpenGopCases()
{
    static const std::vector<OpenGopCase> cases = {
        {"h264_open_gop_pyramid_aac_mp4",
         "mp4",
         {"-c:v", "libx264", "-bf", "3", "-x264-params", "open-gop=1:b-pyramid=normal:keyint=50:scenecut=0", "-c:a",
          "aac"}},
        {"hevc_cra_ac3_mkv",
         "mkv",
         {"-c:v", "libx265", "-x265-params", "open-gop=1:keyint=50:min-keyint=50:scenecut=0:bframes=4:log-level=error",
          "-c:a", "ac3"}},
    };
    return cases;
}

int StreamOf(const std::vector<TimedStream>& streams, const std::string& media)
{
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].media == media)
            return static_cast<int>(i);
    return -1;
}

// Where audio starts against the video's first key frame, in seconds.
double AudioAgainstVideo(const TimedPacket& audio, const TimedPacket& key)
{
    return audio.pts - key.pts;
}

class OpenGopJoinTest : public ToolTest, public ::testing::WithParamInterface<OpenGopCase> {};

TEST_P(OpenGopJoinTest, EveryPieceKeepsItsAudioOffsetAfterTenJoins)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const OpenGopCase& kind = GetParam();
    const std::string source = Path(std::string("source.") + kind.extension);
    std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=d=12:s=320x240:r=25",
                                     "-f", "lavfi", "-i", "sine=d=12:r=48000"};
    make.insert(make.end(), kind.codecArguments.begin(), kind.codecArguments.end());
    make.push_back(source);
    Ffmpeg(make);
    // A clip that starts at a recovery point between IDR pictures: its key frame decodes before
    // the leading pictures that are shown before it.
    const std::string clip = Path(std::string("clip.") + kind.extension);
    const ToolRun cut = Run({"--start", "2.5", "--duration", "8", source, clip});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(DecodeErrors(clip), "");

    std::vector<std::string> arguments = {"--join", "--verify", "--json"};
    for (int i = 0; i < 10; ++i)
        arguments.push_back(clip);
    const std::string output = Path(std::string("joined.") + kind.extension);
    arguments.push_back(output);
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    // The leading pictures of each clip's recovery point reference pictures before the cut.
    EXPECT_EQ(DecodeErrors(output), "");
    // The report's sync is the output's, piece by piece, and --verify held it to the input's.
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["verified"].boolean);
    ASSERT_EQ(report["joins"].items.size(), 10u);

    const std::vector<TimedStream> piece = ReadTimed(clip);
    const std::vector<TimedStream> out = ReadTimed(output);
    const int audio = StreamOf(out, "audio");
    const int video = StreamOf(out, "video");
    ASSERT_GE(audio, 0);
    ASSERT_GE(video, 0);
    const TimedPacket& key = piece[video].packets.front();
    ASSERT_TRUE(key.key);
    const double frame = piece[audio].packets.front().duration;
    const double offset = AudioAgainstVideo(piece[audio].packets.front(), key);
    // Each piece's first audio packet is the k-th in turn (no audio packet is left out); its key
    // frame the k-th packet with that key frame's payload.
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < out[video].packets.size(); ++i)
        if (out[video].packets[i].hash == key.hash)
            keys.push_back(i);
    ASSERT_EQ(keys.size(), 10u) << DescribeTimes(out);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const TimedPacket& first = out[audio].packets.at(k * piece[audio].packets.size());
        EXPECT_NEAR(AudioAgainstVideo(first, out[video].packets[keys[k]]), offset, frame)
            << "piece " << k + 1 << ": " << DescribeTimes(out);
        const Json& sync = report["joins"].items[k]["sync"];
        EXPECT_NEAR(sync["start_spread_seconds"].number,
                    std::fabs(AudioAgainstVideo(first, out[video].packets[keys[k]])), 0.0015)
            << "piece " << k + 1;
        EXPECT_NEAR(sync["input_start_spread_seconds"].number, std::fabs(offset), 0.0015) << "piece " << k + 1;
    }
    const double one = EndSpread(piece);
    const double ten = EndSpread(out);
    EXPECT_LE(ten, one + frame) << "one clip's ends " << one << " s apart, ten joined " << ten << " s";
    std::printf("%s: ten joins, streams' ends apart %.3f s (one clip: %.3f s)\n", kind.name, ten, one);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenGopJoinTest, ::testing::ValuesIn(OpenGopCases()),
                         [](const ::testing::TestParamInfo<OpenGopCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Ombrix::Testing
