// OUTPUT on a real file system without unnamed files (a FUSE mirror, bindfs): the new file has a
// name in its private folder from the start, and however the run ends (it finishes, a stop request,
// a handled fatal signal, a split ended by one) nothing is left beside OUTPUT but what it placed:
// no private folder and no ".fuse_hidden..." name that FUSE gives a removed file still open.
// After SIGKILL the private folder stays, with the data in it, until the next run in that folder.

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "tests/tools/ToolFixture.h"
#include "tests/tools/platform/HeldFifo.h"

namespace Ombrix::Testing {
namespace {

#if !defined(_WIN32)
// Windows has no FUSE, no FIFO and no signals to send one process.

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class End { Finishes, Sigterm, Sigusr1, SigkillThenNextRun };

struct Ending {
    const char* name;
    bool split;
    End end;
    int status;
    std::vector<std::string> left;  // what the backing folder holds afterwards, sorted
};
void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class NoUnnamedFilesTest : public ToolTest, public ::testing::WithParamInterface<Ending> {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        if (system("command -v bindfs >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "bindfs is not installed: no FUSE file system to mount";
        fs::create_directories(Path("backing"));
        fs::create_directories(Path("fuse"));
        const std::string mount = "bindfs '" + Path("backing") + "' '" + Path("fuse") + "' 2>/dev/null";
        if (system(mount.c_str()) != 0)
            GTEST_SKIP() << "this machine cannot mount a FUSE file system (no /dev/fuse, or no permission)";
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            umount2(Path("fuse").c_str(), MNT_DETACH);
        ToolTest::TearDown();
    }

    // The names in the backing folder: what the FUSE file system holds, hidden names too.
    std::vector<std::string> Left() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("backing")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::size_t Unfinished() const
    {
        const std::vector<std::string> names = Left();
        return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const std::string& name) {
            return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0;
        }));
    }

    // The finished parts waiting in a split's private folder ("1", "2", ...).
    std::size_t FinishedParts() const
    {
        std::size_t parts = 0;
        std::error_code vanished;
        for (fs::recursive_directory_iterator it(Path("backing"), vanished), end; it != end; it.increment(vanished)) {
            const std::string name = it->path().filename().string();
            parts += !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
        }
        return parts;
    }

    bool mounted = false;
};

TEST_P(NoUnnamedFilesTest, LeavesOnlyWhatItPlaced)
{
    const Ending& ending = GetParam();
    const std::string bytes = ReadBytes(ImaWav(12.0));
    HeldFifo input(Path("live.wav"));
    ASSERT_TRUE(input.Ok());
    std::vector<std::string> arguments{"-q"};
    if (ending.split)
        arguments.insert(arguments.end(), {"--split", "duration:2"});
    arguments.insert(arguments.end(), {Path("live.wav"), Path("fuse/out.mkv")});
    ToolProcess tool(ToolPath(), arguments, folder);
    ASSERT_TRUE(input.Feed(bytes.substr(0, bytes.size() * 2 / 3)));
    // The output is open under its name in its private folder (a split: two parts finished too).
    const auto made = [&] { return Unfinished() >= 1 && (!ending.split || FinishedParts() >= 2); };
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!made() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(made()) << "the run never made its file";

    switch (ending.end) {
    case End::Finishes:
        ASSERT_TRUE(input.Feed(bytes.substr(bytes.size() * 2 / 3)));
        input.Close();
        break;
    case End::Sigterm:
        ASSERT_EQ(kill(tool.Pid(), SIGTERM), 0);
        break;
    case End::Sigusr1:
        ASSERT_EQ(kill(tool.Pid(), SIGUSR1), 0);
        break;
    case End::SigkillThenNextRun:
        ASSERT_EQ(kill(tool.Pid(), SIGKILL), 0);
        break;
    }
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    EXPECT_EQ(run.status, ending.status) << run.err;
    if (ending.end == End::SigkillThenNextRun) {
        EXPECT_EQ(Unfinished(), 1u) << "SIGKILL leaves the private folder";
        const ToolRun next = Run({"-q", ImaWav(1.0), Path("fuse/next.mkv")});
        EXPECT_EQ(next.status, 0) << next.err;
    }
    EXPECT_EQ(Left(), ending.left) << [&] {
        std::string inside;
        std::error_code vanished;
        for (fs::recursive_directory_iterator it(Path("backing"), vanished), end; it != end; it.increment(vanished))
            inside += it->path().string() + "\n";
        return inside + run.err;
    }();
    for (const std::string& name : ending.left)
        EXPECT_EQ(DecodeErrors(Path("fuse/" + name)), "") << name;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, NoUnnamedFilesTest,
    ::testing::Values(Ending{"Finishes", false, End::Finishes, 0, {"out.mkv"}},
                      Ending{
                          "SplitFinishes",
                          true,
                          End::Finishes,
                          0,
                          {"out-001.mkv", "out-002.mkv", "out-003.mkv", "out-004.mkv", "out-005.mkv", "out-006.mkv"}},
                      Ending{"StopRequest", false, End::Sigterm, 128 + SIGTERM, {}},
                      Ending{"FatalSignal", false, End::Sigusr1, 128 + SIGUSR1, {}},
                      Ending{"SplitEndedByAFatalSignal", true, End::Sigusr1, 128 + SIGUSR1, {}},
                      Ending{"SplitEndedByAStopRequest", true, End::Sigterm, 128 + SIGTERM, {}},
                      Ending{"SigkillThenTheNextRun", false, End::SigkillThenNextRun, 128 + SIGKILL, {"next.mkv"}}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace Ombrix::Testing
