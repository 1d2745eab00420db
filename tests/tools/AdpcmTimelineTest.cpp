// lossless-remux and ADPCM from WAV: its timeline kept in every container, the output as long as
// the input and decoding to the same sound; QuickTime, which times a packet as one block, refuses
// packets of several instead of losing most of the sound.

#include <cmath>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/tools/TimingMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct AdpcmCase {
    const char* name;
    AudioTrack track;
    const char* outputName;
    bool decodable;  // NUT stores no block size: its readers cannot find the blocks of a packet
};

void PrintTo(const AdpcmCase& adpcm, std::ostream* out)
{
    *out << adpcm.name;
}

const AudioTrack MS_256{AV_CODEC_ID_ADPCM_MS, 1, 22050, 256};
const AudioTrack IMA_4096{AV_CODEC_ID_ADPCM_IMA_WAV, 2, 44100, 4096};

std::vector<AdpcmCase> AdpcmCases()
{
    std::vector<AdpcmCase> cases;
    for (const auto& [name, track] : {std::pair{"Ima1024", IMA_1024}, std::pair{"Ms256", MS_256}}) {
        for (const char* output : {"out.avi", "out.mkv", "out.nut", "out.wav"})
            cases.push_back({name, track, output, std::string(output) != "out.nut"});
    }
    // QuickTime times a packet as one block: it takes WAV packets of a single block.
    cases.push_back({"Ima4096", IMA_4096, "out.mov", true});
    return cases;
}

class AdpcmTimelineTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<AdpcmCase, bool>> {};

TEST_P(AdpcmTimelineTest, OutputLastsAsLongAsTheInputAndDecodesToTheSameSound)
{
    const auto& [adpcm, readAhead] = GetParam();
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 3.02;
    recipe.audio = adpcm.track;
    WriteMedia(Path("in.wav"), recipe);
    std::vector<std::string> arguments{"--json", "-q", Path("in.wav"), Path(adpcm.outputName)};
    if (readAhead)
        arguments.insert(arguments.begin(), "--read-ahead");
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    const StreamFacts in = ReadMedia(Path("in.wav"))[0];
    const StreamFacts out = ReadMedia(Path(adpcm.outputName))[0];
    const Json report = ParseJson(run.out);
    const Json& stream = report["streams"][0];
    const int samplesPerBlock = static_cast<int>(stream["samples_per_block"].number);
    EXPECT_EQ(stream["frame_size"].number, static_cast<double>(in.firstPacketDuration)) << "as published";
    ASSERT_GT(samplesPerBlock, 0);
    EXPECT_EQ(in.firstPacketDuration % samplesPerBlock, 0) << "a packet holds whole blocks";

    const double block = static_cast<double>(samplesPerBlock) / adpcm.track.sampleRate;
    // A reader that cannot tell a packet's duration (NUT) ends it at the next one's start: the last
    // packet then lasts what it does in the input.
    const PacketTime& inLast = in.times.back();
    const PacketTime& outLast = out.times.back();
    const double outEnd = outLast.end > outLast.pts ? outLast.end : outLast.pts + (inLast.end - inLast.pts);
    EXPECT_NEAR(outEnd - out.times.front().pts, inLast.end - in.times.front().pts, block);
    if (adpcm.decodable)
        EXPECT_EQ(DecodedAudio(Path(adpcm.outputName)), DecodedAudio(Path("in.wav")));
    else
        EXPECT_EQ(out.packets, in.packets) << "the packets stay as they were";
}

INSTANTIATE_TEST_SUITE_P(Cases, AdpcmTimelineTest,
                         ::testing::Combine(::testing::ValuesIn(AdpcmCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<AdpcmTimelineTest::ParamType>& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "To" +
                                                (std::get<0>(info.param).outputName + 4);
                             return name + (std::get<1>(info.param) ? "_ReadAhead" : "_Direct");
                         });

TEST_F(ToolTest, QuickTimeRefusesAdpcmPacketsOfSeveralBlocksInsteadOfLosingMostOfTheSound)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.audio = IMA_1024;
    WriteMedia(Path("in.wav"), recipe);
    const ToolRun run = Run({"-q", Path("in.wav"), Path("out.mov")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("out.mov: the mov container takes ADPCM one block per packet; stream 0 holds 4"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Exists("out.mov"));
}

}  // namespace
}  // namespace Ombrix::Testing
