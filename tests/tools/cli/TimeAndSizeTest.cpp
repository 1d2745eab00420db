// The TIME and SIZE forms: every form ffmpeg takes means here what it means to FFmpeg's own parser,
// and the sizes mean what ffmpeg's, mkvmerge's and a disk's units say.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "tools/lossless-remux/cli/Options.h"
#include "tools/lossless-remux/cli/TimeAndSize.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {
namespace {

std::string Refusal(const char* option, const std::string& text, bool time)
{
    try {
        if (time)
            ParseTime(option, text);
        else
            ParseSize(option, text, INT_MAX, "2047M");
    } catch (const ToolError& error) {
        EXPECT_EQ(error.ExitStatus(), EXIT_USAGE);
        return error.what();
    }
    return "accepted";
}

TEST(TimeAndSizeTest, TimesMeanWhatFfmpegsParserReads)
{
    // ffmpeg -ss's forms, mkvmerge's suffixed ones, and the edges of each (seconds past 59 only
    // without a colon; a fraction to the nanosecond, cut to FFmpeg's microseconds).
    const std::vector<std::pair<std::string, double>> forms{
        {"0", 0},
        {"83.5", 83.5},
        {"90s", 90},
        {"5.5s", 5.5},
        {"1500ms", 1.5},
        {"250000us", 0.25},
        {"600s", 600},
        {"1:02.5", 62.5},
        {"01:02:03.5", 3723.5},
        {"1:2", 62},
        {"61:00:00", 219600},
        {"5.", 5},
        {"12:34:56.123456789", 45296.123456},
        {"100000", 100000},
        {"00:00", 0},
    };
    for (const auto& [text, seconds] : forms) {
        SCOPED_TRACE(text);
        std::int64_t microseconds = -1;
        ASSERT_EQ(av_parse_time(&microseconds, text.c_str(), 1), 0);
        EXPECT_DOUBLE_EQ(ParseTime("start", text), static_cast<double>(microseconds) / 1e6);
        EXPECT_NEAR(ParseTime("start", text), seconds, 1e-6);
    }
    // What FFmpeg refuses, and a time before the input's start, which it takes.
    const std::string forms_named = " (83.5, 90s, 1500ms, 1:02.5 or 01:02:03.5) (see --help)";
    for (const std::string text :
         {"soon", "", "1:60", "1:02:03:04", ".5", "1e3", "inf", "2m", "1h", "5S", "-5", "-0:01"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Refusal("end", text, true), "--end: '" + text + "' is no time >= 0" + forms_named);
    }
}

TEST(TimeAndSizeTest, SizesCountTheirUnits)
{
    const std::vector<std::pair<std::string, std::uint64_t>> forms{
        {"1", 1},
        {"700B", 700},
        {"64k", 64 << 10},
        {"64K", 64 << 10},
        {"64KiB", 64 << 10},
        {"64KB", 64000},
        {"64kb", 64000},
        {"700M", 700u << 20},
        {"700MiB", 700u << 20},
        {"700MB", 700000000},
        {"1.5G", 3u << 29},
        {"1.5GiB", 3u << 29},
        {"1.5GB", 1500000000},
        {"0.5K", 512},
        {"0.0001K", 0},  // rounds to no byte: refused below
        {"2047M", 2047u << 20},
        {"2GB", 2000000000},
    };
    for (const auto& [text, bytes] : forms) {
        SCOPED_TRACE(text);
        if (bytes == 0)
            EXPECT_NE(Refusal("max-alloc", text, false), "accepted");
        else
            EXPECT_EQ(ParseSize("max-alloc", text, INT_MAX, "2047M"), bytes);
    }
    const std::string named =
        " is no size from 1 byte to 2047M (bytes, or with K, M, G or KiB, MiB, GiB: 1024-based; KB, MB, GB: "
        "1000-based) (see --help)";
    for (const std::string text :
         {"0", "", "2G", "2048M", "1.5", "-1K", "1..5K", "1.K", ".K", "K", "5T", "5 M", "5MIBs", "0x10", "1e3"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Refusal("max-alloc", text, false), "--max-alloc: '" + text + "'" + named);
    }
}

Options Parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "lossless-remux");
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

// Every option that takes a time or a size reads it by these rules, mkvmerge's split forms too.
TEST(TimeAndSizeTest, EveryOptionTakesTheForms)
{
    using By = Options::Split::By;
    EXPECT_DOUBLE_EQ(*Parse({"--start=1500ms", "a", "b"}).startSeconds, 1.5);
    EXPECT_DOUBLE_EQ(*Parse({"--end", "1:30", "a", "b"}).endSeconds, 90);
    EXPECT_DOUBLE_EQ(*Parse({"--duration=5.5s", "a", "b"}).durationSeconds, 5.5);
    const Options keep = Parse({"--keep", "90s-1:40", "a", "b"});
    ASSERT_EQ(keep.keeps.size(), 1u);
    EXPECT_DOUBLE_EQ(keep.keeps[0].start, 90);
    EXPECT_DOUBLE_EQ(keep.keeps[0].end, 100);
    const Options duration = Parse({"--split=duration:600s", "a", "b"});
    EXPECT_EQ(duration.split.by, By::Duration);
    EXPECT_DOUBLE_EQ(duration.split.seconds, 600);
    EXPECT_EQ(Parse({"--split=chapters:all", "a", "b"}).split.by, By::Chapters);
    EXPECT_EQ(Parse({"--split=chapters", "a", "b"}).split.by, By::Chapters);
    EXPECT_EQ(Parse({"--split=size:700MB", "a", "b"}).split.bytes, 700000000u);
    EXPECT_EQ(Parse({"--split=size:8GiB", "a", "b"}).split.bytes, std::uint64_t{8} << 30);
    EXPECT_EQ(Parse({"--split=at:1:00,90s,1500000ms", "a", "b"}).split.times, (std::vector<double>{60, 90, 1500}));
    EXPECT_EQ(Parse({"--max-alloc=1.5MB", "a", "b"}).maxAlloc, 1500000u);
}

}  // namespace
}  // namespace Ombrix::Tools
