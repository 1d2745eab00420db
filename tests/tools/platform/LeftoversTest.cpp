// What a run ended from outside leaves, and what the next one does with it: a batch that a handled
// fatal signal or SIGKILL ends stops its runs first, so that none writes its output afterwards, and
// says so truly; a fatal signal after OUTPUT was placed does not call it untouched; the private
// folder that SIGKILL leaves where the file system has no unnamed files is removed by the next run
// in that folder, and a running one's is not.

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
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

bool Running(pid_t pid)
{
    return kill(pid, 0) == 0;
}

// A batch of two files, one of them a FIFO that stalls half-way; the batch is sent signal while the
// stalled run writes. Afterwards the FIFO's rest arrives: nothing may take it.
class BatchEndTest : public ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(BatchEndTest, StopsItsRunsFirst)
{
    const std::string bytes = ReadBytes(ImaWav(12.0));
    HeldFifo input(Path("live.wav"));
    ASSERT_TRUE(input.Ok());
    ToolProcess batch(ToolPath(), {"-q", "--output-dir", Path("out"), "--jobs", "2", Path("live.wav")}, folder);
    ASSERT_TRUE(input.Feed(bytes.substr(0, bytes.size() / 2)));
    const pid_t run = WaitForHolder(batch.Pid(), Path("live.wav"));
    ASSERT_NE(run, 0) << "the batch never started the run";
    ASSERT_NE(run, batch.Pid());
    const auto started = Clock::now() + std::chrono::seconds(30);
    while (!WritesNewFile(run, Path("out")) && Clock::now() < started)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(WritesNewFile(run, Path("out"))) << "the run never started its output";
    ASSERT_EQ(kill(batch.Pid(), GetParam()), 0);
    const ToolRun ended = batch.Wait(std::chrono::seconds(30));
    EXPECT_EQ(ended.status, 128 + GetParam()) << ended.err;
    // The run ends with the batch (SIGKILL: soon after it), and not by finishing.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Running(run) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Running(run)) << "the batch's run outlived it";
    input.Feed(bytes.substr(bytes.size() / 2), std::chrono::seconds(1));
    input.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Exists("out/live.mkv")) << "a run wrote its output after the batch ended";
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    if (GetParam() != SIGKILL) {
        EXPECT_EQ(LineCount(ended.err), 1) << ended.err;
        EXPECT_NE(ended.err.find("the runs in progress were stopped first"), std::string::npos) << ended.err;
        EXPECT_EQ(ended.err.find("untouched"), std::string::npos) << ended.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BatchEndTest, ::testing::Values(SIGUSR1, SIGQUIT, SIGKILL), [](const ::testing::TestParamInfo<int>& info) {
        return std::string(info.param == SIGUSR1 ? "Sigusr1" : info.param == SIGQUIT ? "Sigquit" : "Sigkill");
    });

// A fatal signal after OUTPUT took its name (here while the summary after it waits for room on a
// full stderr pipe): the line says what was written stays, and OUTPUT does.
TEST_F(ToolTest, AFatalSignalAfterPlacingDoesNotSayUntouched)
{
    WriteMedia(Path("in.wav"), [] {
        MediaRecipe recipe;
        recipe.format = "wav";
        recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
        return recipe;
    }());
    HeldFifo errors(Path("errors"));
    ASSERT_TRUE(errors.Ok());
    errors.Fill();
    ToolProcess tool("/bin/sh",
                     {"-c", "errors=$1; shift; exec \"$0\" \"$@\" 2> \"$errors\"", ToolPath(), Path("errors"),
                      Path("in.wav"), Path("out.mkv")},
                     folder);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!Exists("out.mkv") && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(Exists("out.mkv")) << "the run never placed OUTPUT";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(tool.Pid(), SIGUSR1), 0);
    // Room for the handler's line, which comes after the part of the summary that fits.
    std::string said;
    for (const auto end = Clock::now() + std::chrono::seconds(30);
         said.find("killed by") == std::string::npos && Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        said += errors.Drain();
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    said += errors.Drain();
    const std::string line = said.substr(std::min(said.find("lossless-remux: killed by"), said.size()));
    EXPECT_EQ(run.status, 128 + SIGUSR1) << line;
    EXPECT_EQ(LineCount(line), 1) << line;
    EXPECT_EQ(line.find("untouched"), std::string::npos) << line;
    EXPECT_NE(line.find("what was already written stays"), std::string::npos) << line;
    EXPECT_EQ(DecodeErrors(Path("out.mkv")), "");
}

