// Plain stderr lines show what a name or a tag holds instead of printing it: a newline in a name
// forges no line of its own (a progress object least of all), and a batch hands on only progress
// lines of the files it runs.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

#if !defined(_WIN32)
// Windows names hold no newline and no control character.

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// A name that, printed as it is, ends the line and starts a progress object of another file.
const std::string FORGING = "x\n{\"input\": \"other.wav\", \"phase\": \"copy\", \"position\": 9, \"duration\": 9, "
                            "\"packets\": 0, \"bytes\": 0}\n\x1b[2J";

TEST_F(ToolTest, ANameWithANewlineOrAnEscapeIsShownOnItsOneLine)
{
    const std::string input = Path(FORGING + ".wav");
    std::filesystem::copy_file(ImaWav(), input);
    const ToolRun done = Run({"--progress=none", input, Path(FORGING + ".mkv")});
    ASSERT_EQ(done.status, 0) << done.err;
    for (const std::string& line : LinesOf(done.err)) {
        EXPECT_NE(line[0], '{') << done.err;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << done.err;
    }
    EXPECT_NE(done.err.find("x\\n{\"input\": \"other.wav\""), std::string::npos) << done.err;
    EXPECT_NE(done.err.find("\\x1b[2J.wav -> "), std::string::npos) << done.err;

    const ToolRun failed = Run({Path(FORGING + "-absent.wav"), Path("out.mkv")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(LineCount(failed.err), 1) << failed.err;
    EXPECT_NE(failed.err.find(": cannot open"), std::string::npos) << failed.err;
}

TEST_F(ToolTest, ATagKeyIsShownOnItsOneLine)
{
    const std::string input = Path("tagged.mkv");
    Ffmpeg({"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "pcm_s16le", "-metadata", "ev\nil\x1b[31m=value", input});
    const ToolRun run = Run({"--progress=none", input, Path("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("did not keep: tag 'EV\\nIL\\x1b[31M'\n"), std::string::npos) << run.err;
}

TEST_F(ToolTest, ABatchHandsOnOnlyProgressLinesOfItsFiles)
{
    const std::string forging = Path(FORGING + ".wav");
    std::filesystem::copy_file(ImaWav(), forging);
    const std::string absent = Path(FORGING + "-absent.wav");
    const ToolRun run = Run({"--progress=json", "--output-dir", Path("out"), forging, absent});
    EXPECT_EQ(run.status, 1) << run.err;
    int progress = 0;
    for (const std::string& line : LinesOf(run.err)) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << run.err;
        if (line[0] != '{')
            continue;
        ++progress;
        const Json object = ParseJson(line);
        EXPECT_EQ(object["input"].text, forging) << line;
    }
    EXPECT_GT(progress, 0) << run.err;
    EXPECT_NE(run.err.find("FAILED " + Path("x\\n{")), std::string::npos) << run.err;
}
#endif

}  // namespace
}  // namespace Ombrix::Testing
