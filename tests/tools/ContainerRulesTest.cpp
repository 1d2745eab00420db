// Rules of the container table (ContainerRules.h) seen from the tool: a container that cannot be
// joined into refuses a join before anything is written.

#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

TEST_F(ToolTest, JoinIntoRawFlacIsRefusedBeforeAnythingIsWritten)
{
    if (av_guess_format("flac", nullptr, nullptr) == nullptr)
        GTEST_SKIP() << "this FFmpeg build has no raw FLAC muxer";
    Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "flac", Path("in.flac")});
    const ToolRun run = Run({"--join", Path("in.flac"), Path("in.flac"), Path("out.flac")});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("into Matroska (.mka) instead"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("out.flac"));
    EXPECT_TRUE(Temporaries().empty());
    // One piece has nothing to overlay, but its header would state the whole input's length: a cut
    // is refused too (AudioStartTest), and goes into Matroska.
    EXPECT_EQ(Run({"--keep", "0-0.5", Path("in.flac"), Path("one.flac")}).status, 2);
    EXPECT_EQ(Run({"--keep", "0-0.5", Path("in.flac"), Path("one.mka")}).status, 0);
}

}  // namespace
}  // namespace Ombrix::Testing
