// --verify reads the finished output back and compares every packet with what was read: a good
// copy reports "verified": true and is what a run without --verify writes; a copy damaged after
// writing fails with the first difference, and neither it nor a temporary file is left.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/Platform.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct GoodCase {
    const char* name;
    MediaRecipe recipe;
    const char* inputName;
    const char* outputName;
    std::vector<std::string> options;
};

void PrintTo(const GoodCase& good, std::ostream* out)
{
    *out << good.name;
}

MediaRecipe Recipe(const char* format, std::optional<VideoTrack> video, std::optional<AudioTrack> audio)
{
    MediaRecipe recipe;
    recipe.format = format;
    recipe.video = video;
    recipe.audio = audio;
    return recipe;
}

std::vector<GoodCase> GoodCases()
{
    const AudioTrack ima{};
    const AudioTrack pcm{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    const AudioTrack mp2{AV_CODEC_ID_MP2, 2, 44100, 0};
    const AudioTrack aac{AV_CODEC_ID_AAC, 2, 44100, 0};
    const VideoTrack bFrames{AV_CODEC_ID_MPEG4, 64, 48, {25, 1}, false, 2};
    const VideoTrack interlaced{AV_CODEC_ID_MPEG2VIDEO, 64, 48, {25, 1}, true, 2};
    const VideoTrack intra{AV_CODEC_ID_MPEG4, 64, 48, {25, 1}, false, 0};
    return {
        {"ImaWavToMkv", Recipe("wav", std::nullopt, ima), "in.wav", "out.mkv", {}},
        {"ImaWavToWav", Recipe("wav", std::nullopt, ima), "in.wav", "out.wav", {}},
        {"PcmWavToMkv", Recipe("wav", std::nullopt, pcm), "in.wav", "out.mkv", {}},
        {"PcmMkvToWav", Recipe("matroska", std::nullopt, pcm), "in.mkv", "out.wav", {}},
        {"BFramesNutToMkv", Recipe("nut", bFrames, mp2), "in.nut", "out.mkv", {}},
        {"BFramesMp4ToMp4", Recipe("mp4", bFrames, aac), "in.mp4", "out.mp4", {}},
        {"InterlacedMkvToNutReadAhead", Recipe("matroska", interlaced, mp2), "in.mkv", "out.nut", {"--read-ahead"}},
        {"NutFromHalfASecondOn", Recipe("nut", intra, mp2), "in.nut", "out.mkv", {"--start", "0.5"}},
    };
}

class VerifyGoodTest : public ToolTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(VerifyGoodTest, AGoodCopyIsVerified)
{
    const GoodCase& good = GetParam();
    WriteMedia(Path(good.inputName), good.recipe);
    std::vector<std::string> arguments{"--json", "-q", "--verify"};
    arguments.insert(arguments.end(), good.options.begin(), good.options.end());
    arguments.insert(arguments.end(), {Path(good.inputName), Path(good.outputName)});
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_EQ(report["verified"].type, Json::Type::Bool);
    EXPECT_TRUE(report["verified"].boolean) << run.out;
    EXPECT_FALSE(report.Has("mismatch"));
    EXPECT_TRUE(Exists(good.outputName));
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyGoodTest, ::testing::ValuesIn(GoodCases()),
                         [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

TEST_F(ToolTest, VerifyChangesNothingThatIsWritten)
{
    // NUT writes the same bytes for the same packets (Matroska would not: it draws a segment UID).
    const std::string input = ImaWav();
    ASSERT_EQ(Run({"-q", input, Path("plain.nut")}).status, 0);
    const ToolRun verified = Run({"-q", "--verify", input, Path("verified.nut")});
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(ReadBytes(Path("verified.nut")), ReadBytes(Path("plain.nut")));
    const ToolRun report = Run({"--json", "-q", input, Path("again.nut")});
    EXPECT_FALSE(ParseJson(report.out).Has("verified")) << "no claim without --verify";
}

// Two copies of one MPEG-TS file back to back: the second half's time stamps go back, so the tool
// moves those packets later; --verify counts them (the report's timestamps_adjusted) instead of
// calling their new times a difference, and compares everything else of them.
TEST_F(ToolTest, ARepairedTimeIsCountedNotCompared)
{
    OMBRIX_SKIP_ON_WINDOWS("the ffmpeg CLI makes this input; the Windows build runs without it");
    const ToolRun made = RunTool("/usr/bin/env",
                                 {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=d=1:s=64x48", "-c:v", "mpeg2video", "-bf", "0", Path("half.ts")},
                                 folder);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string half = ReadBytes(Path("half.ts"));
    std::ofstream(Path("joined.ts"), std::ios::binary) << half << half;
    const ToolRun run = Run({"--json", "-q", "--verify", Path("joined.ts"), Path("out.nut")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["verified"].boolean) << run.out;
    EXPECT_GT(report["streams"][0]["timestamps_adjusted"].number, 0) << run.out;
}

// The faults test build flips one byte of what --verify reads back of the finished file: in the middle of the
// file, inside some packet's payload. What the damage is depends on the codec: ADPCM packets are
// compared one by one, PCM as one sequence of bytes.
struct DamageCase {
    const char* name;
    AudioTrack audio;
    const char* differs;
};

void PrintTo(const DamageCase& damage, std::ostream* out)
{
    *out << damage.name;
}

class VerifyDamageTest : public ToolTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(VerifyDamageTest, ADamagedCopyFailsWithTheFirstDifferenceAndIsRemoved)
{
    const DamageCase& damage = GetParam();
    MediaRecipe recipe = Recipe("wav", std::nullopt, damage.audio);
    recipe.seconds = 2.0;
    WriteMedia(Path("in.wav"), recipe);
    ASSERT_EQ(Run({"-q", Path("in.wav"), Path("probe.mkv")}).status, 0);
    const auto size = static_cast<long long>(std::filesystem::file_size(Path("probe.mkv")));

    std::ofstream(Path("out.mkv")) << "older output";
    // The shipped program reads no such variable: only the faults test build has the seam.
    const std::vector<std::string> flip{"LOSSLESS_REMUX_TEST_DAMAGE_OFFSET=" + std::to_string(size / 2)};
    const ToolRun shipped = Run({"-q", "--verify", Path("in.wav"), Path("shipped.mkv")}, flip);
    EXPECT_EQ(shipped.status, 0) << shipped.err;
    const ToolRun run = RunProgram(FaultsToolPath(), {"--json", "--verify", Path("in.wav"), Path("out.mkv")}, flip);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("out.mkv: --verify found a difference in stream 0, packet "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string("(") + damage.differs + ")"), std::string::npos) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_EQ(report["verified"].type, Json::Type::Bool);
    EXPECT_FALSE(report["verified"].boolean);
    EXPECT_EQ(report["mismatch"]["stream"].number, 0);
    EXPECT_EQ(report["mismatch"]["differs"].text, damage.differs);
    EXPECT_EQ(ReadBytes(Path("out.mkv")), "older output") << "the damaged copy never takes OUTPUT's place";
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyDamageTest,
                         ::testing::Values(DamageCase{"AdpcmPacket", AudioTrack{}, "hash"},
                                           DamageCase{"PcmBytes", AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0},
                                                      "bytes"}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A WAV whose header states another size than the file holds (as RIFF's 32-bit fields do past 4 GiB)
// reads back with every packet intact, and still fails --verify: the faults build flips a byte of
// the RIFF size that the read back sees.
TEST_F(ToolTest, AWavWhoseHeaderMisstatesItsSizeFailsVerify)
{
    WriteMedia(Path("in.wav"), Recipe("wav", std::nullopt, AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0}));
    const ToolRun run = RunProgram(FaultsToolPath(), {"--json", "--verify", Path("in.wav"), Path("out.wav")},
                                   {"LOSSLESS_REMUX_TEST_DAMAGE_OFFSET=5"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("(stated size): RIFF states "), std::string::npos) << run.err;
    EXPECT_EQ(ParseJson(run.out)["mismatch"]["differs"].text, "stated size") << run.out;
    EXPECT_FALSE(Exists("out.wav"));
}

}  // namespace
}  // namespace Ombrix::Testing
