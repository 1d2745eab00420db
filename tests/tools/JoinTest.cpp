// Joins (--join, --keep): the output holds every input's packets one after another, decodes
// completely, keeps at every join the audio's offset to the video that the input has, and does not
// drift however many joins there are (measured beside mkvmerge's + append); inputs that do not
// match are refused before anything is written; chapters of every piece go in, moved with it.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

int StreamOf(const std::vector<TimedStream>& streams, const std::string& media)
{
    for (std::size_t i = 0; i < streams.size(); ++i)
        if (streams[i].media == media)
            return static_cast<int>(i);
    return -1;
}

// Raw FLAC is timed by its frames' numbers, which start again in every piece: joins go to Matroska.
std::string JoinedExtension(const CutInput& kind)
{
    return std::string(kind.extension) == "flac" ? "mka" : kind.extension;
}

class JoinTest : public ToolTest, public ::testing::WithParamInterface<CutInput> {};

TEST_P(JoinTest, HoldsEveryInputsPacketsInTurnAndKeepsTheirSyncAtEveryJoin)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const CutInput& kind = GetParam();
    if (!ToolCarries(kind))
        GTEST_SKIP() << "this FFmpeg build does not carry " << kind.name;
    const std::string a = MakeCutInput(*this, kind, 5, "a");
    const std::string b = MakeCutInput(*this, kind, 3.3, "b");
    const std::string output = Path("joined." + JoinedExtension(kind));
    const ToolRun run = Run({"--join", "--verify", "--json", a, b, a, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DecodeErrors(output), "");
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["verified"].boolean);
    ASSERT_EQ(report["joins"].items.size(), 3u);

    const std::vector<std::vector<TimedStream>> pieces = {ReadTimed(a), ReadTimed(b), ReadTimed(a)};
    const std::vector<TimedStream> out = ReadTimed(output);
    ASSERT_EQ(out.size(), pieces[0].size());
    for (std::size_t s = 0; s < out.size(); ++s) {
        // Every packet of every piece, in turn (WAV's reader cuts the data chunk on its own grid:
        // there the bytes are compared).
        std::vector<std::uint64_t> expected;
        std::string bytes;
        for (const auto& piece : pieces) {
            const std::vector<std::uint64_t> hashes = Hashes(piece[s].packets);
            expected.insert(expected.end(), hashes.begin(), hashes.end());
            bytes += piece[s].payload;
        }
        if (std::string(kind.extension) == "wav") {
            EXPECT_TRUE(out[s].payload == bytes) << "stream " << s;
        } else {
            EXPECT_EQ(Hashes(out[s].packets), expected) << "stream " << s;
        }
    }

    // Each piece starts where the one before ended (its latest stream end), and inside it the
    // audio keeps its offset to the video, within one audio frame.
    const int audio = StreamOf(out, "audio");
    const int video = StreamOf(out, "video");
    ASSERT_GE(audio, 0);
    std::size_t audioAt = 0, videoAt = 0;
    double previousEnd = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::vector<TimedStream>& piece = pieces[k];
        const double frame = piece[audio].packets.front().duration;
        double pieceStart = out[audio].packets[audioAt].pts;
        if (video >= 0) {
            const double inOffset = piece[audio].packets.front().pts - piece[video].packets.front().pts;
            const double outOffset = out[audio].packets[audioAt].pts - out[video].packets[videoAt].pts;
            EXPECT_NEAR(outOffset, inOffset, frame) << "join " << k << ": " << DescribeTimes(out);
            pieceStart = std::min(pieceStart, out[video].packets[videoAt].pts -
                                                  (piece[video].packets.front().pts - piece[video].FirstPts()));
        }
        if (k > 0) {
            EXPECT_NEAR(pieceStart, previousEnd, 0.002) << "piece " << k << " does not continue the one before";
        }
        audioAt += piece[audio].packets.size();
        double end = out[audio].packets[audioAt - 1].End();
        if (video >= 0) {
            videoAt += piece[video].packets.size();
            for (std::size_t i = videoAt - piece[video].packets.size(); i < videoAt; ++i)
                end = std::max(end, out[video].packets[i].End());
        }
        previousEnd = end;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JoinTest, ::testing::ValuesIn(CutInputs()),
                         [](const ::testing::TestParamInfo<CutInput>& info) { return std::string(info.param.name); });

// Ten joins of one part: the streams' ends differ by no more than in the part itself; mkvmerge's
// append, measured beside it, is printed for comparison.
TEST_F(ToolTest, TenJoinsDoNotDriftTheStreamsApart)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const CutInput& mkv = CutInputs()[1];
    const std::string part = MakeCutInput(*this, mkv, 2.5, "part");
    std::vector<std::string> arguments = {"--join"};
    std::vector<std::string> merge = {"mkvmerge", "-q", "-o", Path("mkvmerge.mkv")};
    for (int i = 0; i < 10; ++i) {
        arguments.push_back(part);
        if (i > 0)
            merge.push_back("+");
        merge.push_back(part);
    }
    arguments.push_back(Path("joined.mkv"));
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DecodeErrors(Path("joined.mkv")), "");
    const double one = EndSpread(ReadTimed(part));
    const double ours = EndSpread(ReadTimed(Path("joined.mkv")));
    EXPECT_LE(ours, one + 0.001) << "one part's ends " << one << " s apart, ten joined " << ours << " s";
    const ToolRun merged = RunTool("/usr/bin/env", merge, folder);
    if (merged.status > 1) {
        std::printf("mkvmerge not run (%s); ours: ends %.3f s apart after ten joins, %.3f s in one part\n",
                    merged.err.c_str(), ours, one);
        return;
    }
    const double theirs = EndSpread(ReadTimed(Path("mkvmerge.mkv")));
    std::printf("ten joins, streams' ends apart: lossless-remux %.3f s, mkvmerge %.3f s (one part: %.3f s)\n", ours,
                theirs, one);
}

