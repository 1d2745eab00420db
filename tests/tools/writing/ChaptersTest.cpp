// Chapter files: each form read back as it was written, the ends a file leaves out filled in, and
// a file that is none of the forms refused by name.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/Chapters.h"

namespace Ombrix::Tools {
namespace {

// A lean FFmpeg may be built without the reader of its own metadata format.
bool ReadsFfMetadata()
{
    return av_find_input_format("ffmetadata") != nullptr;
}

std::string TemporaryFile(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(ChaptersTest, EveryFormReadsBackAsItWasWritten)
{
    // Titles that each form must escape or keep: '&' and '<' in XML, '=' and ';' in FFmpeg's.
    const std::vector<Chapter> chapters{
        {0, 2'500'000, "Intro"}, {2'500'000, 61'250'000, "Main & <more>"}, {61'250'000, 90'000'000, "a=b; c"}};
    for (const char* name : {"out.xml", "out.ffmeta", "out.txt"}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "out.ffmeta" && !ReadsFfMetadata())
            continue;
        const std::string path = ::testing::TempDir() + name;
        WriteChapterFile(path, chapters);
        // The OGM form states no ends: each runs to the next, the last to the output's end.
        EXPECT_EQ(ReadChapters(path, 90'000'000), chapters);
        // A second run replaces the file, and leaves nothing beside it.
        WriteChapterFile(path, {chapters.front()});
        EXPECT_EQ(ReadChapters(path, 2'500'000).size(), 1u);
        EXPECT_FALSE(std::ifstream(path + ".chapters-part").good());
        std::remove(path.c_str());
    }
}

TEST(ChaptersTest, TheFormsUsersWriteByHand)
{
    const std::vector<std::pair<std::string, std::vector<Chapter>>> cases{
        {"\xEF\xBB\xBF"
         "CHAPTER01=00:00:00.000\r\nCHAPTER01NAME=One\r\nCHAPTER02=00:01:00.000\r\n",
         {{0, 60'000'000, "One"}, {60'000'000, 100'000'000, ""}}},
        {";FFMETADATA1\ntitle=Film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=5000\nEND=7000\ntitle=Mid\n",
         {{5'000'000, 7'000'000, "Mid"}}},
        {"<?xml version=\"1.0\"?>\n<Chapters><EditionEntry><ChapterAtom><ChapterTimeStart>00:00:10.5"
         "</ChapterTimeStart><ChapterDisplay><ChapterString>Ten</ChapterString></ChapterDisplay></ChapterAtom>"
         "<ChapterAtom><ChapterTimeStart>00:00:03</ChapterTimeStart></ChapterAtom></EditionEntry></Chapters>",
         {{3'000'000, 10'500'000, ""}, {10'500'000, 100'000'000, "Ten"}}},  // put in time order
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        if (text.rfind(";FFMETADATA", 0) == 0 && !ReadsFfMetadata())
            continue;
        EXPECT_EQ(ReadChapters(TemporaryFile("hand", text), 100'000'000), expected);
    }
}

TEST(ChaptersTest, AFileOfNoFormIsRefusedByName)
{
    for (const std::string& text :
         {std::string("just some words\n"), std::string("CHAPTER01=soon\n"), std::string("CHAPTER01NAME=x\n"),
          std::string("<Chapters></Chapters>"), std::string("")}) {
        SCOPED_TRACE(text);
        const std::string path = TemporaryFile("bad.txt", text);
        try {
            ReadChapters(path, 0);
            ADD_FAILURE() << "accepted";
        } catch (const ToolError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(path + ": ", 0), 0u) << error.what();
        }
    }
}

TEST(ChaptersTest, EveryTimeUntilTheEnd)
{
    EXPECT_EQ(EveryChapters(1'500'000, 4'000'000), (std::vector<Chapter>{{0, 1'500'000, "Chapter 01"},
                                                                         {1'500'000, 3'000'000, "Chapter 02"},
                                                                         {3'000'000, 4'000'000, "Chapter 03"}}));
}

}  // namespace
}  // namespace Ombrix::Tools
