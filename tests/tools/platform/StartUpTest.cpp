// What the program does before its first packet: libhwy's static constructor (Debian's libavcodec
// loads it through libjxl) calls the program's own TimerResolution instead of calibrating its
// timer for 5 ms (tools/lossless-remux/platform/HighwayTimerPosix.cpp). Asked of the dynamic
// linker itself (LD_DEBUG=bindings), so the test holds whatever the machine's speed.

#include <string>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

TEST_F(ToolTest, HighwaysTimerCalibrationBindsToTheProgram)
{
    const ToolRun run = Run({"--version"}, {"LD_DEBUG=bindings"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string symbol = "`_ZN3hwy8platform15TimerResolutionEv'";
    std::string binding;
    for (std::size_t at = run.err.find(symbol); at != std::string::npos; at = run.err.find(symbol, at + 1)) {
        const std::size_t start = run.err.rfind('\n', at) + 1;
        const std::string line = run.err.substr(start, at - start);
        if (line.find("libhwy") != std::string::npos)
            binding = line;
    }
    if (binding.empty())
        GTEST_SKIP() << "libhwy is not loaded here: nothing calibrates at start-up";
    EXPECT_NE(binding.find("to " + ToolPath()), std::string::npos) << binding;
}

}  // namespace
}  // namespace Ombrix::Testing
