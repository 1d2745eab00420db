// An ADPCM WAV whose header states 0 bits per sample: the WAV reader cannot time its packets then
// (libavcodec learns the 4 bits only when the decoder is asked, while the streams are probed), so
// every packet came without a time and the repair put them a tick apart (1 ms in Matroska for
// packets of 93 ms). Each is stamped from the samples of the blocks before it instead.

#include <cmath>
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

}  // namespace
}  // namespace Ombrix::Testing
