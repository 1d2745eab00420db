// Exact clips (--exact) and their plan (--plan): into MP4 the output shows exactly the input's
// pictures from the first at or after --start to the last before --end, while every packet is the
// input's (--verify); the audio starts on the same sample as the video; --plan's figures are the
// run's; containers and jobs that cannot take an exact cut refuse it in one line.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/tools/CutMedia.h"
#include "tests/tools/MiniJson.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

constexpr double EPSILON = 1e-6;
constexpr double START = 2.5;  // between key frames (every 2 s), not on a picture's start
constexpr double END = 4.3;

struct ExactInput {
    const char* name;
    const char* extension;
    const char* encoder;  // skipped when the ffmpeg CLI lacks it
    const char* demuxer;  // or the tool's FFmpeg this
    std::vector<std::string> codecArguments;
    // Where the matrix cuts it ends: by default between two pictures shown in decoding order; a
    // pyramid's between the pictures of one group, so that a reference shown after END comes
    // along, and with it a picture shown between END and that reference.
    double end = END;
};
void PrintTo(const ExactInput& input, std::ostream* out)
{
    *out << input.name;
}

// Key frames every 2 s at 25 pictures a second; audio a chirp, so that a shift by any number of
// samples shows.
const std::vector<ExactInput>& ExactInputs()
{
    static const std::vector<ExactInput> inputs = {
        {"h264_closed_gop_mp4",
         "mp4",
         "libx264",
         "mov",
         {"-c:v", "libx264", "-x264-params", "keyint=50:min-keyint=50:scenecut=0:bframes=2", "-pix_fmt", "yuv420p",
          "-c:a", "aac"}},
        {"h264_b_pyramid_mkv",
         "mkv",
         "libx264",
         "matroska",
         {"-c:v", "libx264", "-x264-params", "keyint=50:min-keyint=50:scenecut=0:bframes=3:b-adapt=0:b-pyramid=normal",
          "-pix_fmt", "yuv420p", "-c:a", "aac"},
         4.24},
        {"hevc_open_gop_mkv",
         "mkv",
         "libx265",
         "matroska",
         {"-c:v", "libx265", "-x265-params", "keyint=50:min-keyint=50:scenecut=0:open-gop=1:log-level=error",
          "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {"mpeg2_interlaced_ts",
         "ts",
         "mpeg2video",
         "mpegts",
         {"-vf", "setfield=tff", "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-g", "50", "-bf", "2",
          "-b:v", "2M", "-c:a", "mp2"}},
        {"vp9_webm",
         "webm",
         "libvpx-vp9",
         "matroska",
         {"-c:v", "libvpx-vp9", "-g", "50", "-deadline", "realtime", "-b:v", "400k", "-c:a", "libopus"}},
    };
    return inputs;
}

// Whether the ffmpeg CLI, which makes the inputs, has encoder, and the FFmpeg the tool runs with
// reads the container made with it (a trimmed build may lack either).
bool CanMake(const ToolTest& test, const char* encoder, const char* demuxer)
{
    const std::string encoders = test.Ffmpeg({"-hide_banner", "-encoders"});
    return encoders.find(std::string(" ") + encoder + " ") != std::string::npos &&
           av_find_input_format(demuxer) != nullptr && av_guess_format("mp4", nullptr, nullptr) != nullptr;
}

std::string MakeInput(const ToolTest& test, const ExactInput& input)
{
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc=d=6:s=160x120:r=25",
                                          "-f", "lavfi", "-i", "aevalsrc=sin(2*PI*(200+300*t)*t):s=48000:d=6"};
    arguments.insert(arguments.end(), input.codecArguments.begin(), input.codecArguments.end());
    const std::string path = test.Path(std::string("in.") + input.extension);
    arguments.push_back(path);
    test.Ffmpeg(arguments);
    return path;
}

int StreamOf(const std::vector<TimedStream>& streams, const std::string& media)
{
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].media == media)
            return static_cast<int>(i);
    return -1;
}

