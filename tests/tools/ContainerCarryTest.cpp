// lossless-remux carries what a container holds besides packets: its tags and chapters, attachments
// (file name, MIME type, the file itself) and data streams, wherever the output container can hold
// them; what the output's muxer cannot take is refused before anything is written, naming the
// stream and containers that could hold it; metadata an output cannot store is reported as dropped.
// The inputs are made with the ffmpeg CLI, as users make them.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavcodec/avcodec.h>
#include <libavutil/avstring.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "tests/common/Platform.h"
#include "tests/tools/ContainerMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct CarryCase {
    const char* name;
    std::function<std::string(ToolTest&)> makeInput;
    const char* outputName;
    const char* refusal;               // the one line's part when the muxer refuses a stream; null: success
    std::vector<const char*> tags;     // container tags that arrive with their values
    bool chapters = false;             // both chapters arrive, times and titles
    bool attachment = false;           // the font, its file name and MIME type arrive
    bool dataStream = false;           // a data stream arrives
    std::vector<std::string> dropped;  // the report's "dropped", in order
    const char* warning = nullptr;     // the warning line of what the container did not keep
};

void PrintTo(const CarryCase& carry, std::ostream* out)
{
    *out << carry.name;
}

std::vector<CarryCase> CarryCases()
{
    const std::vector<const char*> all{"title", "artist", "album", "mood"};
    // An MP4's chapter text track goes as the chapters it holds, in every container.
    const std::vector<std::string> chapterTrack{"stream 2 (bin_data): carried as chapters"};
    return {
        {"MkvToMkv", MakeMkv, "out.mkv", nullptr, all, true, true, false, {}},
        {"MkvToNutRefusesTheAttachment",
         MakeMkv,
         "out.nut",
         "out.nut: the nut container cannot hold stream 2 (ttf; mkv could); --map -t (or --drop-unfit) carries the rest",
         {},
         false,
         false,
         false,
         {}},
        {"MkvToMp4RefusesTheAttachment",
         MakeMkv,
         "out.mp4",
         "out.mp4: the mp4 container cannot hold stream 2 (ttf; mkv could)",
         {},
         false,
         false,
         false,
         {}},
        {"Mp4ToNut", MakeMp4, "out.nut", nullptr, {"title", "artist", "album"}, true, false, false, chapterTrack},
        {"Mp4ToMp4", MakeMp4, "out.mp4", nullptr, {"title", "artist", "album"}, true, false, true, chapterTrack},
        {"Mp4ToMkv", MakeMp4, "out.mkv", nullptr, {"title", "artist", "album"}, true, false, false, chapterTrack},
        {"Mp3ToMkv", MakeMp3, "out.mkv", nullptr, all, true, false, false, {}},
        {"Mp3ToMp3", MakeMp3, "out.mp3", nullptr, all, true, false, false, {}},
        {"PcmToWavDropsChaptersAndUnknownTags",
         MakePcmMkv,
         "out.wav",
         nullptr,
         {"title", "artist", "album"},
         false,
         false,
         false,
         {"tag 'MOOD'", "chapters"},
         "warning: the wav container did not keep: tag 'MOOD', chapters"},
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
    // tags in capitals); what went in another form (a chapter track as chapters) is none.
    if (carry.warning == nullptr)
        EXPECT_EQ(run.err.find("warning: "), std::string::npos) << run.err;
    else
        EXPECT_NE(run.err.find(carry.warning), std::string::npos) << run.err;

    const ContainerFacts in = ReadContainer(input);
    const ContainerFacts out = ReadContainer(output);
    for (const char* tag : carry.tags)
        EXPECT_EQ(TagOf(out, tag), TagOf(in, tag)) << tag;
    if (carry.chapters) {
        // On the packets' time line: moved by the same offset (an MP3's starts after its
        // encoder's delay).
        const double offset = report["offset_seconds"].number;
        ASSERT_EQ(out.chapters.size(), 2u);
        ASSERT_EQ(in.chapters.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(out.chapters[i].title, in.chapters[i].title);
            EXPECT_NEAR(out.chapters[i].start, std::max(0.0, in.chapters[i].start - offset), 0.002);
            EXPECT_NEAR(out.chapters[i].end, in.chapters[i].end - offset, 0.002);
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
    // Stream tags travel too; "und" is what a reader assumes without one (Matroska's writes none).
    const auto language = [](const std::string& tag) { return tag.empty() ? std::string("und") : tag; };
    EXPECT_EQ(language(out.audioLanguage), language(in.audioLanguage)) << "stream tags travel too";

    // And the packets, unchanged, as ever (PCM aside: WAV's reader cuts it in blocks of its own),
    // of every stream but a chapter track, which holds none.
    if (std::string(carry.outputName) != "out.wav") {
        const std::vector<StreamFacts> inPackets = ReadMedia(input);
        const std::vector<StreamFacts> outPackets = ReadMedia(output);
        for (std::size_t i = 0; i < inPackets.size(); ++i) {
            if (inPackets[i].media != "data") {
                EXPECT_EQ(outPackets.at(i).packets, inPackets[i].packets) << "stream " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CarryTest, ::testing::ValuesIn(CarryCases()),
                         [](const ::testing::TestParamInfo<CarryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Testing
