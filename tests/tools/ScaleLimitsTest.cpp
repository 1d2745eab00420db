// Splits and joins within the process's limits: a split of an input whose length is unknown plans
// its parts as it reaches them (under an address-space limit), and a join opens its inputs one at a
// time (under a descriptor limit), and a split closes each part once it is finished.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

bool Sanitized()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Standard input, MPEG-TS: no length known, times on every packet. Parts in TS too: FFmpeg 4's
// Matroska muxer wants H.264's parameter sets before the first packet, which a TS does not give.
TEST_F(ToolTest, SplitOfUnknownLengthFitsInAnAddressSpaceLimit)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    if (Sanitized())
        GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-g", "25", "-f",
            "mpegts", Path("in.ts")});
    const ToolRun run = RunTool("/bin/sh",
                                {"-c", "ulimit -v 1000000 && exec \"$0\" \"$@\" < '" + Path("in.ts") + "'", ToolPath(),
                                 "-q", "--split", "duration:1", "-", Path("out.ts")},
                                folder);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* part : {"out-001.ts", "out-002.ts", "out-003.ts", "out-004.ts"}) {
        ASSERT_TRUE(Exists(part)) << part;
        EXPECT_EQ(DecodeErrors(Path(part)), "") << part;
    }
    EXPECT_FALSE(Exists("out-005.ts"));
}

TEST_F(ToolTest, JoinOfManyInputsFitsInADescriptorLimit)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2", "-c:v", "libx264", Path("in.mkv")});
    std::vector<std::string> arguments{"-c", "ulimit -n 48 && exec \"$0\" \"$@\"", ToolPath(), "-q", "--join"};
    for (int i = 0; i < 150; ++i)
        arguments.push_back(Path("in.mkv"));
    arguments.push_back(Path("out.mkv"));
    const ToolRun run = RunTool("/bin/sh", arguments, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DecodeErrors(Path("out.mkv")), "");
    // Every input's five frames.
    const std::string packets = Ffmpeg({"-i", Path("out.mkv"), "-map", "0", "-c", "copy", "-f", "framemd5", "-"});
    EXPECT_EQ(LineCount(packets) -
                  LineCount(Ffmpeg({"-i", Path("in.mkv"), "-map", "0", "-c", "copy", "-f", "framemd5", "-"})),
              149 * 5);
}

// Every frame a key frame: a part per frame, each closed once finished.
TEST_F(ToolTest, SplitIntoManyPartsFitsInADescriptorLimit)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    Ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=4", "-c:v", "libx264", "-g", "1", Path("in.mkv")});
    const ToolRun run = RunTool("/bin/sh",
                                {"-c", "ulimit -n 40 && exec \"$0\" \"$@\"", ToolPath(), "-q", "--verify", "--split",
                                 "duration:0.04", Path("in.mkv"), Path("out.mkv")},
                                folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Exists("out-001.mkv") && Exists("out-100.mkv"));
    EXPECT_FALSE(Exists("out-101.mkv"));
    EXPECT_EQ(DecodeErrors(Path("out-100.mkv")), "");
    EXPECT_TRUE(Temporaries().empty());
}

}  // namespace
}  // namespace Ombrix::Testing