TEST_F(ToolTest, JoinRefusesInputsThatDoNotMatchBeforeWritingAnything)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const CutInput& mp4 = CutInputs()[0];
    const std::string a = MakeCutInput(*this, mp4, 1, "a");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=176x144:r=25", "-f", "lavfi", "-i", "sine=d=1:r=48000", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", Path("wide.mp4")});
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=25", "-f", "lavfi", "-i", "sine=d=1:r=44100", "-c:v",
            "libx264", "-x264-params", "keyint=50:min-keyint=50:scenecut=0:bframes=3", "-pix_fmt", "yuv420p", "-c:a",
            "aac", Path("rate.mp4")});
    Ffmpeg({"-f", "lavfi", "-i", "sine=d=1:r=48000", "-c:a", "aac", Path("sound.mp4")});
    struct Case {
        std::string other;
        std::string says;
    };
    for (const Case& bad :
         {Case{Path("wide.mp4"),
               "wide.mp4: stream 0 (h264) does not match " + a + "'s: picture size 176x144, not 160x120"},
          Case{Path("rate.mp4"), "rate.mp4: stream 1 (aac) does not match " + a + "'s: sample rate 44100, not 48000"},
          Case{Path("sound.mp4"), "sound.mp4: holds 1 stream, " + a + " 2"}}) {
        const ToolRun run = Run({"--join", a, a, bad.other, Path("out.mp4")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_FALSE(Exists("out.mp4"));
        EXPECT_TRUE(Temporaries().empty());
    }
}

// Chapters of every piece, moved with it; --keep joins ranges of one input as clips of them joined.
TEST_F(ToolTest, KeepJoinsRangesAsTheirClipsAndCarriesTheirChapters)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const CutInput& mkv = CutInputs()[1];
    const std::string plain = MakeCutInput(*this, mkv, 10, "plain");
    std::ofstream(Path("chapters.txt")) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=5000\ntitle=One\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5000\nEND=10000\ntitle=Two\n";
    Ffmpeg({"-i", plain, "-i", Path("chapters.txt"), "-map", "0", "-map_chapters", "1", "-c", "copy", Path("in.mkv")});
    const std::string input = Path("in.mkv");
    const ToolRun kept =
        Run({"--keep", "1-3.5", "--keep", "00:06.2-0:08", "--verify", "--json", input, Path("kept.mkv")});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(DecodeErrors(Path("kept.mkv")), "");
    ASSERT_EQ(Run({"--start", "1", "--end", "3.5", input, Path("one.mkv")}).status, 0);
    ASSERT_EQ(Run({"--start", "6.2", "--end", "8", input, Path("two.mkv")}).status, 0);
    const std::vector<TimedStream> out = ReadTimed(Path("kept.mkv"));
    const std::vector<TimedStream> one = ReadTimed(Path("one.mkv"));
    const std::vector<TimedStream> two = ReadTimed(Path("two.mkv"));
    for (std::size_t s = 0; s < out.size(); ++s) {
        std::vector<std::uint64_t> expected = Hashes(one[s].packets);
        const std::vector<std::uint64_t> second = Hashes(two[s].packets);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(Hashes(out[s].packets), expected) << "stream " << s;
    }
    // Each range's chapter lies inside that range's piece of the output, moved with it: One within
    // the first piece (at least the 2.5 s of 1-3.5 asked for), Two within the second, which follows
    // on (at least the 1.8 s of 6.2-8).
    double secondStart = 1e18, secondEnd = -1e18, firstEnd = -1e18;
    for (std::size_t s = 0; s < out.size(); ++s) {
        for (std::size_t i = 0; i < out[s].packets.size(); ++i) {
            const TimedPacket& packet = out[s].packets[i];
            if (i < one[s].packets.size()) {
                firstEnd = std::max(firstEnd, packet.End());
                continue;
            }
            secondStart = std::min(secondStart, packet.pts);
            secondEnd = std::max(secondEnd, packet.End());
        }
    }
    const std::vector<TimedChapter> chapters = ReadChapters(Path("kept.mkv"));
    ASSERT_EQ(chapters.size(), 2u);
    const auto describe = [&] {
        return chapters[0].title + " " + std::to_string(chapters[0].start) + "-" + std::to_string(chapters[0].end) +
               ", " + chapters[1].title + " " + std::to_string(chapters[1].start) + "-" +
               std::to_string(chapters[1].end) + "; pieces 0-" + std::to_string(firstEnd) + ", " +
               std::to_string(secondStart) + "-" + std::to_string(secondEnd);
    };
    EXPECT_EQ(chapters[0].title, "One");
    EXPECT_EQ(chapters[1].title, "Two");
    EXPECT_GE(chapters[0].start, -0.002) << describe();
    EXPECT_LE(chapters[0].end, firstEnd + 0.002) << describe();
    EXPECT_GE(chapters[0].end - chapters[0].start, 2.5 - 0.002) << describe();
    EXPECT_GE(chapters[1].start, secondStart - 0.002) << describe();
    EXPECT_LE(chapters[1].end, secondEnd + 0.002) << describe();
    EXPECT_GE(chapters[1].end - chapters[1].start, 1.8 - 0.002) << describe();
    EXPECT_TRUE(ParseJson(kept.out)["verified"].boolean);
}

}  // namespace
}  // namespace Ombrix::Testing
