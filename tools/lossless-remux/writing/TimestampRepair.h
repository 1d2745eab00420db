#pragma once
// The timing of one output stream made acceptable to its muxer, the least change that does it.
//
// Packets keep their payload, size and flags; only pts and dts may change, and only where the
// muxer would refuse (or, for some muxers, abort on) what the input holds:
//   - a packet without a pts gets one: its dts, or where it has none either, a dts that continues
//     from the previous packet's end (its duration, else one frame at the stream's frame rate,
//     else one tick); a pts without a dts is left to the muxer, which derives the dts from the
//     stream's reorder delay (no repair: containers such as Matroska store no dts);
//   - a packet whose dts does not increase (or, where the container allows equal ones, goes
//     back) moves later as a whole, pts and dts by the same amount, to where the previous packet
//     ended (at least just past the previous dts); a pts still below its dts is raised to it;
//   - where the container indexes key frames by pts (NUT), a key frame's pts that does not
//     increase over the previous key frame's is raised to just after it.
// Works in place on the caller's packet: nothing is allocated.

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

struct AVOutputFormat;
struct AVPacket;

namespace Ombrix::Tools {

// What a container demands of its streams' time stamps.
struct TimestampRules {
    bool needed = true;             // false: the container stores no time stamps at all
    bool strictDts = true;          // dts must increase (false: may also stay equal)
    bool increasingKeyPts = false;  // key-frame pts must increase (its index would break otherwise)

    static TimestampRules For(const AVOutputFormat& format);
};

class TimestampRepair {
public:
    enum class Change { None, Generated, Adjusted };

    // timeBase: the output stream's; frameRate: the stream's (0/0 when none) for packets that
    // state no duration.
    TimestampRepair(TimestampRules rules, AVRational timeBase, AVRational frameRate);

    // Repairs packet's time stamps (in timeBase) in place; answers what it did (Generated wins
    // over Adjusted when both happened).
    Change Repair(AVPacket& packet);

    std::uint64_t Generated() const { return generated; }
    std::uint64_t Adjusted() const { return adjusted; }

private:
    // The NUT rule: raises a key frame's pts to just after the previous key frame's.
    bool KeyPtsRaised(AVPacket& packet);

    TimestampRules rules;
    std::int64_t defaultDuration;
    std::int64_t lastDts;
    std::int64_t nextDts;
    std::int64_t lastKeyPts;
    std::uint64_t generated = 0;
    std::uint64_t adjusted = 0;
};

}  // namespace Ombrix::Tools
