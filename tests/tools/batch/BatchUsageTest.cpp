// lossless-remux's batch mode refuses what it cannot do with exit status 2 and one line, before
// anything is written: no INPUT, two INPUTs for one OUTPUT, a --jobs that is no number or comes
// without --output-dir, a muxer FFmpeg does not have, a --progress mode it does not know.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;  // "IN" stands for a real input
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* out)
{
    *out << c.name;
}

class BatchUsageTest : public ToolTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BatchUsageTest, FailsWithExitStatus2BeforeWritingAnything)
{
    const std::string input = ImaWav();
    ASSERT_TRUE(std::filesystem::create_directory(Path("sub")));
    std::filesystem::copy_file(input, Path("sub/ima.wav"));
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments)
        arguments.push_back(argument == "IN"    ? input
                            : argument == "OUT" ? Path("out")
                            : argument == "SUB" ? Path("sub/ima.wav")
                                                : argument);
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("out"));
    EXPECT_FALSE(Exists("out.mkv"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchUsageTest,
    ::testing::Values(
        UsageCase{"NoInput", {"--output-dir", "OUT"}, "--output-dir needs at least one INPUT"},
        UsageCase{"TwoInputsOneOutput", {"--output-dir", "OUT", "IN", "SUB"}, "would both be written to"},
        UsageCase{"NoJobs", {"--output-dir", "OUT", "--jobs", "0", "IN"}, "--jobs: '0' is no number"},
        UsageCase{"JobsNotANumber", {"--output-dir", "OUT", "--jobs=2x", "IN"}, "--jobs: '2x' is no number"},
        UsageCase{"JobsWithoutOutputDir", {"--jobs", "2", "IN", "out.mkv"}, "--jobs needs --output-dir"},
        UsageCase{"UnknownMuxer", {"--output-dir", "OUT", "--format", "nosuch", "IN"}, "'nosuch' is no FFmpeg muxer"},
        UsageCase{"UnknownProgressMode", {"--progress=fancy", "IN", "out.mkv"}, "--progress: 'fancy'"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Ombrix::Testing
