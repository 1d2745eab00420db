// --map on its own: FFmpeg's stream specifiers, judged by libavformat, over a context of streams
// of every kind, and the --map words a refusal offers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/FormatOwners.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/reading/StreamSelection.h"

namespace Ombrix::Tools {
namespace {

// 0 video, 1 audio (eng), 2 audio (ger), 3 subtitle, 4 attachment, 5 video cover (attached
// picture), 6 data; program 1 holds 0 and 1, program 2 holds 2 and 3.
Proc::Ffmpeg::OutputFormatPtr Streams()
{
    int error = 0;
    Proc::Ffmpeg::OutputFormatPtr context = Proc::Ffmpeg::OpenOutput("matroska", "", error);
    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO,      AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE,
                                 AVMEDIA_TYPE_ATTACHMENT, AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_DATA};
    for (const AVMediaType type : types) {
        AVStream* stream = avformat_new_stream(context.get(), nullptr);
        stream->codecpar->codec_type = type;
    }
    av_dict_set(&context->streams[1]->metadata, "language", "eng", 0);
    av_dict_set(&context->streams[2]->metadata, "language", "ger", 0);
    context->streams[5]->disposition = AV_DISPOSITION_ATTACHED_PIC;
    for (const auto& [id, first] : {std::pair{1, 0u}, std::pair{2, 2u}}) {
        AVProgram* program = av_new_program(context.get(), id);
        av_program_add_stream_index(context.get(), id, first);
        av_program_add_stream_index(context.get(), id, first + 1);
        (void)program;
    }
    return context;
}

TEST(StreamSelectionTest, SpecifiersMeanWhatTheyMeanToFfmpeg)
{
    const auto context = Streams();
    const std::vector<std::pair<std::vector<std::string>, std::vector<unsigned>>> cases{
        {{}, {0, 1, 2, 3, 6, 4, 5}},  // every stream; attachment and cover last
        {{"v"}, {0, 5}},
        {{"V"}, {0}},  // video that is no attached picture
        {{"a:1"}, {2}},
        {{"m:language:eng"}, {1}},
        {{"p:2"}, {2, 3}},
        {{"a", "v"}, {1, 2, 0, 5}},    // in the order of the maps
        {{"a", "a:0"}, {1, 2}},        // each stream once
        {{"-s"}, {0, 1, 2, 6, 4, 5}},  // removing from every stream
        {{"-s", "-d", "-t"}, {0, 1, 2, 5}},
        {{"a", "-m:language:ger"}, {1}},
        {{"3"}, {3}},
        {{"v", "s?"}, {0, 3, 5}},
        {{"-0", "-1", "-2", "-3", "-4", "-5", "-6"}, {}},
    };
    for (const auto& [maps, expected] : cases) {
        std::string name;
        for (const std::string& map : maps)
            name += " " + map;
        EXPECT_EQ(SelectStreams(*context, maps, "in.mkv"), expected) << "--map" << name;
    }
}

TEST(StreamSelectionTest, ASpecThatMatchesNothingOrCannotBeReadFails)
{
    const auto context = Streams();
    try {
        SelectStreams(*context, {"a:5"}, "in.mkv");
        ADD_FAILURE() << "accepted";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.ExitStatus(), EXIT_FAILED);
        EXPECT_EQ(std::string(error.what()), "in.mkv: --map a:5 matches no stream (--map a:5? allows that)");
    }
    EXPECT_EQ(SelectStreams(*context, {"a:5?"}, "in.mkv"), std::vector<unsigned>{});
    EXPECT_EQ(SelectStreams(*context, {"-a:5"}, "in.mkv"), (std::vector<unsigned>{0, 1, 2, 3, 6, 4, 5}));
    try {
        SelectStreams(*context, {"a:x"}, "in.mkv");
        ADD_FAILURE() << "accepted";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.ExitStatus(), EXIT_USAGE);
        EXPECT_NE(std::string(error.what()).find("in.mkv: --map: 'a:x' is no stream specifier FFmpeg can read"),
                  std::string::npos)
            << error.what();
    }
}

// A second input of two streams (0 audio, 1 subtitle) beside the first: "N:" names the input, a plain
// specifier INPUT's; an input no adding specifier names carries everything, after those asked for.
TEST(StreamSelectionTest, SeveralInputsEachWithTheirOwnChoice)
{
    const auto first = Streams();
    int error = 0;
    Proc::Ffmpeg::OutputFormatPtr second = Proc::Ffmpeg::OpenOutput("matroska", "", error);
    for (const AVMediaType type : {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE})
        avformat_new_stream(second.get(), nullptr)->codecpar->codec_type = type;
    const std::vector<const AVFormatContext*> inputs{first.get(), second.get()};
    using Chosen = std::vector<ChosenStream>;
    const std::vector<std::pair<std::vector<std::string>, Chosen>> cases{
        {{}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 6}, {1, 0}, {1, 1}, {0, 4}, {0, 5}}},
        {{"V", "1:a"}, {{0, 0}, {1, 0}}},
        {{"1:a", "V"}, {{1, 0}, {0, 0}}},  // the output follows the order asked
        {{"0:V", "1:s", "a:0"}, {{0, 0}, {1, 1}, {0, 1}}},
        {{"1:s"}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 6}, {1, 1}, {0, 4}, {0, 5}}},
        {{"-1:s", "V"}, {{0, 0}, {1, 0}}},  // an added input left alone goes after the rest
        {{"-s", "1:s"}, {{0, 0}, {0, 1}, {0, 2}, {0, 6}, {1, 1}, {0, 4}, {0, 5}}},
        {{"V", "1:d?"}, {{0, 0}}},
    };
    for (const auto& [maps, expected] : cases) {
        std::string name;
        for (const std::string& map : maps)
            name += " " + map;
        EXPECT_EQ(SelectStreams(inputs, maps, {"in.mkv", "more.mka"}), expected) << "--map" << name;
    }
    for (const auto& [map, message] :
         {std::pair{"2:a", "--map 2:a: there is no input 2 (the inputs are 0 to 1)"},
          std::pair{"1:v", "more.mka: --map 1:v matches no stream (--map 1:v? allows that)"}}) {
        try {
            SelectStreams(inputs, {map}, {"in.mkv", "more.mka"});
            ADD_FAILURE() << map << " accepted";
        } catch (const ToolError& failure) {
            EXPECT_EQ(std::string(failure.what()), message);
        }
    }
}

TEST(StreamSelectionTest, TheWayOutNamesAKindWhenAllOfItGoesElseTheStreams)
{
    const auto context = Streams();
    const std::vector<unsigned> all{0, 1, 2, 3, 6, 4, 5};
    EXPECT_EQ(RemovalHint(*context, all, {3}), "--map -s");
    EXPECT_EQ(RemovalHint(*context, all, {3, 4}), "--map -s --map -t");
    EXPECT_EQ(RemovalHint(*context, all, {2}), "--map -2");
    EXPECT_EQ(RemovalHint(*context, {0, 2}, {2}), "--map -a") << "the only audio chosen";
    EXPECT_EQ(RemovalHint(*context, all, {1, 2}), "--map -a");
}

}  // namespace
}  // namespace Ombrix::Tools
