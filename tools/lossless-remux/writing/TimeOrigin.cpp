// The output's time origin.

#include "tools/lossless-remux/writing/TimeOrigin.h"

#include <algorithm>

#include <cstring>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/avutil.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

namespace Ombrix::Tools {

// Finds the earliest first time among the streams and keeps it in that stream's own time base, so
// nothing is rounded until In or Seconds converts it. Sparse streams count only when no other
// stream has a time; with no times at all, found is not set here. SkippedAtStart works apart from
// this, on codec parameters alone.
TimeOrigin TimeOrigin::Earliest(const std::vector<StreamTime>& firstTimes)
{
    TimeOrigin origin;
    const bool dense = std::any_of(firstTimes.begin(), firstTimes.end(), [](const StreamTime& first) {
        return !first.sparse && first.time != AV_NOPTS_VALUE;
    });
    for (const StreamTime& first : firstTimes) {
        if (first.time == AV_NOPTS_VALUE || (dense && first.sparse))
            continue;
        if (!origin.found || av_compare_ts(first.time, first.timeBase, origin.time, origin.timeBase) < 0) {
            origin.time = first.time;
            origin.timeBase = first.timeBase;
            origin.found = true;
        }
    }
    return origin;
}

std::int64_t TimeOrigin::In(AVRational base) const
{
    // Halves round away from zero: 45 ticks of 1/90000 become 1 in milliseconds. PASS_MINMAX hands
    // AV_NOPTS_VALUE through unscaled.
    return av_rescale_q_rnd(time, timeBase, base, static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

double TimeOrigin::Seconds() const
{
    return static_cast<double>(time) * av_q2d(timeBase);
}

std::int64_t SkippedAtStart(const AVCodecParameters& parameters, AVRational timeBase)
{
    // OpusHead: magic, version, channels, then the pre-skip in 48 kHz samples (little-endian).
    if (parameters.codec_id != AV_CODEC_ID_OPUS || parameters.extradata_size < 19 ||
        std::memcmp(parameters.extradata, "OpusHead", 8) != 0)
        return 0;
    // The size check above keeps this read inside extradata. A pre-skip of 312 samples is 6.5 ms,
    // thus 7 in a millisecond time base.
    return av_rescale_q(AV_RL16(parameters.extradata + 10), AVRational{1, 48000}, timeBase);
}

}  // namespace Ombrix::Tools
