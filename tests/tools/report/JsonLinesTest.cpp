// The tool's JSON lines for any file name: a name that is not UTF-8 is given lossily and as its
// exact bytes, and every line stays strict JSON (the schema check reads them as a strict parser
// does); a failed run with --json answers on stdout as a batch line does.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace Ombrix::Testing {
namespace {

std::vector<Json> JsonLinesOf(const std::string& text)
{
    std::vector<Json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (text[start] == '{')
            lines.push_back(ParseJson(text.substr(start, end - start)));
    return lines;
}

#if !defined(_WIN32)
// Windows keeps names as UTF-16, which the tool is given as UTF-8: a name of Latin-1 bytes cannot
// be made there.
// Latin-1 "café": the byte 0xE9 alone is no UTF-8.
const std::string LATIN1_NAME = "caf\xe9";

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

TEST_F(ToolTest, ANameThatIsNotUtf8IsGivenLossilyAndAsItsExactBytes)
{
    const std::string input = Path(LATIN1_NAME + ".wav");
    std::filesystem::copy_file(ImaWav(), input);
    const ToolRun run = Run({"--json", "--progress=json", "--quiet", input, Path(LATIN1_NAME + ".mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(Exists(LATIN1_NAME + ".mkv"));
    const std::vector<Json> reports = JsonLinesOf(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    EXPECT_NE(run.out.find("caf\\ufffd.wav\""), std::string::npos) << run.out;
    EXPECT_EQ(reports[0]["input_bytes"].text, Hex(input));
    EXPECT_EQ(reports[0]["output_bytes"].text, Hex(Path(LATIN1_NAME + ".mkv")));
    const std::vector<Json> progress = JsonLinesOf(run.err);
    ASSERT_FALSE(progress.empty()) << run.err;
    EXPECT_EQ(progress.back()["input_bytes"].text, Hex(input));

    // A UTF-8 name is exact as a string: no bytes field.
    const ToolRun plain = Run({"--json", ImaWav(), Path("caf\xc3\xa9.mkv")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(ParseJson(plain.out)["output"].text.empty());
    EXPECT_FALSE(ParseJson(plain.out).Has("output_bytes"));
}

TEST_F(ToolTest, ABatchGivesEveryLineAnyNameAsStrictJson)
{
    std::filesystem::copy_file(ImaWav(), Path(LATIN1_NAME + ".wav"));
    const ToolRun run = Run({"--json", "--quiet", "--output-dir", Path("out"), Path(LATIN1_NAME + ".wav"),
                             Path(LATIN1_NAME + "-missing.wav")});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<Json> lines = JsonLinesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const Json& line : lines) {
        SCOPED_TRACE(run.out);
        const std::string name = LATIN1_NAME + (line.Has("error") ? "-missing" : "");
        EXPECT_EQ(line["input_bytes"].text, Hex(Path(name + ".wav")));
        EXPECT_EQ(line["output_bytes"].text, Hex(Path("out/" + name + ".mkv")));
    }
    EXPECT_EQ(lines[0].Has("error") + lines[1].Has("error"), 1) << "one file was done, one failed";
}
#endif

// --progress=json names the phase: the copy, then once as --verify reads OUTPUT back.
TEST_F(ToolTest, ProgressJsonNamesTheVerifyPhase)
{
    const ToolRun run = Run({"--quiet", "--verify", "--progress=json", ImaWav(), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Json> lines = JsonLinesOf(run.err);
    ASSERT_GE(lines.size(), 2u) << run.err;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i]["phase"].text, "copy") << run.err;
    EXPECT_EQ(lines.back()["phase"].text, "verify") << run.err;
    EXPECT_EQ(lines.back()["packets"].number, lines[lines.size() - 2]["packets"].number) << "the copy's counts";
}

// Every job's progress lines say what is true: the input being read (a join's or --keep's piece),
// a position within the duration, and the end's line once.
TEST_F(ToolTest, ProgressLinesOfEveryJobNameTheInputReadAndStayWithinTheDuration)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    // Enough packets (the demuxer reads a few blocks at a time) for lines while each piece is copied.
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 30.0;
    recipe.audio = AudioTrack{AV_CODEC_ID_ADPCM_IMA_WAV, 1, 22050, 256};
    const std::string first = Path("first.wav");
    const std::string second = Path("second.wav");
    WriteMedia(first, recipe);
    WriteMedia(second, recipe);
    const std::size_t packets = ReadMedia(first)[0].packets.size();
    // Video with a key frame every 2 s: a --keep range starts at the one before it.
    const std::string video = Path("video.mp4");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=d=6:r=25:s=64x48", "-c:v", "libx264", "-g", "50", video});
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> inputs;  // the lines' inputs, in order
        std::size_t packets;
        double duration;  // of what is written
    } cases[] = {
        {"copy", {first, Path("copy.mkv")}, {first}, packets, 30},
        {"join", {"--join", first, second, Path("join.mkv")}, {first, second}, 2 * packets, 60},
        {"keep", {"--keep", "0-20", "--keep", "10-30", first, Path("keep.mkv")}, {first}, 0, 40},
        {"keepFromKeyFrames", {"--keep", "1-2", "--keep", "3-4", video, Path("frames.mkv")}, {video}, 0, 4},
        {"split", {"--split", "duration:10", first, Path("part.mkv")}, {first}, packets, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--quiet", "--progress=json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = Run(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<Json> lines = JsonLinesOf(run.err);
        ASSERT_GE(lines.size(), c.inputs.size()) << run.err;
        std::size_t piece = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Json& line = lines[i];
            while (piece + 1 < c.inputs.size() && line["input"].text != c.inputs[piece])
                ++piece;
            EXPECT_EQ(line["input"].text, c.inputs[piece]) << run.err;
            EXPECT_LE(line["position"].number, line["duration"].number) << run.err;
            if (i > 0) {
                EXPECT_GT(line["packets"].number, lines[i - 1]["packets"].number) << "printed twice:\n" << run.err;
            }
        }
        EXPECT_EQ(piece + 1, c.inputs.size()) << "every piece named:\n" << run.err;
        // Within a packet: a range starts at the packet or key frame before it.
        EXPECT_NEAR(lines.back()["duration"].number, c.duration, 0.5) << run.err;
        if (c.packets != 0) {
            EXPECT_EQ(lines.back()["packets"].number, static_cast<double>(c.packets)) << run.err;
        }
    }
}

// One run with --json prints an object on stdout however it ends, as each file of a batch does.
TEST_F(ToolTest, AFailedRunWithJsonPrintsAnErrorObject)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* error;
    };
    const std::vector<Case> cases{
        {{"--json", Path("missing.wav"), Path("out.mkv")}, 1, "missing.wav: cannot open: No such file or directory"},
        {{"--json", ImaWav(), Path("out.nosuchext")}, 2, "out.nosuchext: no container known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        ASSERT_EQ(LineCount(run.out), 1) << run.out;
        const Json line = ParseJson(run.out);
        EXPECT_EQ(line["schema"].number, 1);
        EXPECT_EQ(line["input"].text, c.arguments[1]);
        EXPECT_EQ(line["output"].text, c.arguments[2]);
        EXPECT_NE(line["error"].text.find(c.error), std::string::npos) << line["error"].text;
        // The same line as on stderr.
        EXPECT_EQ("lossless-remux: " + line["error"].text + "\n", run.err);
    }
}

}  // namespace
}  // namespace Ombrix::Testing
