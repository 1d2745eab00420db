// A cut's first pictures and a join's pieces on their own: which packets after a cut's first key
// frame are its leading pictures, and where a piece goes after the one before (sequences of times
// through LeadingPictures and PiecePlacement against what must come out).

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "tools/lossless-remux/writing/LeadingPictures.h"
#include "tools/lossless-remux/writing/PiecePlacement.h"

namespace Ombrix::Tools {
namespace {

constexpr std::int64_t NONE = AV_NOPTS_VALUE;

struct Picture {
    std::int64_t pts;
    bool key;
    bool leftOut;
};

struct LeadingCase {
    const char* name;
    std::vector<Picture> pictures;  // in decoding order
};

void PrintTo(const LeadingCase& sequence, std::ostream* out)
{
    *out << sequence.name;
}

class LeadingPicturesTest : public ::testing::TestWithParam<LeadingCase> {};

TEST_P(LeadingPicturesTest, LeavesOutWhatTheFirstKeyFrameShowsBeforeItself)
{
    LeadingPictures leading(true);
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < GetParam().pictures.size(); ++i) {
        const Picture& picture = GetParam().pictures[i];
        AVPacket packet{};
        packet.pts = picture.pts;
        packet.dts = NONE;
        packet.flags = picture.key ? AV_PKT_FLAG_KEY : 0;
        EXPECT_EQ(leading.Skip(packet), picture.leftOut) << "picture " << i;
        expected += picture.leftOut ? 1 : 0;
    }
    EXPECT_EQ(leading.Skipped(), expected);
}

const LeadingCase kLeadingCases[] = {
    // x264's open GOP: the recovery point, its B-frames shown before it, then the GOP's own.
    {"OpenGopBFramesAfterTheRecoveryPoint",
     {{16, true, false},
      {-64, false, true},
      {-24, false, true},
      {176, false, false},
      {96, false, false},
      {56, false, false}}},
    // An IDR: nothing after it is shown before it.
    {"ClosedGopKeepsEveryPicture", {{0, true, false}, {120, false, false}, {40, false, false}, {80, false, false}}},
    // A CRA whose RASL pictures a container stored without times.
    {"LeadingPicturesWithoutTimes",
     {{21, true, false}, {NONE, false, true}, {NONE, false, true}, {181, false, false}, {NONE, false, false}}},
    // Packets before the first key frame are not the key frame's to judge; a later GOP's leading
    // pictures are shown after the first key frame and stay.
    {"OnlyTheFirstKeyFramesLeadingPictures",
     {{5, false, false}, {100, true, false}, {60, false, true}, {300, true, false}, {260, false, false}}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, LeadingPicturesTest, ::testing::ValuesIn(kLeadingCases),
                         [](const ::testing::TestParamInfo<LeadingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(LeadingPicturesTest, InactiveLeavesNothingOut)
{
    LeadingPictures leading(false);
    AVPacket packet{};
    packet.flags = AV_PKT_FLAG_KEY;
    packet.pts = 100;
    EXPECT_FALSE(leading.Skip(packet));
    packet.flags = 0;
    packet.pts = 50;
    EXPECT_FALSE(leading.Skip(packet));
}

constexpr AVRational kMilli{1, 1000};

// Two streams: video first decodes 160 ms before its key frame is shown (an open GOP), audio at 0.
TEST(PiecePlacementTest, APieceStartsLateEnoughForEveryStreamToDecodeAfterTheOneBefore)
{
    PiecePlacement placement(2, false);
    EXPECT_EQ(placement.Place(0, {{-144, kMilli}, {0, kMilli}}), 0);
    // The piece ended at 8.536 s (video shown), its last video decoding ended at 8.456 s.
    placement.Written({{8536, kMilli}, {8533, kMilli}}, {{8456, kMilli}, {8533, kMilli}});
    // At 8.536 s the video would decode from 8.392 s: the piece waits till 8.600 s, audio with it.
    EXPECT_EQ(placement.Place(0, {{-144, kMilli}, {0, kMilli}}), 8600000);
}

TEST(PiecePlacementTest, APieceThatDecodesInTimeFollowsTheLatestEnd)
{
    PiecePlacement placement(2, false);
    EXPECT_EQ(placement.Place(500000, {{460, kMilli}, {500, kMilli}}), -500000);
    placement.Written({{4000, kMilli}, {4010, kMilli}}, {{3960, kMilli}, {4010, kMilli}});
    // The piece's 0 is its earliest first time, 1 s into its input; its video decodes 40 ms early,
    // after the video before (3.460 s): it starts at the audio's end, 3.510 s.
    EXPECT_EQ(placement.Place(1000000, {{960, kMilli}, {1000, kMilli}}), 3510000 - 1000000);
    // A stream without a first decoding time (none, or one the container derives) asks nothing.
    PiecePlacement other(2, true);
    EXPECT_EQ(other.Place(700000, {{NONE, kMilli}, {NONE, kMilli}}), 0);
    other.Written({{2000, kMilli}, {NONE, kMilli}}, {{1990, kMilli}, {NONE, kMilli}});
    EXPECT_EQ(other.Place(0, {{NONE, kMilli}, {-500, kMilli}}), 2000000);
}

}  // namespace
}  // namespace Ombrix::Tools
