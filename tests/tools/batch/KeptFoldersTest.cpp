// --keep-folders while the batch runs: a folder below DIR that someone swaps for a link after the
// batch made it (to a folder outside DIR, or to another folder inside it) fails the run that would
// write through it, with one line; nothing lands where the link leads, and the other runs finish.
// With --skip-existing --verify, a finished output where the link leads is neither read nor taken
// for this run's.

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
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
// Windows makes symbolic links only with a privilege, and has no FIFO to hold a run.

namespace fs = std::filesystem;

struct Swap {
    const char* name;
    const char* folder;  // below out/, swapped for a link once the batch runs
    const char* target;  // where the link leads, from the test's folder
    bool skipExisting;   // the batch runs with --skip-existing --verify, and a finished output of
                         // the second INPUT waits where the link leads
};
void PrintTo(const Swap& swap, std::ostream* out)
{
    *out << swap.name;
}

class KeptFoldersTest : public ToolTest, public ::testing::WithParamInterface<Swap> {};

TEST_P(KeptFoldersTest, AFolderSwappedForALinkMidBatchIsNotWrittenThrough)
{
    const Swap& swap = GetParam();
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    fs::create_directories(Path("sub/deep"));
    WriteMedia(Path("sub/deep/in.wav"), recipe);
    fs::create_directories(Path(swap.target));
    std::string planted;
    if (swap.skipExisting) {
        ASSERT_EQ(Run({"-q", Path("sub/deep/in.wav"), Path(swap.target) + "/in.mkv"}).status, 0);
        planted = ReadBytes(Path(swap.target) + "/in.mkv");
    }
    const std::string bytes = ReadBytes(ImaWav(2.0));
    // The first run waits on its input while the folders stand made; the second comes after the swap.
    HeldFifo live(Path("live.wav"));
    ASSERT_TRUE(live.Ok());
    const std::string options = swap.skipExisting ? "--skip-existing --verify " : "";
    ToolProcess batch(
        "/bin/sh",
        {"-c",
         "cd \"$1\" && exec \"$0\" -q --keep-folders --jobs 1 " + options + "--output-dir out live.wav sub/deep/in.wav",
         ToolPath(), folder},
        folder);
    ASSERT_NE(WaitForHolder(batch.Pid(), Path("live.wav")), 0) << "the batch never started its first run";
    ASSERT_TRUE(fs::is_directory(Path("out/sub/deep")));
    fs::rename(Path("out/") + swap.folder, Path("moved"));
    fs::create_symlink(Path(swap.target), Path("out/") + swap.folder);
    ASSERT_TRUE(live.Feed(bytes));
    live.Close();
    const ToolRun run = batch.Wait(std::chrono::seconds(60));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("sub/deep/in.mkv: cannot create: a folder on its way is a symbolic link"), std::string::npos)
        << run.err;
    EXPECT_EQ(DecodeErrors(Path("out/live.mkv")), "");
    std::vector<std::string> landed;
    for (const auto& entry : fs::recursive_directory_iterator(Path(swap.target)))
        landed.push_back(entry.path().string());
    const std::vector<std::string> before =
        swap.skipExisting ? std::vector<std::string>{Path(swap.target) + "/in.mkv"} : std::vector<std::string>{};
    EXPECT_EQ(landed, before) << "a file was written where the link leads";
    if (swap.skipExisting) {
        EXPECT_EQ(ReadBytes(Path(swap.target) + "/in.mkv"), planted);
    }
    EXPECT_TRUE(fs::is_empty(Path("moved/") + (std::string(swap.folder) == "sub" ? "deep" : "")));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptFoldersTest,
                         ::testing::Values(Swap{"FirstFolderToOutside", "sub", "elsewhere", false},
                                           Swap{"InnerFolderToOutside", "sub/deep", "elsewhere", false},
                                           Swap{"FirstFolderToAFolderInsideDir", "sub", "out/other", false},
                                           Swap{"InnerFolderToAFinishedOutput", "sub/deep", "elsewhere", true}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace Ombrix::Testing
