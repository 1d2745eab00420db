#pragma once
// Where each piece of a join (an input, a --keep range) goes on the output's time line.
//
// One offset moves all of a piece's streams, so that they keep the distances to each other they
// have in the input: the piece starts where the one before ended (the latest end of its streams),
// or later, as far as it takes for each of its streams to decode after that stream's last packet
// of the piece before has ended. A muxer takes no decoding time that goes back, and the repair that would
// move that one stream later instead would shift it against the others, piece after piece: an open
// GOP's first key frame decodes well before it is shown, a closed GOP's only just before.

#include <cstdint>
#include <vector>

#include "tools/lossless-remux/writing/TimeOrigin.h"

namespace Ombrix::Tools {

class PiecePlacement {
public:
    // streams: the number of streams every piece has; keepTimes: the first piece keeps its times.
    PiecePlacement(std::size_t streams, bool keepTimes);

    // The offset (microseconds) that moves the next piece's times to the output's. origin: the
    // piece's own 0 (TimeOrigin), in microseconds of its input; firstDecode: per stream, the
    // decoding time of the piece's first packet (NO_TIME: none, or one the container derives).
    std::int64_t Place(std::int64_t originMicroseconds, const std::vector<StreamTime>& firstDecode);
    // The piece placed last is written: per stream the latest end of its packets and where the
    // decoding of its last packet ends (dts + duration), in the piece's times (NO_TIME: none).
    void Written(const std::vector<StreamTime>& ends, const std::vector<StreamTime>& decodeEnds);

private:
    bool keepTimes;
    bool first = true;
    std::int64_t offset = 0;              // the last piece's
    std::int64_t base = 0;                // where the last piece ended, microseconds of the output
    std::vector<std::int64_t> decodeEnd;  // per stream, microseconds of the output (rounded up); NO_TIME: none
};

}  // namespace Ombrix::Tools
