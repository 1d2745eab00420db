// The place of each piece of a join.

#include "tools/lossless-remux/writing/PiecePlacement.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace Ombrix::Tools {

namespace {

std::int64_t Micro(std::int64_t time, AVRational timeBase, AVRounding rounding)
{
    return av_rescale_q_rnd(time, timeBase, AV_TIME_BASE_Q, static_cast<AVRounding>(rounding | AV_ROUND_PASS_MINMAX));
}

}  // namespace

PiecePlacement::PiecePlacement(std::size_t streams, bool keepTimes)
    : keepTimes(keepTimes), decodeEnd(streams, AV_NOPTS_VALUE)
{
}

std::int64_t PiecePlacement::Place(std::int64_t originMicroseconds, const std::vector<StreamTime>& firstDecode)
{
    if (first) {
        first = false;
        offset = keepTimes ? 0 : -originMicroseconds;
        return offset;
    }
    offset = base - originMicroseconds;
    for (std::size_t i = 0; i < firstDecode.size() && i < decodeEnd.size(); ++i) {
        const StreamTime& decode = firstDecode[i];
        if (decode.time == AV_NOPTS_VALUE || decodeEnd[i] == AV_NOPTS_VALUE)
            continue;
        // Rounded down here and up for the end before: the offset, rounded to a stream's ticks,
        // still lands the packet at or after that end.
        const std::int64_t from = Micro(decode.time, decode.timeBase, AV_ROUND_DOWN);
        offset = std::max(offset, decodeEnd[i] - from);
    }
    return offset;
}

void PiecePlacement::Written(const std::vector<StreamTime>& ends, const std::vector<StreamTime>& decoded)
{
    for (const StreamTime& end : ends)
        if (end.time != AV_NOPTS_VALUE)
            base = std::max(base, Micro(end.time, end.timeBase, AV_ROUND_NEAR_INF) + offset);
    for (std::size_t i = 0; i < decoded.size() && i < decodeEnd.size(); ++i)
        if (decoded[i].time != AV_NOPTS_VALUE)
            decodeEnd[i] = Micro(decoded[i].time, decoded[i].timeBase, AV_ROUND_UP) + offset;
}

}  // namespace Ombrix::Tools
