// What the tool writes on standard output is part of its result: when it cannot be written (a full
// disk, here /dev/full) the run fails with one line, and with --json OUTPUT is left as it was, since
// a report lost is a run whose outcome no one was told.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

#if !defined(_WIN32)
// /dev/full is Linux's and the BSDs'.

struct StdoutCase {
    const char* name;
    std::vector<std::string> arguments;  // IN: the test's WAV; OUT and OUT-001.mkv: the outputs
    const char* says;
};

void PrintTo(const StdoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class StandardOutputTest : public ToolTest, public ::testing::WithParamInterface<StdoutCase> {};

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_P(StandardOutputTest, AFullStandardOutputFailsTheRunAndPlacesNoOutput)
{
    const std::string input = ImaWav(2.0);
    const std::string output = Path("out.mkv");
    // An older OUTPUT stays as it was: the new one must not replace it.
    std::ofstream(output, std::ios::binary) << "older";
    std::vector<std::string> arguments{"-c", "exec \"$0\" \"$@\" > /dev/full", ToolPath()};
    for (const std::string& argument : GetParam().arguments)
        arguments.push_back(argument == "IN" ? input : argument == "OUT" ? output : argument);
    const ToolRun run = RunProgram("/bin/sh", arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(std::string("lossless-remux: standard output: cannot write ") + GetParam().says),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Contents(output), "older");
    EXPECT_FALSE(Exists("out-001.mkv"));
    EXPECT_TRUE(Temporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardOutputTest,
    ::testing::Values(StdoutCase{"Version", {"--version"}, "the version (No space left on device)"},
                      StdoutCase{"Help", {"--help"}, "the help (No space left on device)"},
                      StdoutCase{"Report", {"--quiet", "--json", "IN", "OUT"}, "the report; "},
                      StdoutCase{"VerifiedReport", {"--quiet", "--verify", "--json", "IN", "OUT"}, "the report; "},
                      StdoutCase{"JoinReport", {"--quiet", "--json", "--join", "IN", "IN", "OUT"}, "the report; "},
                      StdoutCase{
                          "SplitReport", {"--quiet", "--json", "--split", "duration:1", "IN", "OUT"}, "the report; "},
                      StdoutCase{"SkippedReport", {"--quiet", "--json", "--skip-existing", "IN", "OUT"}, "the report"}),
    [](const ::testing::TestParamInfo<StdoutCase>& info) { return info.param.name; });
#endif

}  // namespace
}  // namespace Ombrix::Testing