// Without unnamed files a split holds its finished parts in its parts' folder and the part it writes
// in a private folder in that one: a fatal signal removes them all, not only the last one made.
TEST_F(ToolTest, AFatalSignalRemovesEveryPartOfASplit)
{
    const std::string bytes = ReadBytes(ImaWav(12.0));
    HeldFifo input(Path("live.wav"));
    ASSERT_TRUE(input.Ok());
    ToolProcess tool(FaultsToolPath(), {"-q", "--split", "duration:2", Path("live.wav"), Path("part.mkv")}, folder,
                     {"LOSSLESS_REMUX_TEST_NO_TMPFILE=1"});
    ASSERT_TRUE(input.Feed(bytes.substr(0, bytes.size() * 2 / 3)));
    // Three parts finished in the parts' folder ("1" to "3"), the fourth open in a private folder in
    // it: where the run waits for the rest of the input, which ends inside that part. (Two finished
    // parts and a third open pass by on the way, while the run still reads what it was given.)
    const auto fourthOpen = [&] {
        const std::vector<std::string> folders = Temporaries();
        return folders.size() == 2 && Exists(folders[0].substr(folder.size() + 1) + "/3") !=
                                          Exists(folders[1].substr(folder.size() + 1) + "/3");
    };
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!fourthOpen() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fourthOpen()) << "the split never had four parts";
    ASSERT_EQ(kill(tool.Pid(), SIGUSR1), 0);
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    EXPECT_EQ(run.status, 128 + SIGUSR1) << run.err;
    EXPECT_NE(run.err.find("the unfinished output was removed, OUTPUT is untouched"), std::string::npos) << run.err;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// Without unnamed files (the faults build's seam) SIGKILL leaves the run's private folder. The next
// run in that folder removes it; a folder of a run that still goes on stays, and that run finishes.
TEST_F(ToolTest, TheNextRunRemovesWhatAKilledRunLeft)
{
    const std::vector<std::string> noTmpfile{"LOSSLESS_REMUX_TEST_NO_TMPFILE=1"};
    const std::string bytes = ReadBytes(ImaWav(12.0));
    WriteMedia(Path("short.wav"), [] {
        MediaRecipe recipe;
        recipe.format = "wav";
        recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
        return recipe;
    }());
    HeldFifo killedInput(Path("killed.wav"));
    HeldFifo liveInput(Path("live.wav"));
    ASSERT_TRUE(killedInput.Ok() && liveInput.Ok());
    ToolProcess killed(FaultsToolPath(), {"-q", Path("killed.wav"), Path("killed.mkv")}, folder, noTmpfile);
    ToolProcess live(FaultsToolPath(), {"-q", Path("live.wav"), Path("live.mkv")}, folder, noTmpfile);
    ASSERT_TRUE(killedInput.Feed(bytes.substr(0, bytes.size() / 2)));
    ASSERT_TRUE(liveInput.Feed(bytes.substr(0, bytes.size() / 2)));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Temporaries().size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Temporaries().size(), 2u) << "both runs make their private folders";
    ASSERT_EQ(kill(killed.Pid(), SIGKILL), 0);
    killed.Wait();
    ASSERT_EQ(Temporaries().size(), 2u) << "SIGKILL leaves the folder";

    const ToolRun next = RunProgram(FaultsToolPath(), {"-q", Path("short.wav"), Path("short.mkv")}, noTmpfile);
    ASSERT_EQ(next.status, 0) << next.err;
    const std::vector<std::string> left = Temporaries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find(".live.mkv."), std::string::npos) << left[0];

    ASSERT_TRUE(liveInput.Feed(bytes.substr(bytes.size() / 2)));
    liveInput.Close();
    const ToolRun finished = live.Wait(std::chrono::seconds(30));
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(DecodeErrors(Path("live.mkv")), "");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace Ombrix::Testing
