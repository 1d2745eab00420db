// An MP3's cover picture through clips and splits: the file gives the cover once, at its start (and
// again after a seek, stamped with the time sought to), yet it belongs to every clip and every part,
// whatever the container: none loses it, and none holds an empty cover stream that decoders fail
// on; a join of such pieces holds one. Parts of audio without video start at 0, as the first does.

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

// The packets of each stream of path (audio first, then the cover).
std::vector<std::size_t> PacketsPerStream(const std::string& path)
{
    std::vector<std::size_t> counts;
    for (const TimedStream& stream : ReadTimed(path))
        counts.push_back(stream.packets.size());
    return counts;
}

TEST_F(ToolTest, ACoverGoesIntoEveryClipAndPartAndAudioPartsStartAtZero)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    // A muxer that stores a cover wants its size, which libavformat learns by decoding it.
    if (avcodec_find_decoder(AV_CODEC_ID_MJPEG) == nullptr)
        GTEST_SKIP() << "this FFmpeg build has no MJPEG decoder to learn a cover's size with";
    Ffmpeg({"-f",
            "lavfi",
            "-i",
            "sine=d=10:r=44100",
            "-f",
            "lavfi",
            "-i",
            "testsrc=s=64x48:d=1",
            "-map",
            "0",
            "-map",
            "1",
            "-frames:v",
            "1",
            "-c:a",
            "libmp3lame",
            "-c:v",
            "mjpeg",
            "-disposition:v",
            "attached_pic",
            Path("in.mp3")});
    const std::string input = Path("in.mp3");
    // MP3 and MP4 store the cover as a tagged picture, NUT and AVI as a stream of one packet.
    for (const std::string extension : {"mp3", "mp4", "nut", "avi"}) {
        SCOPED_TRACE(extension);
        const std::string clip = Path("clip." + extension);
        const ToolRun cut = Run({"--start", "3", "--duration", "4", input, clip});
        ASSERT_EQ(cut.status, 0) << cut.err;
        const std::vector<std::size_t> clipped = PacketsPerStream(clip);
        ASSERT_EQ(clipped.size(), 2u) << "the cover's stream";
        EXPECT_EQ(clipped[1], 1u) << "the cover";
        EXPECT_EQ(DecodeErrors(clip), "");

        // Each range gives the cover again: the output holds one.
        const std::string kept = Path("kept." + extension);
        const ToolRun keep = Run({"--verify", "--keep", "1-2", "--keep", "5-6", input, kept});
        ASSERT_EQ(keep.status, 0) << keep.err;
        EXPECT_EQ(PacketsPerStream(kept).at(1), 1u) << "the cover";

        const ToolRun split = Run({"--split", "duration:4", input, Path("part." + extension)});
        ASSERT_EQ(split.status, 0) << split.err;
        for (const char* name : {"part-001.", "part-002.", "part-003."}) {
            const std::string part = Path(name + extension);
            const std::vector<std::size_t> packets = PacketsPerStream(part);
            ASSERT_EQ(packets.size(), 2u) << part;
            EXPECT_EQ(packets[1], 1u) << part << ": the cover";
            EXPECT_EQ(DecodeErrors(part), "") << part;
            // Raw MP3 states no times of its own; the others start each later part at its first
            // packet (the first keeps the input's start: the encoder's priming before 0).
            if (extension != "mp3" && std::string(name) != "part-001.") {
                EXPECT_NEAR(ReadTimed(part)[0].FirstPts(), 0.0, 1e-3) << part;
            }
        }
    }
}

}  // namespace
}  // namespace Ombrix::Testing
