// What a file's header may make FFmpeg hold is bounded for the run (--max-header), not only per
// allocation (--max-alloc): WAV INFO tags, each below --max-alloc, cannot add up to gigabytes.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/Platform.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

void Put32(std::ofstream& out, std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    out.write(bytes, 4);
}

// A mono 16-bit WAV of a second whose LIST INFO holds count tags of tagBytes each. Only each tag's
// first written bytes are on the disk (the rest is a hole, zeros when read) unless full: a 4 GB file
// takes a few KB.
void WriteTaggedWav(const std::string& path, int count, std::uint32_t tagBytes, std::uint32_t written)
{
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t infoSize = 4 + static_cast<std::uint32_t>(count) * (8 + tagBytes);
    const std::uint32_t dataSize = 16000;
    out.write("RIFF", 4);
    Put32(out, 4 + (8 + 16) + (8 + infoSize) + (8 + dataSize));
    out.write("WAVEfmt ", 8);
    Put32(out, 16);
    const char format[16] = {1, 0, 1, 0, 0x40, 0x1f, 0, 0, static_cast<char>(0x80), 0x3e, 0, 0, 2, 0, 16, 0};
    out.write(format, 16);
    out.write("LIST", 4);
    Put32(out, infoSize);
    out.write("INFO", 4);
    const std::string text(written, 'A');
    for (int i = 0; i < count; ++i) {
        const std::string key = "IC" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i % 10);
        out.write(key.data(), 4);
        Put32(out, tagBytes);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.seekp(tagBytes - written, std::ios::cur);
    }
    out.write("data", 4);
    Put32(out, dataSize);
    out.write(std::string(dataSize, '\0').data(), dataSize);
}

constexpr std::uint32_t MiB = 1 << 20;

// A sanitizer's shadow memory and redzones take about as much again as what they watch, and more:
// up to three times the bytes the tool holds under ThreadSanitizer.
long SanitizerShare()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return 4;
#else
    return 1;
#endif
#else
    return 1;
#endif
}

struct HeaderCase {
    const char* name;
    int tags;
    std::uint32_t tagBytes;
    std::uint32_t written;
    std::vector<std::string> options;
    int status;
    const char* says;  // in the one failure line
    long peakMiB;      // at most, beside what a plain run takes
};

void PrintTo(const HeaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class HeaderBoundTest : public ToolTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderBoundTest, TagsAddUpToTheBoundAndNoFurther)
{
    OMBRIX_SKIP_ON_WINDOWS("a file with holes and the peak memory of a child process are POSIX tests");
    const HeaderCase& c = GetParam();
    WriteTaggedWav(Path("tagged.wav"), c.tags, c.tagBytes, c.written);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--progress=none", Path("tagged.wav"), Path("out.mkv")});
    const ToolRun run = Run(arguments);
    const long plain = Run({"-q", ImaWav(), Path("plain.mkv")}).peakRssKilobytes;
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Exists("out.mkv"), c.status == 0);
    if (c.status != 0) {
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(std::string("tagged.wav: ") + c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("a larger --max-header allows it"), std::string::npos) << run.err;
    }
    EXPECT_LT(run.peakRssKilobytes, plain + c.peakMiB * 1024 * SanitizerShare()) << "kB at peak";
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderBoundTest,
                         ::testing::Values(
                             // 16 tags each just under --max-alloc's 256M: 4 GB held before.
                             HeaderCase{"TagsEachJustUnderMaxAlloc",
                                        16,
                                        255 * MiB,
                                        1000,
                                        {},
                                        1,
                                        "its header asks FFmpeg for more than --max-header=64M at once",
                                        16},
                             HeaderCase{"TagsUnderTheBoundAddingUpPastIt",
                                        12,
                                        8 * MiB,
                                        1000,
                                        {},
                                        1,
                                        "its header is larger than --max-header=64M",
                                        64 + 16},
                             HeaderCase{
                                 "ALargerBoundTakesThem", 12, 8 * MiB, 1000, {"--max-header", "200M"}, 0, "", 96 + 64},
                             HeaderCase{"TagsThatFFmpegReadsItselfAreCountedWhole",
                                        3,
                                        4 * MiB,
                                        4 * MiB,
                                        {"--max-header", "8M", "--input-url", "file"},
                                        1,
                                        "its header makes FFmpeg hold 12582",
                                        32},  // FFmpeg buffers what it reads: twice the tags
                             HeaderCase{"RealTags", 8, 4096, 4096, {}, 0, "", 16}),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace Ombrix::Testing