// Mono 16-bit samples of the first audio stream, decoded by the ffmpeg CLI; before: its arguments
// ahead of -i (a seek).
std::vector<std::int16_t> DecodeAudio(const ToolTest& test, const std::string& path,
                                      std::vector<std::string> before = {})
{
    before.insert(before.end(), {"-i", path, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"});
    const std::string bytes = test.Ffmpeg(before);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The shift (in samples, within +-range) at which cut's samples from 0.1 s on best match those of
// reference: 0 when cut starts on reference's first sample.
int AudioShift(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& cut, int range)
{
    constexpr std::size_t FROM = 4800, SPAN = 2400;
    int best = 0;
    std::uint64_t bestDifference = UINT64_MAX;
    for (int shift = -range; shift <= range; ++shift) {
        const long at = static_cast<long>(FROM) + shift;
        if (at < 0 || static_cast<std::size_t>(at) + SPAN > reference.size() || FROM + SPAN > cut.size())
            continue;
        std::uint64_t difference = 0;
        for (std::size_t i = 0; i < SPAN; i += 2)
            difference +=
                static_cast<std::uint64_t>(std::abs(reference[static_cast<std::size_t>(at) + i] - cut[FROM + i]));
        if (difference < bestDifference) {
            bestDifference = difference;
            best = shift;
        }
    }
    return best;
}

class ExactCutTest : public ToolTest, public ::testing::WithParamInterface<ExactInput> {};

TEST_P(ExactCutTest, ShowsThePicturesFromStartToEndWithEveryPacketCopied)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const ExactInput& kind = GetParam();
    if (!CanMake(*this, kind.encoder, kind.demuxer))
        GTEST_SKIP() << "no " << kind.encoder << " in the ffmpeg CLI or no " << kind.demuxer << " here";
    const std::string input = MakeInput(*this, kind);
    // An older FFmpeg may not read back what it writes of some codec into MP4 (VP9 on FFmpeg 4), or
    // give times that need repair there (HEVC from Matroska on FFmpeg 4), with or without a cut.
    if (Run({"--quiet", "--strict", "--verify", input, Path("copy.mp4")}).status != 0)
        GTEST_SKIP() << "this FFmpeg does not carry " << kind.name << " into MP4 untouched at all";
    const std::string output = Path("exact.mp4");
    char end[32];
    std::snprintf(end, sizeof end, "%.3f", kind.end);
    const std::vector<std::string> cut = {"--start", "2.5", "--end", end, "--json", input, output};

    std::vector<std::string> plan = cut;
    plan.insert(plan.begin(), "--plan");
    const ToolRun planned = Run(plan);
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_FALSE(Exists("exact.mp4")) << "--plan wrote OUTPUT";

    std::vector<std::string> exact = cut;
    exact.insert(exact.begin(), {"--exact", "--verify"});
    const ToolRun run = Run(exact);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DecodeErrors(output), "");

    // The pictures the input shows in [START, END), each the same, none before or after.
    const double inStart = FileStart(input);
    const std::vector<TimedStream> in = ReadTimed(input);
    const int inVideo = StreamOf(in, "video");
    ASSERT_GE(inVideo, 0);
    const std::vector<std::string> inPictures = DecodePictures(*this, input);
    const std::vector<double> inTimes = PresentationTimes(in[static_cast<std::size_t>(inVideo)]);
    ASSERT_EQ(inPictures.size(), inTimes.size());
    std::vector<std::string> wanted;
    double firstWanted = -1;
    for (std::size_t i = 0; i < inPictures.size(); ++i)
        if (inTimes[i] - inStart >= START - EPSILON && inTimes[i] - inStart < kind.end - EPSILON) {
            if (wanted.empty())
                firstWanted = inTimes[i] - inStart;
            wanted.push_back(inPictures[i]);
        }
    ASSERT_FALSE(wanted.empty());
    EXPECT_EQ(DecodePictures(*this, output), wanted);

    // The report: what was carried but hidden, the same figures as the plan's.
    const Json report = ParseJson(run.out);
    ASSERT_TRUE(report.Has("cuts"));
    const Json& figures = report["cuts"][0];
    EXPECT_EQ(figures["mode"].text, "exact");
    EXPECT_NEAR(figures["exact"]["start_seconds"].number, firstWanted, 0.001);
    const std::vector<TimedStream> out = ReadTimed(output);
    const int outVideo = StreamOf(out, "video");
    ASSERT_GE(outVideo, 0);
    EXPECT_EQ(out[static_cast<std::size_t>(outVideo)].packets.size(),
              wanted.size() + static_cast<std::size_t>(figures["exact"]["hidden_pictures"].number) +
                  static_cast<std::size_t>(figures["exact"]["hidden_past_end_pictures"].number))
        << "every packet carried is shown or counted as hidden";
    const Json plannedReport = ParseJson(planned.out);
    const Json& before = plannedReport["plan"][0];
    for (const char* way : {"copy", "exact"})
        for (const auto& member : figures[way].members)
            EXPECT_EQ(before[way][member.first].number, member.second.number) << way << "." << member.first;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExactCutTest, ::testing::ValuesIn(ExactInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

struct AudioForm {
    const char* name;
    std::vector<std::string> arguments;  // the tool's, besides the cut
    const char* output;
};
void PrintTo(const AudioForm& form, std::ostream* out)
{
    *out << form.name;
}

class ExactAudioTest : public ToolTest, public ::testing::WithParamInterface<AudioForm> {};

// With video the audio starts on the first picture's time; alone, on START itself.
TEST_P(ExactAudioTest, AudioFromAnMp4StartsOnTheFirstSampleShown)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    if (!CanMake(*this, "libx264", "mov"))
        GTEST_SKIP() << "no libx264 in the ffmpeg CLI or no MP4 here";
    const AudioForm& form = GetParam();
    const std::string input = MakeInput(*this, ExactInputs()[0]);
    std::vector<std::string> arguments = {"--exact", "--start", "2.5", "--end", "4.3", "--json"};
    arguments.insert(arguments.end(), form.arguments.begin(), form.arguments.end());
    arguments.insert(arguments.end(), {input, Path(form.output)});
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const double first = ParseJson(run.out)["cuts"][0]["exact"]["start_seconds"].number;
    // ffmpeg's own decode from that time, trimmed to the sample by the input's times.
    char at[32];
    std::snprintf(at, sizeof at, "%.6f", first);
    const std::vector<std::int16_t> reference = DecodeAudio(*this, input, {"-ss", at});
    const std::vector<std::int16_t> cut = DecodeAudio(*this, Path(form.output));
    EXPECT_EQ(AudioShift(reference, cut, 1024), 0);
    // And it ends with the video (alone: at END), within one audio frame.
    EXPECT_NEAR(static_cast<double>(cut.size()) / 48000, END - first, 1024.0 / 48000);
}

INSTANTIATE_TEST_SUITE_P(Forms, ExactAudioTest,
                         ::testing::ValuesIn(std::vector<AudioForm>{
                             {"with_video", {}, "exact.mp4"},
                             {"audio_alone", {"--map", "a"}, "audio.mp4"},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

// How long the MP4 at path is presented: its movie header's duration, which the longest edit list
// gives (read from the file itself: FFmpeg's readers of different series derive it differently).
double PresentedSeconds(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The movie box comes after the media: its header is the last "mvhd" in the file.
    const std::size_t at = bytes.rfind("mvhd");
    if (at == std::string::npos || at + 32 > bytes.size())
        return -1;
    const auto field = [&](std::size_t offset, int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
        return value;
    };
    const bool wide = bytes[at + 4] == 1;
    const std::size_t times = at + 8;  // after the type, the version and the flags
    const std::uint64_t timescale = field(times + (wide ? 16 : 8), 4);
    const std::uint64_t duration = field(times + (wide ? 20 : 12), wide ? 8 : 4);
    return timescale == 0 ? -1 : static_cast<double>(duration) / static_cast<double>(timescale);
}

// Without --start the output's 0 is the earliest stream's start (here the audio's, before the
// video's): the video is shown to the end of its last picture before END, counted from there.
TEST_F(ExactCutTest, EndOnlyEndsWithTheLastPictureWhereverTheVideoStarts)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    if (!CanMake(*this, "libx264", "matroska"))
        GTEST_SKIP() << "no libx264 in the ffmpeg CLI or no Matroska here";
    const std::string input = MakeInput(*this, ExactInputs()[1]);
    const ToolRun run = Run({"--exact", "--end", "2.0", "--json", input, Path("exact.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    const double start = report["cuts"][0]["exact"]["start_seconds"].number;
    const double end = report["cuts"][0]["exact"]["end_seconds"].number;
    ASSERT_GT(start, 0.0) << "the input's video should start after its audio";
    // The video, after an empty edit up to its first picture, is shown to the end of the last
    // picture before END: the longest edit, as the audio ends with its packet holding END.
    EXPECT_NEAR(PresentedSeconds(Path("exact.mp4")), end, 0.002);
}

// --plan --keep: each range's figures are those the joined copy then has, piece by piece.
TEST_F(ExactCutTest, PlanOfKeptRangesIsWhatTheirCopyDoes)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    if (!CanMake(*this, "libx264", "mov"))
        GTEST_SKIP() << "no libx264 in the ffmpeg CLI or no MP4 here";
    const std::string input = MakeInput(*this, ExactInputs()[0]);
    const std::vector<std::string> keep = {"--keep", "2.5-4.3", "--keep", "0.7-1.5", "--json", input, Path("kept.mp4")};
    std::vector<std::string> plan = keep;
    plan.insert(plan.begin(), "--plan");
    const ToolRun planned = Run(plan);
    ASSERT_EQ(planned.status, 0) << planned.err;
    EXPECT_FALSE(Exists("kept.mp4"));
    const ToolRun run = Run(keep);
    ASSERT_EQ(run.status, 0) << run.err;

    const Json figures = ParseJson(planned.out);
    const Json report = ParseJson(run.out);
    ASSERT_EQ(figures["plan"].items.size(), 2u);
    ASSERT_EQ(report["joins"].items.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& cut = figures["plan"][i];
        EXPECT_TRUE(cut["exact"].type == Json::Type::Null) << "an exact cut of a join offered";
        const Json& streams = report["joins"][i]["streams"];
        EXPECT_NEAR(streams[0]["first_seconds"].number, cut["copy"]["start_seconds"].number, 0.001) << "piece " << i;
        EXPECT_NEAR(streams[1]["first_seconds"].number - streams[0]["first_seconds"].number,
                    cut["copy"]["av_offset_seconds"].number, 0.001)
            << "piece " << i;
    }
}

struct Refusal {
    const char* name;
    std::vector<std::string> arguments;  // before INPUT
    const char* output;
    const char* says;  // what the one line names as the way that works
    int status = 2;    // usage, unless the input itself is the reason
};
void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class ExactRefusalTest : public ToolTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ExactRefusalTest, SaysWhyInOneLineAndWritesNothing)
{
    const Refusal& refusal = GetParam();
    const std::string input = ImaWav(1.0);
    std::vector<std::string> arguments = refusal.arguments;
    arguments.insert(arguments.end(), {input, Path(refusal.output)});
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.status, refusal.status) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(refusal.says), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(refusal.output));
    EXPECT_TRUE(Temporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactRefusalTest,
    ::testing::ValuesIn(std::vector<Refusal>{
        {"into_matroska", {"--exact", "--start", "0.5"}, "out.mkv", "write mp4 or mov"},
        {"into_nut", {"--exact", "--start", "0.5"}, "out.nut", "write mp4 or mov"},
        {"fragmented_mp4", {"--exact", "--start", "0.5", "--fragment", "1"}, "out.mp4", "plain mp4 or mov"},
        {"without_a_cut", {"--exact"}, "out.mp4", "needs --start, --end or --duration"},
        {"with_keep", {"--exact", "--keep", "0.1-0.5"}, "out.mp4", "not a join, --keep or --split"},
        {"with_keep_times", {"--exact", "--start", "0.5", "--keep-times"}, "out.mp4", "not with --keep-times"},
        {"plan_of_a_split", {"--plan", "--split", "at:0.5"}, "out.mp4", "not a join or --split"},
        {"plan_past_the_end", {"--plan", "--start", "5"}, "out.mp4", "at or past the end of the input", 1},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A muxer that fragments on its own (ISMV) is found out by the file it wrote, which is removed.
TEST_F(ExactRefusalTest, AFileWhoseEditListsCannotTrimItIsNotKept)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    if (!CanMake(*this, "libx264", "mov") || av_guess_format("ismv", nullptr, nullptr) == nullptr)
        GTEST_SKIP() << "no libx264 in the ffmpeg CLI or no ismv muxer here";
    const std::string input = MakeInput(*this, ExactInputs()[0]);
    const ToolRun run = Run({"--exact", "--start", "2.5", input, Path("out.ismv")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("write a plain mp4 or mov"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("out.ismv"));
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(ExactRefusalTest, NeedsAFileToReadTwice)
{
#if defined(_WIN32)
    GTEST_SKIP() << "standard input from a file is the POSIX shell's";
#endif
    const ToolRun run = Run({"--exact", "--start", "0.5", "-", Path("out.mp4")});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("INPUT must be a file"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("out.mp4"));
}

}  // namespace
}  // namespace Ombrix::Testing
