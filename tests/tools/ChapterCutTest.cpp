// Chapters cut with the media: a clip keeps the chapters it covers, cut to its range and moved with
// it (compared with mkvmerge's split of the same range); a join takes a piece whose first chapter
// begins before its first packet, cut to the piece; --verify fails a chapter outside the streams.

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/FormatOwners.h"
#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct Chapter {
    double start;
    double end;
    std::string title;
};

std::vector<Chapter> ChaptersOf(const std::string& path)
{
    std::vector<Chapter> chapters;
    int error = 0;
    Proc::Ffmpeg::InputFormatPtr file = Proc::Ffmpeg::OpenInput(path, error);
    if (!file)
        throw std::runtime_error(path + ": cannot be opened");
    for (unsigned i = 0; i < file->nb_chapters; ++i) {
        const AVChapter& chapter = *file->chapters[i];
        const AVDictionaryEntry* title = av_dict_get(chapter.metadata, "title", nullptr, 0);
        chapters.push_back({chapter.start * av_q2d(chapter.time_base), chapter.end * av_q2d(chapter.time_base),
                            title != nullptr ? title->value : ""});
    }
    return chapters;
}

std::string Titles(const std::vector<Chapter>& chapters)
{
    std::string titles;
    for (const Chapter& chapter : chapters)
        titles += (titles.empty() ? "" : " ") + chapter.title;
    return titles;
}

// Four chapters of 5 s over a 20 s H.264 + AAC file, key frames every 2 s.
std::string MakeChaptered(const ToolTest& test, const std::string& name, const std::vector<std::string>& extra = {})
{
    const std::string plain = MakeCutInput(test, CutInputs()[0], 20, "plain");
    std::string text = ";FFMETADATA1\n";
    const char* titles[] = {"one", "two", "three", "four"};
    for (int i = 0; i < 4; ++i)
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(i * 5000) +
                "\nEND=" + std::to_string((i + 1) * 5000) + "\ntitle=" + titles[i] + "\n";
    FILE* file = std::fopen(test.Path("chapters.txt").c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    std::vector<std::string> arguments = {"-i", plain, "-i",  test.Path("chapters.txt"), "-map", "0", "-map_chapters",
                                          "1",  "-c",  "copy"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(test.Path(name));
    test.Ffmpeg(arguments);
    return test.Path(name);
}

struct ClipCase {
    const char* name;
    const char* extension;
};

void PrintTo(const ClipCase& clip, std::ostream* out)
{
    *out << clip.name;
}

class ChapterClipTest : public ToolTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ChapterClipTest, KeepsTheChaptersItCoversCutToItsRange)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const std::string input = MakeChaptered(*this, std::string("in.") + GetParam().extension);
    const std::string clip = Path(std::string("clip.") + GetParam().extension);
    const ToolRun run = Run({"--start", "6", "--end", "12", "--verify", input, clip});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Chapter> chapters = ChaptersOf(clip);
    double end = 0;
    for (const TimedStream& stream : ReadTimed(clip))
        end = std::max(end, stream.LastEnd());
    ASSERT_FALSE(chapters.empty());
    // The clip restarts at the key frame at 4 or 6 s and ends at 12 s: "four" lies after it.
    EXPECT_EQ(chapters.back().title, "three") << Titles(chapters);
    EXPECT_EQ(chapters.front().start, 0);
    for (const Chapter& chapter : chapters) {
        EXPECT_LT(chapter.start, end) << chapter.title;
        EXPECT_LE(chapter.end, end + 0.05) << chapter.title << " ends past the clip's " << end << " s";
    }
    if (Mkvmerge().empty() || std::string(GetParam().extension) != "mkv")
        return;
    const ToolRun merged =
        RunTool("/usr/bin/env",
                {Mkvmerge(), "-q", "-o", Path("mkvmerge.mkv"), "--split", "parts:00:00:06-00:00:12", input}, folder);
    if (merged.status <= 1)
        std::printf("clip 6-12 s of 4 chapters: ours %s, mkvmerge %s\n", Titles(chapters).c_str(),
                    Titles(ChaptersOf(Path("mkvmerge.mkv"))).c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChapterClipTest, ::testing::Values(ClipCase{"mp4", "mp4"}, ClipCase{"mkv", "mkv"}),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST_F(ToolTest, JoinTakesAPieceWhoseFirstChapterBeginsBeforeItsPackets)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    // The streams begin at 1 s, the first chapter at 0.
    const std::string late = MakeChaptered(*this, "late.mkv", {"-t", "8", "-output_ts_offset", "1"});
    const ToolRun run = Run({"--join", "--verify", late, late, Path("joined.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Chapter> chapters = ChaptersOf(Path("joined.mkv"));
    ASSERT_EQ(chapters.size(), 4u) << Titles(chapters);
    EXPECT_EQ(Titles(chapters), "one two one two");
    EXPECT_EQ(chapters[0].start, 0);
    // The second piece's "one" begins with the piece, where the first piece's "two" ended.
    EXPECT_GE(chapters[2].start, chapters[1].end - 0.001);
    EXPECT_EQ(DecodeErrors(Path("joined.mkv")), "");
}

int SubtitleSetupSize(const std::string& path)
{
    int error = 0;
    Proc::Ffmpeg::InputFormatPtr file = Proc::Ffmpeg::OpenInput(path, error);
    if (!file)
        throw std::runtime_error(path + ": cannot be opened");
    for (unsigned i = 0; i < file->nb_streams; ++i)
        if (file->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            return file->streams[i]->codecpar->extradata_size;
    return -1;
}

// The MP4 muxer adds a box to a mov_text setup that the demuxer reads back as part of it.
TEST_F(ToolTest, MovTextSetupStaysAsItIsPassAfterPassAndItsClipsJoin)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const std::string plain = MakeCutInput(*this, CutInputs()[0], 12, "plain");
    FILE* srt = std::fopen(Path("text.srt").c_str(), "w");
    std::fputs("1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:05,000 --> 00:00:09,000\nWorld\n", srt);
    std::fclose(srt);
    Ffmpeg({"-i", plain, "-i", Path("text.srt"), "-map", "0", "-map", "1", "-c", "copy", "-c:s", "mov_text",
            Path("in.mp4")});
    ASSERT_EQ(Run({Path("in.mp4"), Path("one.mp4")}).status, 0);
    ASSERT_EQ(Run({Path("one.mp4"), Path("two.mp4")}).status, 0);
    const int setup = SubtitleSetupSize(Path("one.mp4"));
    ASSERT_GT(setup, 0);
    EXPECT_EQ(SubtitleSetupSize(Path("two.mp4")), setup);
    // FFmpeg 4's MP4 muxer appends a box of its own that its demuxer then reads as part of the
    // setup: one pass grows it once (48 to 68 bytes), later passes keep it.
    if (LIBAVFORMAT_VERSION_MAJOR >= 59) {
        EXPECT_EQ(SubtitleSetupSize(Path("in.mp4")), setup);
    }
    // The ffmpeg CLI's copy grows it once; its copy joins with ours all the same.
    Ffmpeg({"-i", Path("in.mp4"), "-map", "0", "-c", "copy", Path("ffmpeg.mp4")});
    ASSERT_EQ(Run({"--start", "4", "--end", "8", Path("two.mp4"), Path("clip.mp4")}).status, 0);
    const ToolRun join = Run({"--join", Path("in.mp4"), Path("clip.mp4"), Path("ffmpeg.mp4"), Path("joined.mp4")});
    EXPECT_EQ(join.status, 0) << join.err;
}

}  // namespace
}  // namespace Ombrix::Testing
