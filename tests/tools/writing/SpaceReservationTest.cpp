// The temporary output is created with room reserved for what the run is expected to write (where
// the file system can): a finished file keeps none of it beyond its end, however much smaller it
// came out. A clip holds room for its share of INPUT only, never for the whole of it.

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

#if defined(_WIN32)
TEST_F(ToolTest, AFinishedFileKeepsNoReservedSpace)
{
    GTEST_SKIP() << "Windows reserves no space ahead";
}
#else
TEST_F(ToolTest, AFinishedFileKeepsNoReservedSpace)
{
    const std::string input = ImaWav(30.0);
    // The last sixth of the input: its share is reserved, and what the file did not use goes back.
    const ToolRun run = Run({"-q", "--start", "25", input, Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat in {
    }, out{};
    ASSERT_EQ(stat(input.c_str(), &in), 0);
    ASSERT_EQ(stat(Path("out.mkv").c_str(), &out), 0);
    ASSERT_LT(out.st_size * 3, in.st_size);
    const long long allocated = static_cast<long long>(out.st_blocks) * 512;
    EXPECT_LE(allocated, static_cast<long long>(out.st_size) + 64 * 1024)
        << "allocated " << allocated << " bytes for " << out.st_size << " (input " << in.st_size << ")";
}

// A 1 s clip of a 4-minute WAV (21 MB) into a 64 MB tmpfs: while it runs, the file system's use
// never grows by more than a little beyond what the clip writes (an INPUT's worth held for the
// whole run would show at once, since it is taken when the file is made).
TEST_F(ToolTest, AClipHoldsRoomForItsShareOnly)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 240.0;
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    WriteMedia(Path("in.wav"), recipe);
    std::filesystem::create_directories(Path("small"));
    if (mount("tmpfs", Path("small").c_str(), "tmpfs", 0, "size=64m") != 0)
        GTEST_SKIP() << "this machine lets the test mount no tmpfs (root only)";
    const auto used = [&] {
        struct statvfs room {};
        return statvfs(Path("small").c_str(), &room) == 0
                   ? static_cast<long long>(room.f_blocks - room.f_bfree) * static_cast<long long>(room.f_frsize)
                   : 0LL;
    };
    const long long before = used();
    long long peak = 0;
    {
        ToolProcess tool(ToolPath(), {"-q", "--duration", "1", Path("in.wav"), Path("small/out.mkv")}, folder);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Exists("small/out.mkv") && std::chrono::steady_clock::now() < deadline)
            peak = std::max(peak, used() - before);
        const ToolRun run = tool.Wait();
        EXPECT_EQ(run.status, 0) << run.err;
    }
    const long long written = static_cast<long long>(std::filesystem::file_size(Path("small/out.mkv")));
    umount2(Path("small").c_str(), MNT_DETACH);
    EXPECT_LT(peak, written + 4 * 1024 * 1024) << "held " << peak << " bytes for a file of " << written;
}
#endif

}  // namespace
}  // namespace Ombrix::Testing
