// How much room a run holds on OUTPUT's file system before it writes: a clip's share of INPUT by
// time (the whole INPUT when its duration is not known), and that only where it leaves at least as
// much free for everyone else; else none.

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "tools/lossless-remux/chain/Cut.h"
#include "tools/lossless-remux/platform/Platform.h"

namespace Ombrix::Tools {
namespace {

constexpr std::int64_t SECOND = 1000000;
constexpr std::uint64_t MB = 1000000;

struct Clip {
    const char* name;
    std::int64_t duration;  // the file's, in microseconds (0: not known)
    std::int64_t fileStart;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<double> length;  // --duration
    std::uint64_t expected;        // of a 150 MB INPUT
};
void PrintTo(const Clip& clip, std::ostream* out)
{
    *out << clip.name;
}

class ClipBytesTest : public ::testing::TestWithParam<Clip> {};

TEST_P(ClipBytesTest, IsTheClipsShareOfTheInput)
{
    const Clip& clip = GetParam();
    EXPECT_EQ(ClipBytes(150 * MB, clip.duration, clip.fileStart, clip.start,
                        ClipEndMicroseconds(clip.start, clip.end, clip.length, clip.fileStart)),
              clip.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipBytesTest,
    ::testing::Values(Clip{"WholeFile", 150 * SECOND, 0, {}, {}, {}, 150 * MB},
                      Clip{"TwoSecondsFromTheStart", 150 * SECOND, 0, {}, {}, 2.0, 2 * MB},
                      Clip{"TwoSecondsFromTheMiddle", 150 * SECOND, 0, 75.0, {}, 2.0, 2 * MB},
                      Clip{"StartToTheEnd", 150 * SECOND, 0, 100.0, {}, {}, 50 * MB},
                      Clip{"EndPastTheFile", 150 * SECOND, 0, 140.0, 400.0, {}, 10 * MB},
                      Clip{"StartPastTheFile", 150 * SECOND, 0, 200.0, {}, {}, 0},
                      Clip{"FileStartCountsForEnd", 150 * SECOND, 10 * SECOND, {}, 30.0, {}, 30 * MB},
                      Clip{"DurationNotKnown", 0, 0, {}, {}, 2.0, 150 * MB}),
    [](const auto& info) { return std::string(info.param.name); });

struct Room {
    const char* name;
    std::uint64_t expected;
    std::uint64_t free;
    std::uint64_t reserved;
};
void PrintTo(const Room& room, std::ostream* out)
{
    *out << room.name;
}

class SpaceToReserveTest : public ::testing::TestWithParam<Room> {};

TEST_P(SpaceToReserveTest, NeverTakesMoreThanTheFreeSpaceAllows)
{
    EXPECT_EQ(SpaceToReserve(GetParam().expected, GetParam().free), GetParam().reserved);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpaceToReserveTest,
                         ::testing::Values(Room{"PlentyFree", 2 * MB, 200 * MB, 2 * MB},
                                           Room{"HalfOfWhatIsFree", 100 * MB, 200 * MB, 100 * MB},
                                           Room{"MostOfWhatIsFree", 144 * MB, 200 * MB, 0},
                                           Room{"MoreThanIsFree", 300 * MB, 200 * MB, 0}, Room{"NothingFree", 1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Ombrix::Tools
