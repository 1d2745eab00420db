// Joins of clips cut at open GOPs (an H.264 B-pyramid's recovery points, HEVC's CRA pictures): every
// piece keeps, in the output, the audio's offset to the video that it has as an input, however many
// joins there are; the first key frame of such a clip decodes well before it is shown, so the piece
// must start late enough for its video to decode after the piece before (no stream moved alone).
// A split at such a key frame leaves its leading pictures out of the part it starts: they reference
// the part before, and their times would fall before the part's 0.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"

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

// FFmpeg 4's Matroska reader copies HEVC's presentation times into its decoding times.
bool TimesCopiedIntoDecodingTimes(const OpenGopCase& kind)
{
    return LIBAVFORMAT_VERSION_MAJOR < 59 && std::string(kind.extension) == "mkv" &&
           std::string(kind.name).rfind("hevc", 0) == 0;
}
constexpr const char* COPIED_TIMES = "FFmpeg 4's Matroska reader gives HEVC packets their presentation times as "
                                     "decoding times, which the tool cannot yet rebuild (the README's known limits)";

// Where audio starts against the video's first key frame, in seconds.
double AudioAgainstVideo(const TimedPacket& audio, const TimedPacket& key)
{
    return audio.pts - key.pts;
}

// The video packets of path whose time is missing or before 0, as the container states them.
int VideoPacketsWithoutATime(const std::string& path)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr context = Proc::Ffmpeg::OpenInput(path, opened);
    if (!context)
        throw std::runtime_error("cannot open " + path);
    const int video = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int without = 0;
    const Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        without += packet->stream_index == video && (packet->pts == AV_NOPTS_VALUE || packet->pts < 0);
        av_packet_unref(packet.get());
    }
    return without;
}

// The packets after the key frame shown at seconds that are shown before it, in the input.
int LeadingPicturesAt(const TimedStream& video, double seconds)
{
    for (std::size_t i = 0; i < video.packets.size(); ++i) {
        if (!video.packets[i].key || std::fabs(video.packets[i].pts - seconds) > 0.03)
            continue;
        int leading = 0;
        for (std::size_t j = i + 1; j < video.packets.size() && video.packets[j].pts < seconds; ++j)
            ++leading;
        return leading;
    }
    return -1;
}

class OpenGopJoinTest : public ToolTest, public ::testing::WithParamInterface<OpenGopCase> {
protected:
    std::string MakeSource(const OpenGopCase& kind)
    {
        const std::string source = Path(std::string("source.") + kind.extension);
        std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=d=12:s=320x240:r=25",
                                         "-f", "lavfi", "-i", "sine=d=12:r=48000"};
        make.insert(make.end(), kind.codecArguments.begin(), kind.codecArguments.end());
        make.push_back(source);
        Ffmpeg(make);
        return source;
    }
};

TEST_P(OpenGopJoinTest, EveryPieceKeepsItsAudioOffsetAfterTenJoins)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const OpenGopCase& kind = GetParam();
    if (TimesCopiedIntoDecodingTimes(kind))
        GTEST_SKIP() << COPIED_TIMES;
    const std::string source = MakeSource(kind);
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

TEST_P(OpenGopJoinTest, PartsStartingAtARecoveryPointHaveEveryTimeAndDecode)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const OpenGopCase& kind = GetParam();
    if (TimesCopiedIntoDecodingTimes(kind))
        GTEST_SKIP() << COPIED_TIMES;
    const std::string source = MakeSource(kind);
    const std::string extension = kind.extension;
    // Parts from the key frames at 4 s and 8 s, each with leading pictures in the input.
    const ToolRun run = Run({"--split", "at:3.5,7.5", "--verify", source, Path("out." + extension)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TimedStream> in = ReadTimed(source);
    const int video = StreamOf(in, "video");
    ASSERT_GE(video, 0);
    for (const double start : {4.0, 8.0})
        EXPECT_GT(LeadingPicturesAt(in[video], start + FileStart(source)), 0) << "at " << start << " s";

    std::vector<std::string> join = {"--join"};
    for (const char* name : {"out-001.", "out-002.", "out-003."}) {
        const std::string part = Path(name + extension);
        ASSERT_TRUE(Exists(name + extension)) << run.err;
        EXPECT_EQ(VideoPacketsWithoutATime(part), 0) << part;
        EXPECT_EQ(DecodeErrors(part), "") << part;
        join.push_back(part);
    }
    join.push_back(Path("rejoined." + extension));
    const ToolRun rejoin = Run(join);
    ASSERT_EQ(rejoin.status, 0) << rejoin.err;
    EXPECT_EQ(DecodeErrors(Path("rejoined." + extension)), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenGopJoinTest, ::testing::ValuesIn(OpenGopCases()),
                         [](const ::testing::TestParamInfo<OpenGopCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Ombrix::Testing
