// The temporary output is created with room reserved for what the run is expected to write (where
// the file system can): a finished file keeps none of it beyond its end, however much smaller it
// came out.

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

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
#endif

}  // namespace
}  // namespace Ombrix::Testing
