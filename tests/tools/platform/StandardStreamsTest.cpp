// How the process meets its surroundings: started with standard input, output and error closed, the
// run's own files never take their numbers, so nothing meant for stderr lands in OUTPUT.

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

TEST_F(ToolTest, ClosedStandardDescriptorsReceiveNothingOfTheRun)
{
#if defined(_WIN32)
    GTEST_SKIP() << "a Windows process has standard handles, not numbered descriptors a new file could take";
#else
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 2.0;
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    WriteMedia(Path("in.wav"), recipe);
    // Every one closed, or only stderr: the output file would be descriptor 0, or 2.
    for (const char* closing : {"<&- >&- 2>&-", "2>&-"}) {
        SCOPED_TRACE(closing);
        const ToolRun run = RunProgram("/bin/sh", {"-c", std::string("exec \"$0\" \"$@\" ") + closing, ToolPath(),
                                                   "--progress=json", "--json", Path("in.wav"), Path("out.mkv")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string written = ReadBytes(Path("out.mkv"));
        EXPECT_EQ(written.find("{\""), std::string::npos) << "a progress or report line was written into OUTPUT";
        EXPECT_EQ(DecodeErrors(Path("out.mkv")), "");
    }
#endif
}

}  // namespace
}  // namespace Ombrix::Testing
