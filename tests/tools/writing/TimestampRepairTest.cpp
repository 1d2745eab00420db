// The timing repair on its own: sequences of (pts, dts, key, duration) through one stream's
// repair, against what the muxer must be given and what is counted.

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "tools/lossless-remux/writing/TimestampRepair.h"

namespace Ombrix::Tools {
namespace {

// Marks a missing pts or dts in the tables below.
constexpr std::int64_t NONE = AV_NOPTS_VALUE;

// One packet's timing in time base units. Expected entries fill in only pts and dts, since the
// test compares key and duration with the input instead.
struct Stamp {
    std::int64_t pts;
    std::int64_t dts;
    bool key = false;
    std::int64_t duration = 0;
};

// One run through a fresh repair: in[i] must come out as out[i], so both lists need the same
// length.
struct RepairSequence {
    const char* name;
    TimestampRules rules;
    std::vector<Stamp> in;
    std::vector<Stamp> out;  // pts and dts expected
    // Counts packets, not fields: four packets lacking both pts and dts give 4. A pts whose
    // missing dts is left to the muxer counts nothing.
    std::uint64_t generated;
    // Also per packet: a dts raised with its pts moved along counts once.
    std::uint64_t adjusted;
};

void PrintTo(const RepairSequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

// The default rules, which the cases take to mean that time stamps are needed, dts must rise, and
// key frame pts may go back.
TimestampRules Strict()
{
    return {};
}

// Equal dts may stand: 0, 0 stays 0, 0 here, while the strict rules make it 0, 40.
TimestampRules NonStrict()
{
    TimestampRules rules;
    rules.strictDts = false;
    return rules;
}

// A key frame's pts must exceed that of the key frame before it. After a key at 200, one at 120
// becomes 201; the frame at 240 between them does not count, and a later plain frame keeps its
// 160.
TimestampRules Nut()
{
    TimestampRules rules;
    rules.increasingKeyPts = true;
    return rules;
}

// Packets pass through as they are, even with no time or with dts going from 3 back to 0.
TimestampRules NoTimestamps()
{
    TimestampRules rules;
    rules.needed = false;
    return rules;
}

// Time base 1/1000, 25 frames per second: a frame lasts 40.
std::vector<RepairSequence> Sequences()
{
    // In the backward jump, dts 0 after 40 becomes 40 + 40 = 80, and its pts moves by the same 80,
    // from 100 to 180. The shift is worked out anew for each packet: the last dts, 100, is behind
    // 120 and becomes 160, so its pts moves by only 60, from 200 to 260.
    return {
        {"ValidStreamIsLeftAlone",
         Strict(),
         {{40, 0, true, 40}, {120, 40, false, 40}, {80, 80, false, 40}, {200, 120, false, 40}},
         {{40, 0}, {120, 40}, {80, 80}, {200, 120}},
         0,
         0},
        {"NoTimeAtAllFollowsDurationsThenTheFrameRate",
         Strict(),
         {{NONE, NONE, true, 40}, {NONE, NONE, false, 40}, {NONE, NONE, false, 0}, {NONE, NONE, false, 0}},
         {{0, 0}, {40, 40}, {80, 80}, {120, 120}},
         4,
         0},
        {"MissingPtsTakesItsDts", Strict(), {{0, 0, true, 40}, {NONE, 40, false, 40}}, {{0, 0}, {40, 40}}, 1, 0},
        {"PtsWithoutDtsIsLeftToTheMuxer",
         Strict(),
         {{0, NONE, true, 40}, {120, NONE, false, 40}, {40, 0, false, 40}},
         {{0, NONE}, {120, NONE}, {40, 0}},
         0,
         0},
        {"BackwardJumpKeepsThePaceAndMovesPtsAlong",
         Strict(),
         {{0, 0, true, 40}, {40, 40, false, 40}, {100, 0, true, 40}, {140, 40, false, 40}, {200, 100, false, 40}},
         {{0, 0}, {40, 40}, {180, 80}, {220, 120}, {260, 160}},
         0,
         3},
        {"RepeatedDtsIsRaisedWhereTheContainerWantsItToRise",
         Strict(),
         {{0, 0, true, 0}, {0, 0, false, 0}},
         {{0, 0}, {40, 40}},
         0,
         1},
        {"RepeatedDtsStaysWhereTheContainerTakesIt",
         NonStrict(),
         {{0, 0, true, 0}, {0, 0, false, 0}},
         {{0, 0}, {0, 0}},
         0,
         0},
        {"PtsBelowDtsIsRaisedToIt", Strict(), {{0, 0, true, 40}, {10, 40, false, 40}}, {{0, 0}, {40, 40}}, 0, 1},
        {"NutKeyFramePtsMustRise",
         Nut(),
         {{200, 0, true, 40}, {240, 40, false, 40}, {120, 80, true, 40}, {160, 120, false, 40}},
         {{200, 0}, {240, 40}, {201, 80}, {160, 120}},
         0,
         1},
        {"KeyFramePtsGoingBackIsNoFaultElsewhere",
         Strict(),
         {{200, 0, true, 40}, {240, 40, false, 40}, {120, 80, true, 40}},
         {{200, 0}, {240, 40}, {120, 80}},
         0,
         0},
        {"ContainerWithoutTimeStampsIsNotTouched",
         NoTimestamps(),
         {{NONE, NONE, true, 40}, {5, 3, false, 40}, {0, 0, false, 40}},
         {{NONE, NONE}, {5, 3}, {0, 0}},
         0,
         0},
    };
}

class TimestampRepairTest : public ::testing::TestWithParam<RepairSequence> {};

TEST_P(TimestampRepairTest, GivesTheMuxerValidTimeStampsWithTheLeastChange)
{
    const RepairSequence& sequence = GetParam();
    // One object serves the whole sequence, because each result depends on the packets before it.
    // The frame rate gives the step where a duration is 0: 1000 / 25 = 40.
    TimestampRepair repair(sequence.rules, AVRational{1, 1000}, AVRational{25, 1});
    AVPacket packet{};
    // The loop indexes out by the length of in, so a shorter out would be read past its end.
    ASSERT_EQ(sequence.in.size(), sequence.out.size());
    for (std::size_t i = 0; i < sequence.in.size(); ++i) {
        packet.pts = sequence.in[i].pts;
        packet.dts = sequence.in[i].dts;
        packet.flags = sequence.in[i].key ? AV_PKT_FLAG_KEY : 0;
        packet.duration = sequence.in[i].duration;
        // Changes the packet in place, so the checks below read the repaired values from it.
        repair.Repair(packet);
        EXPECT_EQ(packet.pts, sequence.out[i].pts) << "packet " << i;
        EXPECT_EQ(packet.dts, sequence.out[i].dts) << "packet " << i;
        EXPECT_EQ(packet.flags, sequence.in[i].key ? AV_PKT_FLAG_KEY : 0) << "flags stay";
        EXPECT_EQ(packet.duration, sequence.in[i].duration) << "durations stay";
    }
    // The counts are totals over the sequence, so they are read after the last packet.
    EXPECT_EQ(repair.Generated(), sequence.generated);
    EXPECT_EQ(repair.Adjusted(), sequence.adjusted);
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sequences, TimestampRepairTest, ::testing::ValuesIn(Sequences()),
                         [](const ::testing::TestParamInfo<RepairSequence>& info) {
                             return std::string(info.param.name);
                         });

TEST(TimestampRulesTest, FollowTheContainersFlags)
{
    const AVOutputFormat* nut = av_guess_format("nut", nullptr, nullptr);
    const AVOutputFormat* matroska = av_guess_format("matroska", nullptr, nullptr);
    const AVOutputFormat* raw = av_guess_format("h264", nullptr, nullptr);
    // av_guess_format returns null for a muxer this FFmpeg build lacks, and the lines below
    // dereference all three.
    ASSERT_TRUE(nut != nullptr && matroska != nullptr && raw != nullptr);
    EXPECT_TRUE(TimestampRules::For(*nut).increasingKeyPts);
    EXPECT_TRUE(TimestampRules::For(*nut).strictDts);
    EXPECT_FALSE(TimestampRules::For(*matroska).increasingKeyPts);
    EXPECT_FALSE(TimestampRules::For(*matroska).strictDts) << "Matroska takes equal dts";
    EXPECT_FALSE(TimestampRules::For(*raw).needed) << "a raw stream stores no time";
}

}  // namespace
}  // namespace Ombrix::Tools
