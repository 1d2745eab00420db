// How a stop request ends the process: after its clean-up and its one line, by the same signal, so
// that a shell or a scheduler sees a signal's death (a shell loop over the tool stops too); as PID 1
// of a PID namespace, where the system drops that signal, by exiting 128 + its number, and a fatal
// signal there ends the run as it does elsewhere. A write blocked on a pipe whose reader reads
// nothing, and the open of a FIFO that no reader opens, end on a stop request as well.

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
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
// Windows has no signal to send one process and no named pipe a file name can open.

using Clock = std::chrono::steady_clock;

MediaRecipe PcmWav(double seconds)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = seconds;
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    return recipe;
}

// A stop request while the tool waits for its input: it says so in one line, leaves no output and
// dies of the signal itself.
class StopDeathTest : public ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopDeathTest, EndsByTheSameSignal)
{
    HeldFifo input(Path("live.wav"));
    ASSERT_TRUE(input.Ok());
    ToolProcess tool(ToolPath(), {"-q", Path("live.wav"), Path("out.mkv")}, folder);
    ASSERT_NE(WaitForHolder(tool.Pid(), Path("live.wav")), 0) << "the tool never opened its input";
    ASSERT_EQ(kill(tool.Pid(), GetParam()), 0);
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    EXPECT_EQ(run.signal, GetParam()) << "status " << run.status << ": " << run.err;
    EXPECT_EQ(run.status, 128 + GetParam());
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("interrupted (SIG"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("out.mkv"));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDeathTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "Sigint" : info.param == SIGTERM ? "Sigterm" : "Sighup";
                         });

// Ctrl-C reaches the shell and the tool: a shell loop over the tool ends with the first run, as it
// does over any program that dies of SIGINT (a run that exits 130 makes the shell go on).
TEST_F(ToolTest, CtrlCInAShellLoopEndsTheLoop)
{
    HeldFifo input(Path("live.wav"));
    ASSERT_TRUE(input.Ok());
    ToolProcess shell(
        "/bin/bash",
        {"-c",
         "cd \"$1\" && for i in 1 2 3; do echo $i >> runs; \"$0\" -q live.wav out$i.mkv; echo \"st $?\" >> runs; done",
         std::filesystem::absolute(ToolPath()).string(), folder},
        folder);
    const pid_t tool = WaitForHolder(shell.Pid(), Path("live.wav"));
    ASSERT_NE(tool, 0) << "the loop never started the tool";
    ASSERT_EQ(kill(shell.Pid(), SIGINT), 0);
    ASSERT_EQ(kill(tool, SIGINT), 0);
    const ToolRun run = shell.Wait(std::chrono::seconds(10));
    EXPECT_EQ(run.signal, SIGINT) << "status " << run.status << ": " << run.err;
    EXPECT_EQ(ReadBytes(Path("runs")), "1\n") << "the loop went on after Ctrl-C";
    for (const char* name : {"out1.mkv", "out2.mkv", "out3.mkv"})
        EXPECT_FALSE(Exists(name)) << name;
}

// OUTPUT is a FIFO: its reader opens it and reads nothing, or never opens it. A stop request ends
// the blocked write, or the wait for a reader, at once with the stop's own ending.
struct BlockedCase {
    const char* name;
    bool readerOpens;
};

void PrintTo(const BlockedCase& blocked, std::ostream* out)
{
    *out << blocked.name;
}

class BlockedOutputTest : public ToolTest, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(BlockedOutputTest, EndsOnSigterm)
{
    // Many times what a pipe holds: the write blocks with most of the file still to go.
    WriteMedia(Path("in.wav"), PcmWav(20.0));
    const std::string fifo = Path("out.mkv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = GetParam().readerOpens ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ToolProcess tool(ToolPath(), {"-q", Path("in.wav"), fifo}, folder);
    if (GetParam().readerOpens)
        ASSERT_NE(WaitForHolder(tool.Pid(), fifo), 0) << "the tool never opened OUTPUT";
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(kill(tool.Pid(), SIGTERM), 0);
    const auto sent = Clock::now();
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    if (reader >= 0)
        close(reader);
    EXPECT_EQ(run.signal, SIGTERM) << "status " << run.status << ": " << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("interrupted (SIGTERM)"), std::string::npos) << run.err;
    // Not a speed goal: "at once" against a wait that only the reader could end.
    EXPECT_LT(waited.count(), 5000);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedOutputTest,
                         ::testing::Values(BlockedCase{"ReaderReadsNothing", true}, BlockedCase{"NoReader", false}),
                         [](const ::testing::TestParamInfo<BlockedCase>& info) {
                             return std::string(info.param.name);
                         });

// The tool as PID 1 of a new PID namespace (a container's entry point): a stop request or any other
// handled signal ends the run with 128 + its number, and the input's end after it writes nothing.
class FirstProcessTest : public ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(FirstProcessTest, EndsOnTheSignal)
{
    if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "this machine lets no process make a PID namespace (unshare --pid)";
    const std::string bytes = ReadBytes(ImaWav(12.0));
    HeldFifo input(Path("live.wav"));
    ASSERT_TRUE(input.Ok());
    ToolProcess tool("/usr/bin/unshare", {"--pid", "--fork", ToolPath(), "-q", Path("live.wav"), Path("out.mkv")},
                     folder);
    // The stream information and the output's start, then a wait for the rest.
    ASSERT_TRUE(input.Feed(bytes.substr(0, bytes.size() / 2)));
    const pid_t first = WaitForHolder(tool.Pid(), Path("live.wav"));
    ASSERT_NE(first, 0) << "the tool never opened its input";
    ASSERT_NE(first, tool.Pid()) << "unshare ran the tool itself";
    ASSERT_EQ(kill(first, GetParam()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Were the signal dropped, the rest of the input would finish the run.
    input.Feed(bytes.substr(bytes.size() / 2), std::chrono::seconds(2));
    input.Close();
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    EXPECT_EQ(run.status, 128 + GetParam()) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_FALSE(Exists("out.mkv")) << "the run went on after the signal";
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstProcessTest, ::testing::Values(SIGTERM, SIGINT, SIGUSR1, SIGALRM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM   ? "Sigterm"
                                                : info.param == SIGINT  ? "Sigint"
                                                : info.param == SIGUSR1 ? "Sigusr1"
                                                                        : "Sigalrm");
                         });
#endif

}  // namespace
}  // namespace Ombrix::Testing
