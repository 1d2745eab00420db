#pragma once
// The input time that becomes the output's 0.
//
// One offset for the whole output, subtracted from every stream's time stamps (and chapters), so
// that the streams keep exactly the distances to each other that they have in the input: by
// default the earliest first time of the streams carried (after --start, of their first packets
// there); none with --keep-times. A cut or a join moves the origin the same way, once for all
// streams.

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecParameters;

namespace Ombrix::Tools {

struct StreamTime {
    std::int64_t time;  // NO_TIME (AV_NOPTS_VALUE) when the stream has none
    AVRational timeBase;
    bool sparse = false;  // a subtitle or data stream: its first event may lie well before the rest
};

class TimeOrigin {
public:
    // No offset: the input's times as they are.
    TimeOrigin() = default;
    // The earliest of firstTimes (those without a time are left out; none at all: no offset). A
    // sparse stream's counts only when no other has one: a subtitle shown across a cut would
    // otherwise become the output's 0, seconds before the first picture and sound.
    static TimeOrigin Earliest(const std::vector<StreamTime>& firstTimes);

    // Whether a time was found (Earliest of some stream's time); else the offset is 0.
    bool Found() const { return found; }
    // The offset in timeBase, rounded to the nearest tick.
    std::int64_t In(AVRational timeBase) const;
    double Seconds() const;

private:
    std::int64_t time = 0;
    AVRational timeBase{1, 1};
    bool found = false;
};

// What a decoder skips of an audio stream's first packets, in timeBase (0: nothing stated): Opus's
// pre-skip, which Matroska states as a codec delay that its reader subtracts from the packets' times
// and its writer adds back. A stream's sound begins after it: counted from the first packet, each
// pass would move the other streams later by the skip (7 ms in WebM).
std::int64_t SkippedAtStart(const AVCodecParameters& parameters, AVRational timeBase);

}  // namespace Ombrix::Tools
