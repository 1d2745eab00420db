// lossless-remux carries what a container holds besides packets: its tags and chapters, attachments
// (file name, MIME type, the file itself) and data streams, wherever the output container can hold
// them; what the output's muxer cannot take is refused before anything is written, naming the
// stream and containers that could hold it; metadata an output cannot store is reported as dropped.
// The inputs are made with the ffmpeg CLI, as users make them.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "tests/common/Platform.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

const char* const FONT_MIME = "application/x-truetype-font";

// What a file holds besides packets, as libavformat reads it.
struct Chapter {
    double start = 0;
    double end = 0;
    std::string title;
};
struct ContainerFacts {
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<Chapter> chapters;
    std::vector<std::string> streamTypes;  // "video", "audio", "data", "attachment", ...
    std::string attachmentName;
    std::string attachmentMime;
    std::string attachmentBytes;
    std::string audioLanguage;
};

std::string Tag(const AVDictionary* tags, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    return entry != nullptr ? entry->value : "";
}

ContainerFacts ReadContainer(const std::string& path)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr context = Proc::Ffmpeg::OpenInput(path, opened);
    if (!context)
        throw std::runtime_error("cannot open " + path);
    avformat_find_stream_info(context.get(), nullptr);
    ContainerFacts facts;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        facts.tags.emplace_back(entry->key, entry->value);
    for (unsigned i = 0; i < context->nb_chapters; ++i) {
        const AVChapter& chapter = *context->chapters[i];
        facts.chapters.push_back({static_cast<double>(chapter.start) * av_q2d(chapter.time_base),
                                  static_cast<double>(chapter.end) * av_q2d(chapter.time_base), Tag(chapter.metadata, "title")});
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream& stream = *context->streams[i];
        const char* type = av_get_media_type_string(stream.codecpar->codec_type);
        facts.streamTypes.push_back(type != nullptr ? type : "unknown");
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
            facts.attachmentName = Tag(stream.metadata, "filename");
            facts.attachmentMime = Tag(stream.metadata, "mimetype");
            facts.attachmentBytes.assign(reinterpret_cast<const char*>(stream.codecpar->extradata),
                                         static_cast<std::size_t>(stream.codecpar->extradata_size));
        }
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            facts.audioLanguage = Tag(stream.metadata, "language");
    }
    return facts;
}

std::string TagOf(const ContainerFacts& facts, const std::string& key)
{
    for (const auto& [name, value] : facts.tags)
        if (av_strcasecmp(name.c_str(), key.c_str()) == 0)
            return value;
    return "";
}

// Runs the ffmpeg CLI in folder; a failure is a broken test setup.
void Ffmpeg(const ToolTest& test, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    const ToolRun run = RunTool("/usr/bin/env", arguments, test.folder);
    if (run.status != 0)
        throw std::runtime_error("ffmpeg failed: " + run.err);
}

// Tags and two chapters (0-0.5 s "Opening", 0.5-1 s "Closing") for ffmpeg's -map_metadata.
std::string WriteMetadata(const ToolTest& test)
{
    const std::string path = test.Path("meta.txt");
    std::ofstream(path) << ";FFMETADATA1\ntitle=The title\nartist=Someone\nalbum=A record\nmood=calm\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Opening\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Closing\n";
    return path;
}

std::string FontBytes()
{
    std::string bytes;
    for (int i = 0; i < 2000; ++i)
        bytes += static_cast<char>(i * 7 + 3);
    return bytes;
}

// Video, audio (language "eng"), the tags and chapters, and a font attachment, in Matroska.
std::string MakeMkv(ToolTest& test)
{
    const std::string font = test.Path("font.ttf");
    std::ofstream(font, std::ios::binary) << FontBytes();
    Ffmpeg(test, {"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=25", "-f", "lavfi", "-i", "sine=d=1", "-i",
                  WriteMetadata(test), "-attach", font, "-map", "0", "-map", "1", "-map_metadata", "2", "-map_chapters",
                  "2", "-c:v", "mpeg4", "-c:a", "mp2", "-metadata:s:a", "language=eng", "-metadata:s:t",
                  std::string("mimetype=") + FONT_MIME, test.Path("in.mkv")});
    return test.Path("in.mkv");
}

// Video, audio and chapters in MP4: the chapters become a text track, read as a data stream.
std::string MakeMp4(ToolTest& test)
{
    Ffmpeg(test, {"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=25", "-f", "lavfi", "-i", "sine=d=1", "-i",
                  WriteMetadata(test), "-map", "0", "-map", "1", "-map_metadata", "2", "-map_chapters", "2", "-c:v",
                  "mpeg4", "-c:a", "aac", test.Path("in.mp4")});
    return test.Path("in.mp4");
}

// MP3 with ID3v2 tags and chapters.
std::string MakeMp3(ToolTest& test)
{
    Ffmpeg(test, {"-f", "lavfi", "-i", "sine=d=1", "-i", WriteMetadata(test), "-map", "0", "-map_metadata", "1",
                  "-map_chapters", "1", "-c:a", "libmp3lame", test.Path("in.mp3")});
    return test.Path("in.mp3");
}

// PCM audio with the tags and chapters, in Matroska.
std::string MakePcmMkv(ToolTest& test)
{
    Ffmpeg(test, {"-f", "lavfi", "-i", "sine=d=1", "-i", WriteMetadata(test), "-map", "0", "-map_metadata", "1",
                  "-map_chapters", "1", "-c:a", "pcm_s16le", test.Path("in.mka")});
    return test.Path("in.mka");
}

