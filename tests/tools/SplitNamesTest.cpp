// A split's part names: a part that would be INPUT, and OUTPUT '-' or a device, are refused (exit 2)
// before anything is written; an earlier run's parts past the new last one are named, left as they
// were; a part that cannot take its name, or a fatal signal while the parts take their names, puts
// back every older file the parts replaced and leaves none of the new parts.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/common/Platform.h"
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

// A part that replaces an older file takes its mode, as a single OUTPUT does; the others keep the
// mode a new file has.
TEST_F(SplitNamesTest, PartThatReplacesAFileTakesItsMode)
{
    OMBRIX_SKIP_ON_WINDOWS("Windows files have no POSIX mode");
    namespace fs = std::filesystem;
    const std::string input = MakeInput("in.mkv");
    std::ofstream(Path("out-002.mkv")) << "older";
    // A mode no umask gives a new file.
    const fs::perms older = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    fs::permissions(Path("out-002.mkv"), older);
    const ToolRun run = Run({"--split", "duration:2", input, Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::status(Path("out-002.mkv")).permissions() & fs::perms::all, older);
    EXPECT_NE(fs::status(Path("out-001.mkv")).permissions() & fs::perms::all, older);
    EXPECT_GT(fs::file_size(Path("out-002.mkv")), 5u);
}

#if !defined(_WIN32)
// Root replacing another user's part: the owner and mode go over, set-user-ID and set-group-ID
// do not (they would run as that user something that user never made).
TEST_F(SplitNamesTest, PartOfAnotherUserKeepsNoSetUserId)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user's";
    namespace fs = std::filesystem;
    const std::string input = MakeInput("in.mkv");
    std::ofstream(Path("out-002.mkv")) << "older";
    ASSERT_EQ(chown(Path("out-002.mkv").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(Path("out-002.mkv").c_str(), 06755), 0);
    const ToolRun run = Run({"--split", "duration:2", input, Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat part {};
    ASSERT_EQ(stat(Path("out-002.mkv").c_str(), &part), 0);
    EXPECT_EQ(part.st_uid, 65534u);
    EXPECT_EQ(part.st_mode & 07777, 0755u);
}
#endif

// A fatal signal the tool handles, while the parts take their names (at the rename named) or just
// before: none of the new parts is left, every older file is back at its name, nothing hidden stays.
struct SignalWhilePlacing {
    const char* name;
    const char* at;   // the part name whose rename raises the signal
    bool olderFiles;  // parts 1 to 3 replace files of an earlier run
};
void PrintTo(const SignalWhilePlacing& signal, std::ostream* out)
{
    *out << signal.name;
}

class SplitSignalTest : public SplitNamesTest, public ::testing::WithParamInterface<SignalWhilePlacing> {};

TEST_P(SplitSignalTest, LeavesNoNewPartAndLosesNoOlderFile)
{
    OMBRIX_SKIP_ON_WINDOWS("the signal is raised from a POSIX rename seam; Windows has no SIGUSR1");
    const SignalWhilePlacing& signal = GetParam();
    const std::string input = MakeInput("in.mkv");
    if (signal.olderFiles)
        for (const char* name : {"out-001.mkv", "out-002.mkv", "out-003.mkv"})
            std::ofstream(Path(name)) << "older " << name;
    const ToolRun run = RunProgram(FaultsToolPath(), {"--split", "duration:1", input, Path("out.mkv")},
                                   {std::string("LOSSLESS_REMUX_TEST_SIGNAL_AT_RENAME_TO=/") + signal.at});
    EXPECT_GT(run.status, 128) << run.err;
    EXPECT_NE(run.err.find("killed by SIGUSR1"), std::string::npos) << run.err;
    for (const char* name : {"out-001.mkv", "out-002.mkv", "out-003.mkv"}) {
        if (!signal.olderFiles) {
            EXPECT_FALSE(Exists(name)) << name;
            continue;
        }
        std::string text;
        std::getline(std::ifstream(Path(name)), text);
        EXPECT_EQ(text, std::string("older ") + name);
    }
    EXPECT_FALSE(Exists("out-004.mkv"));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitSignalTest,
                         ::testing::Values(SignalWhilePlacing{"beforeTheFirstName", "out-001.mkv", true},
                                           SignalWhilePlacing{"afterTwoNamesOverOlderFiles", "out-003.mkv", true},
                                           SignalWhilePlacing{"afterTwoNewNames", "out-003.mkv", false},
                                           SignalWhilePlacing{"atTheLastName", "out-004.mkv", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Testing
