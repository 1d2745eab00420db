// lossless-remux and time: time stamps a container cannot take are repaired (and counted, and
// refused with --strict) while every payload stays as it was; the output's time line starts at 0
// with one offset for all streams; a file shorter than it states is carried. (--start:
// StartTest.cpp; ADPCM's timeline: AdpcmTimelineTest.cpp.)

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

// ---- Inputs made for these tests -----------------------------------------------------------------

void Concatenate(const std::string& first, const std::string& second, const std::string& output)
{
    std::ofstream(output, std::ios::binary) << ReadBytes(first) << ReadBytes(second);
}

int WarningLines(const std::string& err)
{
    int lines = 0;
    for (std::size_t at = err.find("warning: "); at != std::string::npos; at = err.find("warning: ", at + 1))
        ++lines;
    return lines;
}

// ---- Time stamps a container cannot take ---------------------------------------------------------

struct RepairCase {
    const char* name;
    // Makes the input in the test's folder and answers its path.
    std::function<std::string(ToolTest&)> make;
    const char* outputName;
    bool expectGenerated;  // some stream needs time stamps made
    bool expectAdjusted;   // some stream needs time stamps raised
    // The muxer itself rewrites the payload (H.264 start codes into length fields in Matroska and
    // MP4, as for any copy): packets are compared by count and key flag only.
    bool muxerRewritesPayload = false;
};

void PrintTo(const RepairCase& repair, std::ostream* out)
{
    *out << repair.name;
}

// A raw H.264 Annex B stream: no container, and its demuxer stamps no packet.
std::string RawVideo(ToolTest& t)
{
    MediaRecipe recipe;
    recipe.format = "h264";
    recipe.video = VideoTrack{AV_CODEC_ID_H264, 64, 48, {25, 1}, false, 2};
    WriteMedia(t.Path("in.h264"), recipe);
    return t.Path("in.h264");
}

// Two transport streams glued together, as cat does: the time goes back where the second begins.
std::string ConcatenatedTs(ToolTest& t)
{
    WriteMedia(t.Path("part.ts"), VideoAndAudio("mpegts", 1.0));
    Concatenate(t.Path("part.ts"), t.Path("part.ts"), t.Path("in.ts"));
    return t.Path("in.ts");
}

// Key frames whose pts go back while dts rise (what a damaged program stream holds): the NUT
// muxer's index of key frames asserts on it.
std::string BackwardKeyFrames(ToolTest& t)
{
    MediaRecipe recipe;
    recipe.format = "mpegts";
    recipe.seconds = 2.0;
    recipe.video = VideoTrack{};
    WriteMedia(t.Path("good.ts"), recipe);
    int keys = 0;
    WriteRetimed(t.Path("good.ts"), t.Path("in.ts"), "mpegts", [&](unsigned, std::size_t index, AVPacket& packet) {
        // 1/25 s per frame in the transport stream's 90 kHz; every other key frame shown 20
        // frames late, so that the next one's pts lies before it.
        constexpr std::int64_t FRAME = 3600;
        packet.dts = static_cast<std::int64_t>(index) * FRAME;
        packet.pts = packet.dts + ((packet.flags & AV_PKT_FLAG_KEY) && keys++ % 2 == 0 ? 20 * FRAME : 0);
    });
    return t.Path("in.ts");
}

std::vector<RepairCase> RepairCases()
{
    return {
        {"RawVideoToNut", RawVideo, "out.nut", true, false},
        {"RawVideoToMatroska", RawVideo, "out.mkv", true, false, true},
        {"RawVideoToMp4", RawVideo, "out.mp4", true, false, true},
        {"ConcatenatedTsToMatroska", ConcatenatedTs, "out.mkv", false, true},
        {"ConcatenatedTsToNut", ConcatenatedTs, "out.nut", false, true},
        {"BackwardKeyFramesToNut", BackwardKeyFrames, "out.nut", false, true},
    };
}

class RepairTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<RepairCase, bool>> {};

