// An input whose header states a length but that yields no packet at all: no complete result. The
// run carries what there is (nothing) with the one warning a truncated file gets, reports the whole
// stated length missing, and --strict fails it.

#include <string>

#include <gtest/gtest.h>

#include "tests/common/MediaFiles.h"
#include "tests/tools/ToolFixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Ombrix::Testing {
namespace {

// Where a Matroska file's first block starts: past the first Cluster's ID, its size and its time.
long FirstMatroskaBlock(const std::string& bytes)
{
    const std::size_t cluster = bytes.find("\x1f\x43\xb6\x75");
    if (cluster == std::string::npos)
        return static_cast<long>(bytes.size());
    // An EBML number's length is told by its first byte's leading zeros.
    const auto numberLength = [&](std::size_t at) {
        std::size_t length = 1;
        for (unsigned mask = 0x80; mask != 0 && !(static_cast<unsigned char>(bytes[at]) & mask); mask >>= 1)
            ++length;
        return length;
    };
    std::size_t at = cluster + 4;
    at += numberLength(at);               // the cluster's size
    const std::size_t timeSize = at + 1;  // past the Timestamp's ID (0xE7)
    std::size_t value = static_cast<unsigned char>(bytes[timeSize]) & 0x7f;
    at = timeSize + numberLength(timeSize) + value;
    return static_cast<long>(at);
}

TEST_F(ToolTest, AnInputThatStatesALengthButYieldsNoPacketIsNoCompleteResult)
{
    const std::string input = Path("in.mkv");
    // Its header states 3 s; the file ends where its first block would begin.
    MediaRecipe recipe;
    recipe.format = "matroska";
    recipe.seconds = 3.0;
    recipe.video = VideoTrack{AV_CODEC_ID_MPEG4, 64, 48, {25, 1}, false, 0};
    recipe.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
    WriteMedia(input, recipe);
    TruncateFile(input, FirstMatroskaBlock(ReadBytes(input)));
    for (const bool readAhead : {false, true}) {
        const ToolRun run = readAhead ? Run({"--json", "--read-ahead", input, Path("out.mp4")})
                                      : Run({"--json", input, Path("out.mp4")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("warning: " + input + ": truncated: the file ends "), std::string::npos) << run.err;
        const Json report = ParseJson(run.out);
        EXPECT_FALSE(report["complete"].boolean) << run.out;
        EXPECT_NEAR(report["missing_seconds"].number, 3.0, 0.05) << run.out;
    }
    const ToolRun strict = Run({"--strict", input, Path("strict.mp4")});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_EQ(LineCount(strict.err), 1) << strict.err;
    EXPECT_NE(strict.err.find("truncated: the file ends "), std::string::npos) << strict.err;
    EXPECT_FALSE(Exists("strict.mp4"));
}

}  // namespace
}  // namespace Ombrix::Testing
