// --skip-existing with every job: a finished clip (with --verify: read back against the same clip)
// and a finished split are skipped; a clip of other times, or OUTPUT that is a link, is made again.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct Resume {
    const char* name;
    std::vector<std::string> first;   // the run that made the output (before INPUT)
    std::vector<std::string> second;  // the run with --skip-existing
    const char* output;               // the file that stands
    bool skipped;
};
void PrintTo(const Resume& resume, std::ostream* out)
{
    *out << resume.name;
}

class SkipExistingJobsTest : public ToolTest, public ::testing::WithParamInterface<Resume> {};

TEST_P(SkipExistingJobsTest, SkipsWhatAFinishedRunMade)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    const Resume& resume = GetParam();
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=5", "-c:v", "libx264", "-g", "25", "-c:a", "aac", Path("in.mkv")});
    std::vector<std::string> first = resume.first;
    first.insert(first.end(), {Path("in.mkv"), Path("out.mkv")});
    ASSERT_EQ(Run(first).status, 0);
    if (resume.output != std::string("out-001.mkv")) {
        std::filesystem::rename(Path("out.mkv"), Path("made.mkv"));
        if (resume.output == std::string("link"))
            std::filesystem::create_symlink("made.mkv", Path("out.mkv"));
        else
            std::filesystem::rename(Path("made.mkv"), Path("out.mkv"));
    }
    std::vector<std::string> second = resume.second;
    second.insert(second.begin(), "--skip-existing");
    second.insert(second.end(), {Path("in.mkv"), Path("out.mkv")});
    const ToolRun run = Run(second);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("skipped") != std::string::npos, resume.skipped) << run.err;
    if (resume.output == std::string("link")) {
        EXPECT_FALSE(std::filesystem::is_symlink(Path("out.mkv")));
        EXPECT_TRUE(std::filesystem::is_regular_file(Path("made.mkv")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipExistingJobsTest,
    ::testing::Values(
        Resume{"clipVerified",
               {"--start", "1", "--end", "3"},
               {"--verify", "--start", "1", "--end", "3"},
               "out.mkv",
               true},
        Resume{
            "otherClip", {"--start", "1", "--end", "3"}, {"--verify", "--start", "1", "--end", "4"}, "out.mkv", false},
        Resume{"split", {"--split", "duration:2"}, {"--split", "duration:2"}, "out-001.mkv", true},
        Resume{"link", {}, {}, "link", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Testing
