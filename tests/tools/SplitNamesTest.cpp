// A split's part names: a part that would be INPUT, and OUTPUT '-' or a device, are refused (exit 2)
// before anything is written; an earlier run's parts past the new last one are named, left as they
// were; a part that cannot take its name puts back every older file the parts replaced.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

class SplitNamesTest : public ToolTest {
protected:
    std::string MakeInput(const std::string& name)
    {
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-g", "25",
                Path(name)});
        return Path(name);
    }
};

TEST_F(SplitNamesTest, RefusesOutputsThatAreNoPartNames)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    const std::string input = MakeInput("p-001.mkv");
    const auto size = std::filesystem::file_size(input);
    for (const std::string& output : {Path("p.mkv"), std::string("-"), std::string("/dev/null")}) {
        const ToolRun run = Run({"--split", "duration:1", input, output});
        EXPECT_EQ(run.status, 2) << output << ": " << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_EQ(std::filesystem::file_size(input), size) << output;
        EXPECT_FALSE(Exists("p-002.mkv")) << output;
        EXPECT_FALSE(Exists("--001") || Exists("--001.mkv")) << output;
    }
}

TEST_F(SplitNamesTest, NamesAnEarlierRunsLaterParts)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    const std::string input = MakeInput("in.mkv");
    ASSERT_EQ(Run({"--split", "duration:1", input, Path("out.mkv")}).status, 0);
    ASSERT_TRUE(Exists("out-004.mkv"));
    const ToolRun again = Run({"--split", "duration:2", input, Path("out.mkv")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("out-003.mkv to " + Path("out-004.mkv") + ": an earlier run's parts"), std::string::npos)
        << again.err;
    EXPECT_TRUE(Exists("out-003.mkv") && Exists("out-004.mkv"));
}

// Part 3 cannot take its name after parts 1 and 2 took theirs: every older file is back at its name.
TEST_F(SplitNamesTest, PartThatCannotTakeItsNamePutsTheOlderOnesBack)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    const std::string input = MakeInput("in.mkv");
    for (const char* name : {"out-001.mkv", "out-002.mkv", "out-003.mkv"})
        std::ofstream(Path(name)) << "older " << name;
    const ToolRun run = RunProgram(FaultsToolPath(), {"--split", "duration:1", input, Path("out.mkv")},
                                   {"LOSSLESS_REMUX_TEST_FAIL_RENAME_TO=/out-003.mkv"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("out-003.mkv: cannot replace: "), std::string::npos) << run.err;
    for (const char* name : {"out-001.mkv", "out-002.mkv", "out-003.mkv"}) {
        std::string text;
        std::getline(std::ifstream(Path(name)), text);
        EXPECT_EQ(text, std::string("older ") + name);
    }
    EXPECT_FALSE(Exists("out-004.mkv"));
    EXPECT_TRUE(Temporaries().empty());
}

}  // namespace
}  // namespace Ombrix::Testing