TEST_P(RepairTest, RepairsOnlyTheTimingCountsItAndWarnsOncePerStream)
{
    const auto& [repair, readAhead] = GetParam();
    const auto* maker = repair.make.target<std::string (*)(ToolTest&)>();
    if (maker != nullptr && *maker == RawVideo && avcodec_find_encoder(AV_CODEC_ID_H264) == nullptr)
        GTEST_SKIP() << "this FFmpeg has no H.264 encoder to make the raw stream with";
    const std::string input = repair.make(*this);
    const std::string output = Path(repair.outputName);
    std::vector<std::string> arguments{"--json"};
    if (readAhead)
        arguments.push_back("--read-ahead");
    arguments.insert(arguments.end(), {input, output});

    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<StreamFacts> in = ReadMedia(input);
    const std::vector<StreamFacts> out = ReadMedia(output);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!repair.muxerRewritesPayload) {
            EXPECT_EQ(out[i].packets, in[i].packets) << "stream " << i << ": payload, size and key flag stay";
            continue;
        }
        ASSERT_EQ(out[i].packets.size(), in[i].packets.size());
        for (std::size_t p = 0; p < in[i].packets.size(); ++p)
            EXPECT_EQ(out[i].packets[p].key, in[i].packets[p].key) << "packet " << p;
    }

    const Json report = ParseJson(run.out);
    int repairedStreams = 0;
    double generated = 0;
    double adjusted = 0;
    for (const Json& stream : report["streams"].items) {
        generated += stream["timestamps_generated"].number;
        adjusted += stream["timestamps_adjusted"].number;
        if (stream["timestamps_generated"].number + stream["timestamps_adjusted"].number > 0)
            ++repairedStreams;
    }
    EXPECT_EQ(generated > 0, repair.expectGenerated) << run.out;
    EXPECT_EQ(adjusted > 0, repair.expectAdjusted) << run.out;
    EXPECT_EQ(WarningLines(run.err), repairedStreams) << run.err;

    if (std::string(repair.outputName) == "out.nut") {
        // What the NUT muxer asserts on: a key frame's pts at or before the previous key frame's.
        for (const StreamFacts& stream : out) {
            double lastKey = -1e9;
            for (std::size_t p = 0; p < stream.packets.size(); ++p) {
                if (!stream.packets[p].key)
                    continue;
                EXPECT_GT(stream.times[p].pts, lastKey);
                lastKey = stream.times[p].pts;
            }
        }
    } else {
        // The output's time stamps are valid as they are: a second pass has nothing to repair.
        const ToolRun again = Run({"--json", "-q", "--strict", output, Path("again.mkv")});
        EXPECT_EQ(again.status, 0) << again.err;
    }

    std::vector<std::string> quiet = arguments;
    quiet.insert(quiet.begin(), "-q");
    quiet.back() = Path("quiet.mkv");
    EXPECT_EQ(Run(quiet).err, "") << "--quiet: no warnings";

    std::vector<std::string> strict = arguments;
    strict.insert(strict.begin(), "--strict");
    strict.back() = Path("strict.nut");
    const ToolRun refused = Run(strict);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(LineCount(refused.err), 1) << refused.err;
    EXPECT_NE(refused.err.find("(--strict: no repair)"), std::string::npos) << refused.err;
    EXPECT_FALSE(Exists("strict.nut"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairTest, ::testing::Combine(::testing::ValuesIn(RepairCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<RepairTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ReadAhead" : "_Direct");
                         });

TEST_F(ToolTest, FileWithValidTimeStampsIsNeitherRepairedNorWarnedAbout)
{
    WriteMedia(Path("in.mkv"), VideoAndAudio("matroska", 1.0));
    const ToolRun run = Run({"--json", "--strict", Path("in.mkv"), Path("out.nut")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(WarningLines(run.err), 0) << run.err;
    const Json report = ParseJson(run.out);
    for (const Json& stream : report["streams"].items) {
        EXPECT_EQ(stream["timestamps_generated"].number, 0);
        EXPECT_EQ(stream["timestamps_adjusted"].number, 0);
    }
}

// ---- The output's time line: from 0, one offset for all streams, audio on its sample grid --------

double FirstPts(const StreamFacts& stream)
{
    double first = 1e9;
    for (const PacketTime& time : stream.times)
        if (!std::isnan(time.pts))
            first = std::min(first, time.pts);
    return first;
}

class ZeroBaseTest : public ToolTest, public ::testing::WithParamInterface<const char*> {};

// A transport stream starts where its muxer's delay puts it (1.4 s from the ffmpeg CLI): the copy
// starts at 0, every stream moved by the same offset, so that their distances stay the input's.
TEST_P(ZeroBaseTest, OneOffsetMovesEveryStreamSoThatTheOutputStartsAtZero)
{
    WriteMedia(Path("zero.ts"), VideoAndAudio("mpegts", 2.0));
    // 1.4 s later, as the ffmpeg CLI writes them (in the transport stream's 90 kHz).
    WriteRetimed(Path("zero.ts"), Path("in.ts"), "mpegts", [](unsigned, std::size_t, AVPacket& packet) {
        constexpr std::int64_t LATER = 126000;
        packet.pts += LATER;
        packet.dts += LATER;
    });
    const std::vector<StreamFacts> in = ReadMedia(Path("in.ts"));
    const double inputStart = std::min(FirstPts(in[0]), FirstPts(in[1]));
    ASSERT_GT(inputStart, 0.5) << "the transport stream starts late, as they do";
    const std::string output = Path(std::string("out.") + GetParam());
    for (const bool keepTimes : {false, true}) {
        SCOPED_TRACE(keepTimes ? "--keep-times" : "from 0");
        std::vector<std::string> arguments{"--json", "--verify", Path("in.ts"), output};
        if (keepTimes)
            arguments.insert(arguments.begin(), "--keep-times");
        const ToolRun run = Run(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const Json report = ParseJson(run.out);
        EXPECT_TRUE(report["verified"].boolean);
        const double offset = report["offset_seconds"].number;
        EXPECT_NEAR(offset, keepTimes ? 0 : inputStart, 1e-6);
        const std::vector<StreamFacts> out = ReadMedia(output);
        ASSERT_EQ(out.size(), in.size());
        // NUT keeps the transport stream's 90 kHz; Matroska milliseconds; MP4's reader applies the
        // edit list its writer makes for a stream that starts later, to a millisecond.
        const double tick = std::string(GetParam()) == "nut" ? 1e-4 : 0.0011;
        for (std::size_t s = 0; s < in.size(); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            ASSERT_EQ(out[s].times.size(), in[s].times.size());
            for (std::size_t p = 0; p < in[s].times.size(); ++p)
                ASSERT_NEAR(out[s].times[p].pts, in[s].times[p].pts - offset, tick) << "packet " << p;
        }
        if (!keepTimes) {
            EXPECT_NEAR(std::min(FirstPts(out[0]), FirstPts(out[1])), 0, tick);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ZeroBaseTest, ::testing::Values("mkv", "nut", "mp4"));

#if !defined(_WIN32)
// The top-level box of an MP4 named type: its size in bytes (0: none).
std::size_t Mp4BoxSize(const std::string& path, const char* type)
{
    const std::string bytes = ReadBytes(path);
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const auto* head = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t size =
            (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3];
        if (bytes.compare(at + 4, 4, type) == 0)
            return size;
        if (size < 8)
            break;
        at += size;
    }
    return 0;
}
#endif

// Matroska times AAC in milliseconds: 1024 samples at 48 kHz are stamped 21 or 22 ms apart. In
// MP4, which counts samples, each packet lasts its 1024 samples again (as after ffmpeg -c copy),
// its tables stay as small as ffmpeg's, and every packet stays within a millisecond (the input's
// own rounding, which Matroska's writer can do twice) and one sample of where the input puts it.
TEST_F(ToolTest, AudioOnACoarseTimeBaseIsStampedOnItsSampleGrid)
{
    MediaRecipe recipe = VideoAndAudio("matroska", 10.0);
    recipe.audio = AudioTrack{AV_CODEC_ID_AAC, 2, 48000, 0};
    WriteMedia(Path("in.mkv"), recipe);
    const ToolRun run = Run({"-q", "--json", "--verify", Path("in.mkv"), Path("out.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["verified"].boolean);
    const double offset = report["offset_seconds"].number;

    const StreamFacts in = ReadMedia(Path("in.mkv"))[1];
    const StreamFacts out = ReadMedia(Path("out.mp4"))[1];
    ASSERT_EQ(out.times.size(), in.times.size());
    EXPECT_EQ(out.packets, in.packets) << "payloads unchanged";
    int offGrid = 0;
    for (std::size_t p = 0; p < out.times.size(); ++p) {
        EXPECT_NEAR(out.times[p].pts, in.times[p].pts - offset, 0.001 + 1.0 / 48000 + 1e-9) << "packet " << p;
        if (p + 1 < out.times.size() && std::abs((out.times[p + 1].pts - out.times[p].pts) * 48000 - 1024) > 0.01)
            ++offGrid;
    }
    // Not even at the start, where the encoder's priming was cut and the input's stamps lie a whole
    // millisecond off (ffmpeg's copy, which keeps to half of one, gives way there by 8 samples).
    EXPECT_EQ(offGrid, 0) << "every packet lasts its 1024 samples";

#if !defined(_WIN32)
    Ffmpeg({"-i", Path("in.mkv"), "-c", "copy", Path("ffmpeg.mp4")});
    EXPECT_LE(Mp4BoxSize(Path("out.mp4"), "moov"), Mp4BoxSize(Path("ffmpeg.mp4"), "moov") + 64);
#endif
    EXPECT_EQ(DecodedAudio(Path("out.mp4")), DecodedAudio(Path("in.mkv")));
}

// ---- Files that hold less than their header states ------------------------------------------------

struct ShortCase {
    const char* name;
    std::function<std::string(ToolTest&)> make;
    const char* outputName;
};

void PrintTo(const ShortCase& cut, std::ostream* out)
{
    *out << cut.name;
}

std::vector<ShortCase> ShortCases()
{
    return {
        {"WavCutToAQuarter",
         [](ToolTest& t) {
             const std::string wav = t.ImaWav(4.0);
             TruncateFile(wav, static_cast<long>(ReadBytes(wav).size() / 4));
             return wav;
         },
         "out.mkv"},
        {"MatroskaCutInHalf",
         [](ToolTest& t) {
             WriteMedia(t.Path("in.mkv"), VideoAndAudio("matroska", 4.0));
             TruncateFile(t.Path("in.mkv"), static_cast<long>(ReadBytes(t.Path("in.mkv")).size() / 2));
             return t.Path("in.mkv");
         },
         "out.nut"},
    };
}

class ShortFileTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<ShortCase, bool>> {};

TEST_P(ShortFileTest, CarriesWhatIsThereWarnsAndReportsTheMissingSeconds)
{
    const auto& [cut, readAhead] = GetParam();
    const std::string input = cut.make(*this);
    std::vector<std::string> arguments{"--json", input, Path(cut.outputName)};
    if (readAhead)
        arguments.insert(arguments.begin(), "--read-ahead");
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + input + ": truncated: the file ends "), std::string::npos) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_EQ(report["complete"].type, Json::Type::Bool);
    EXPECT_FALSE(report["complete"].boolean);
    EXPECT_GT(report["missing_seconds"].number, 1.0) << run.out;
    EXPECT_LT(report["missing_seconds"].number, 4.0) << run.out;

    const std::vector<StreamFacts> in = ReadMedia(input);
    const std::vector<StreamFacts> out = ReadMedia(Path(cut.outputName));
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i].packets, in[i].packets) << "stream " << i << ": every packet the file holds";

    arguments.insert(arguments.begin(), "--strict");
    arguments.back() = Path("strict.mkv");
    const ToolRun refused = Run(arguments);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("truncated: the file ends "), std::string::npos) << refused.err;
    EXPECT_EQ(LineCount(refused.err), 1) << refused.err;
    EXPECT_FALSE(Exists("strict.mkv"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortFileTest, ::testing::Combine(::testing::ValuesIn(ShortCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ShortFileTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_ReadAhead" : "_Direct");
                         });

TEST_F(ToolTest, CompleteFileIsReportedComplete)
{
    const ToolRun run = Run({"--json", "-q", ImaWav(), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["complete"].boolean);
    EXPECT_EQ(report["missing_seconds"].number, 0);
}

// ---- Failures that say why --------------------------------------------------------------------------

TEST_F(ToolTest, FailureLineCarriesFfmpegsOwnReason)
{
    // QuickTime's muxer refuses FLAC in a .mov (it holds it only in MP4) and logs why.
    MediaRecipe recipe;
    recipe.format = "matroska";
    recipe.audio = AudioTrack{AV_CODEC_ID_FLAC, 1, 22050, 0};
    WriteMedia(Path("in.mkv"), recipe);
    const ToolRun run = Run({Path("in.mkv"), Path("out.mov")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("out.mov: cannot write the mov header: Invalid argument (flac only supported in MP4.)"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Exists("out.mov"));
}

}  // namespace
}  // namespace Ombrix::Testing
