// --skip-existing with every job: a finished clip, split, join or --keep (with --verify: read back
// against the same job, part by part) is skipped; one of other times, a split missing a part or
// holding another's, or OUTPUT that is a link (with --verify too: never read through), is made
// again.

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/Platform.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

// What happens to the finished output before the second run.
enum class Tamper { None, Link, LosePart, SwapPart };

struct Resume {
    const char* name;
    std::vector<std::string> first;   // the run that made the output (before INPUT)
    std::vector<std::string> second;  // the run with --skip-existing
    Tamper tamper;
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
    // The files a job names (a join's inputs) are the test's own.
    const auto arguments = [&](std::vector<std::string> options) {
        for (std::string& option : options)
            if (option == "in.mkv")
                option = Path(option);
        options.insert(options.end(), {Path("in.mkv"), Path("out.mkv")});
        return options;
    };
    const ToolRun made = Run(arguments(resume.first));
    ASSERT_EQ(made.status, 0) << made.err;
    switch (resume.tamper) {
    case Tamper::None:
        break;
    case Tamper::Link:
        std::filesystem::rename(Path("out.mkv"), Path("made.mkv"));
        std::filesystem::create_symlink("made.mkv", Path("out.mkv"));
        break;
    case Tamper::LosePart:
        std::filesystem::remove(Path("out-002.mkv"));
        break;
    case Tamper::SwapPart:
        std::filesystem::copy_file(Path("out-001.mkv"), Path("out-002.mkv"),
                                   std::filesystem::copy_options::overwrite_existing);
        break;
    }
    std::vector<std::string> second = arguments(resume.second);
    second.insert(second.begin(), "--skip-existing");
    const ToolRun run = Run(second);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("skipped") != std::string::npos, resume.skipped) << run.err;
    if (!resume.skipped && resume.tamper != Tamper::Link) {
        // Made again: what stands now is the job's own, part for part.
        std::vector<std::string> check = arguments(resume.second);
        check.insert(check.begin(), {"--skip-existing", "--verify"});
        const ToolRun again = Run(check);
        EXPECT_NE(again.err.find("skipped"), std::string::npos) << again.err;
    }
    if (resume.tamper == Tamper::Link) {
        EXPECT_FALSE(std::filesystem::is_symlink(Path("out.mkv")));
        EXPECT_TRUE(std::filesystem::is_regular_file(Path("made.mkv")));
    }
}

// A part that is a FIFO holds no finished part: the check neither reads it (which would wait for a
// writer) nor skips the split, and the run makes the set again.
TEST_F(ToolTest, AFifoAmongTheFinishedPartsIsMadeAgainWithoutAWait)
{
    OMBRIX_SKIP_ON_WINDOWS("Windows has no FIFO a file name can open");
#if !defined(_WIN32)
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=5", "-c:v", "libx264", "-g", "25",
            Path("in.mkv")});
    ASSERT_EQ(Run({"--split", "duration:2", Path("in.mkv"), Path("out.mkv")}).status, 0);
    std::filesystem::remove(Path("out-002.mkv"));
    ASSERT_EQ(mkfifo(Path("out-002.mkv").c_str(), 0600), 0);
    const ToolRun run = Run({"--skip-existing", "--verify", "--split", "duration:2", Path("in.mkv"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("skipped"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(Path("out-002.mkv")));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipExistingJobsTest,
    ::testing::Values(
        Resume{"clipVerified",
               {"--start", "1", "--end", "3"},
               {"--verify", "--start", "1", "--end", "3"},
               Tamper::None,
               true},
        Resume{"otherClip",
               {"--start", "1", "--end", "3"},
               {"--verify", "--start", "1", "--end", "4"},
               Tamper::None,
               false},
        Resume{"split", {"--split", "duration:2"}, {"--split", "duration:2"}, Tamper::None, true},
        Resume{"splitVerified", {"--split", "duration:2"}, {"--verify", "--split", "duration:2"}, Tamper::None, true},
        Resume{"otherSplit", {"--split", "duration:2"}, {"--verify", "--split", "duration:1"}, Tamper::None, false},
        Resume{
            "splitLostPart", {"--split", "duration:2"}, {"--verify", "--split", "duration:2"}, Tamper::LosePart, false},
        Resume{"splitOtherPart",
               {"--split", "duration:2"},
               {"--verify", "--split", "duration:2"},
               Tamper::SwapPart,
               false},
        Resume{"joinVerified", {"--join", "in.mkv"}, {"--verify", "--join", "in.mkv"}, Tamper::None, true},
        Resume{"keepVerified",
               {"--keep", "1-2", "--keep", "3-4"},
               {"--verify", "--keep", "1-2", "--keep", "3-4"},
               Tamper::None,
               true},
        Resume{"otherKeep",
               {"--keep", "1-2", "--keep", "3-4"},
               {"--verify", "--keep", "1-2", "--keep", "3-5"},
               Tamper::None,
               false},
        Resume{"link", {}, {}, Tamper::Link, false}, Resume{"linkVerified", {}, {"--verify"}, Tamper::Link, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Testing
