// --keep ranges against the input's length: a range that starts at or past the end fails as
// --start does (one line, nothing written), rather than copying the input's last GOP once per range.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

TEST_F(ToolTest, AKeepRangeAtOrPastTheEndFailsAsStartDoes)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const std::string input = MakeCutInput(*this, CutInputs()[0], 6, "in");
    const std::vector<std::vector<std::string>> cases = {
        {"--keep", "1-2", "--keep", "6-8"}, {"--keep", "9-10"}, {"--keep", "1-2", "--keep", "7.5-9", "--keep", "3-4"}};
    for (const std::vector<std::string>& keeps : cases) {
        std::vector<std::string> arguments = keeps;
        arguments.insert(arguments.end(), {input, Path("kept.mp4")});
        const ToolRun run = Run(arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find("at or past the end of the input"), std::string::npos) << run.err;
        EXPECT_FALSE(Exists("kept.mp4"));
    }
    const ToolRun start = Run({"--start", "6", input, Path("clip.mp4")});
    EXPECT_EQ(start.status, 1) << start.err;
    // A range that ends past the end but starts within it is what it can be.
    EXPECT_EQ(Run({"--keep", "1-2", "--keep", "4-9", input, Path("kept.mp4")}).status, 0);
}

}  // namespace
}  // namespace Ombrix::Testing