struct CarryCase {
    const char* name;
    std::function<std::string(ToolTest&)> makeInput;
    const char* outputName;
    const char* refusal;                 // the one line's part when the muxer refuses a stream; null: success
    std::vector<const char*> tags;       // container tags that arrive with their values
    bool chapters = false;               // both chapters arrive, times and titles
    bool attachment = false;             // the font, its file name and MIME type arrive
    bool dataStream = false;             // a data stream arrives
    std::vector<std::string> dropped;    // the report's "dropped", in order
};

void PrintTo(const CarryCase& carry, std::ostream* out)
{
    *out << carry.name;
}

std::vector<CarryCase> CarryCases()
{
    const std::vector<const char*> all{"title", "artist", "album", "mood"};
    return {
        {"MkvToMkv", MakeMkv, "out.mkv", nullptr, all, true, true, false, {}},
        {"MkvToNutRefusesTheAttachment", MakeMkv, "out.nut", "out.nut: the nut container cannot hold stream 2 (ttf; mkv could)", {}, false, false, false, {}},
        {"MkvToMp4RefusesTheAttachment", MakeMkv, "out.mp4", "out.mp4: the mp4 container cannot hold stream 2 (ttf; mkv could)", {}, false, false, false, {}},
        {"Mp4ToNut", MakeMp4, "out.nut", nullptr, {"title", "artist", "album"}, true, false, true, {}},
        {"Mp4ToMp4", MakeMp4, "out.mp4", nullptr, {"title", "artist", "album"}, true, false, true, {}},
        {"Mp4ToMkvRefusesTheDataStream", MakeMp4, "out.mkv",
         "out.mkv: the matroska container cannot hold stream 2 (bin_data; nut, mp4", {}, false, false, false, {}},
        {"Mp3ToMkv", MakeMp3, "out.mkv", nullptr, all, true, false, false, {}},
        {"Mp3ToMp3", MakeMp3, "out.mp3", nullptr, all, true, false, false, {}},
        {"PcmToWavDropsChaptersAndUnknownTags", MakePcmMkv, "out.wav", nullptr, {"title", "artist", "album"}, false,
         false, false, {"tag 'MOOD'", "chapters"}},
        {"PcmToNut", MakePcmMkv, "out.nut", nullptr, all, true, false, false, {}},
    };
}

class CarryTest : public ToolTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(CarryTest, CarriesWhatTheContainerHoldsOrRefusesBeforeWriting)
{
    OMBRIX_SKIP_ON_WINDOWS("the ffmpeg CLI makes these inputs; the Windows build runs without it");
    const CarryCase& carry = GetParam();
    const std::string input = carry.makeInput(*this);
    const std::string output = Path(carry.outputName);
    const ToolRun run = Run({"--json", "--verify", input, output});
    if (carry.refusal != nullptr) {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(carry.refusal), std::string::npos) << run.err;
        EXPECT_FALSE(Exists(carry.outputName));
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["verified"].boolean) << run.out;
    std::vector<std::string> dropped;
    for (const Json& item : report["dropped"].items)
        dropped.push_back(item.text);
    EXPECT_EQ(dropped, carry.dropped);
    // Dropped metadata is a warning on stderr, never a failure (Matroska, the input here, names its
    // tags in capitals).
    if (carry.dropped.empty())
        EXPECT_EQ(run.err.find("warning: "), std::string::npos) << run.err;
    else
        EXPECT_NE(run.err.find("warning: the wav container did not keep: tag 'MOOD', chapters"), std::string::npos) << run.err;

    const ContainerFacts in = ReadContainer(input);
    const ContainerFacts out = ReadContainer(output);
    for (const char* tag : carry.tags)
        EXPECT_EQ(TagOf(out, tag), TagOf(in, tag)) << tag;
    if (carry.chapters) {
        ASSERT_EQ(out.chapters.size(), 2u);
        ASSERT_EQ(in.chapters.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(out.chapters[i].title, in.chapters[i].title);
            EXPECT_NEAR(out.chapters[i].start, in.chapters[i].start, 0.002);
            EXPECT_NEAR(out.chapters[i].end, in.chapters[i].end, 0.002);
        }
    }
    if (carry.attachment) {
        EXPECT_EQ(out.attachmentName, "font.ttf");
        EXPECT_EQ(out.attachmentMime, FONT_MIME);
        EXPECT_EQ(out.attachmentBytes, FontBytes());
    }
    if (carry.dataStream) {
        EXPECT_NE(std::find(out.streamTypes.begin(), out.streamTypes.end(), "data"), out.streamTypes.end());
    }
    EXPECT_EQ(out.audioLanguage, in.audioLanguage) << "stream tags travel too";

    // And the packets, unchanged, as ever (PCM aside: WAV's reader cuts it in blocks of its own).
    if (std::string(carry.outputName) != "out.wav") {
        const std::vector<StreamFacts> inPackets = ReadMedia(input);
        const std::vector<StreamFacts> outPackets = ReadMedia(output);
        ASSERT_GE(outPackets.size(), inPackets.size());
        for (std::size_t i = 0; i < inPackets.size(); ++i)
            EXPECT_EQ(outPackets[i].packets, inPackets[i].packets) << "stream " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CarryTest, ::testing::ValuesIn(CarryCases()),
                         [](const ::testing::TestParamInfo<CarryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Testing
