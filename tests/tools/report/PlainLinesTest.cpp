// Plain stderr lines show what a name or a tag holds instead of printing it: a newline in a name
// forges no line of its own (a progress object least of all), and a batch hands on only progress
// lines of the files it runs.

#include <cstdint>
#include <filesystem>
#include <fstream>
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

std::string Le32(std::uint32_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// --verbose shows FFmpeg's own log: here the WAV demuxer's warning about an INFO tag larger than the
// LIST holding it, which a plain run keeps to itself. A batch's runs keep theirs: their stderr is
// the batch's to read.
TEST_F(ToolTest, VerboseShowsFfmpegsOwnLogLines)
{
    const std::string format =
        std::string("\x01\x00\x01\x00", 4) + Le32(8000) + Le32(16000) + std::string("\x02\x00\x10\x00", 4);
    const std::string info = "INFOIN\nM" + Le32(1000) + std::string(10, 'x');
    const std::string data(1600, '\0');
    const std::string wav =
        "RIFF" + Le32(static_cast<std::uint32_t>(4 + 8 + format.size() + 8 + info.size() + 8 + data.size())) +
        "WAVEfmt " + Le32(16) + format + "LIST" + Le32(static_cast<std::uint32_t>(info.size())) + info + "data" +
        Le32(static_cast<std::uint32_t>(data.size())) + data;
    std::ofstream(Path("info.wav"), std::ios::binary) << wav;
    const std::string warning = "] too big INFO subchunk\n";

    const ToolRun verbose = Run({"--verbose", "--progress=none", Path("info.wav"), Path("verbose.mkv")});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.err.rfind("[wav @ ", 0), 0u) << verbose.err;
    EXPECT_NE(verbose.err.find(warning), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("info.wav -> "), std::string::npos) << verbose.err;

    const ToolRun plain = Run({"--progress=none", Path("info.wav"), Path("plain.mkv")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find(warning), std::string::npos) << plain.err;

    const ToolRun batch = Run({"--verbose", "--output-dir", Path("out"), Path("info.wav"), Path("absent.wav")});
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_EQ(batch.err.find(warning), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("FAILED " + Path("absent.wav") + ": cannot open"), std::string::npos) << batch.err;
}

}  // namespace
}  // namespace Ombrix::Testing
