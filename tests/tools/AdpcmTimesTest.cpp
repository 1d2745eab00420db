// ADPCM WAV packets the WAV reader gives no time, each then stamped from the samples of the blocks
// before it (a repair would put it a tick after the one before):
// - all of them, where the header states 0 bits per sample (libavcodec learns the 4 bits only
//   when the decoder is asked, while the streams are probed): 1 ms apart in Matroska for packets
//   of 93 ms;
// - the last, where the file ends inside a block: a join then began the next piece at its time.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/common/MediaFiles.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

TEST_F(ToolTest, AnAdpcmWavWithoutBitsPerSampleIsTimedByItsBlocks)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 3.0;
    recipe.audio = AudioTrack{AV_CODEC_ID_ADPCM_IMA_WAV, 2, 44100, 1024};
    WriteMedia(Path("stated.wav"), recipe);
    std::string bytes = ReadBytes(Path("stated.wav"));
    const std::size_t format = bytes.find("fmt ");
    ASSERT_NE(format, std::string::npos);
    // wBitsPerSample: after the chunk's id and size, the tag, channels, rate, byte rate and alignment.
    bytes[format + 8 + 14] = bytes[format + 8 + 15] = 0;
    std::ofstream(Path("in.wav"), std::ios::binary) << bytes;

    for (const char* output : {"out.mkv", "out.nut"}) {
        SCOPED_TRACE(output);
        const ToolRun run = Run({"--verify", Path("in.wav"), Path(output)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("repaired"), std::string::npos) << run.err;
        const StreamFacts stated = ReadMedia(Path("stated.wav"))[0];
        const StreamFacts out = ReadMedia(Path(output))[0];
        ASSERT_EQ(out.times.size(), stated.times.size());
        for (std::size_t p = 0; p < out.times.size(); ++p)
            EXPECT_NEAR(out.times[p].pts, stated.times[p].pts, 0.001) << "packet " << p;
    }
    EXPECT_EQ(DecodedAudio(Path("out.mkv")), DecodedAudio(Path("stated.wav")));
}

TEST_F(ToolTest, AJoinAfterAWavThatEndsInsideABlockFollowsWhatThatBlockHolds)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 1.0;
    recipe.audio = AudioTrack{AV_CODEC_ID_ADPCM_IMA_WAV, 1, 22050, 1024};
    WriteMedia(Path("whole.wav"), recipe);
    std::string bytes = ReadBytes(Path("whole.wav"));
    // Its payload 300 bytes short of its last block, as its data chunk states.
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | static_cast<unsigned char>(bytes[data + 4 + static_cast<std::size_t>(i)]);
    ASSERT_GT(size, 300u);
    size -= 300;
    for (int i = 0; i < 4; ++i)
        bytes[data + 4 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i) & 0xff);
    std::ofstream(Path("cut.wav"), std::ios::binary) << bytes.substr(0, data + 8 + size);
    const StreamFacts cut = ReadMedia(Path("cut.wav"))[0];
    const int lastBytes = cut.packets.back().size;
    ASSERT_NE(lastBytes % 1024, 0) << "the last packet ends inside a block";

    const ToolRun run = Run({"--verify", "--join", Path("cut.wav"), Path("whole.wav"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("repaired"), std::string::npos) << run.err;
    const StreamFacts out = ReadMedia(Path("out.mkv"))[0];
    const std::size_t last = cut.times.size() - 1;
    ASSERT_GT(out.times.size(), last + 1);
    // Its whole blocks of 2041 samples, then the partial one's: a header's sample and 8 more in
    // every 4 bytes after it.
    const int samples = lastBytes / 1024 * 2041 + 1 + (lastBytes % 1024 - 4) * 2;
    EXPECT_NEAR(out.times[last].pts, cut.times[last - 1].end, 0.001);
    EXPECT_NEAR(out.times[last + 1].pts, out.times[last].pts + samples / 22050.0, 0.001)
        << "the next piece's first packet";
}

}  // namespace
}  // namespace Ombrix::Testing
