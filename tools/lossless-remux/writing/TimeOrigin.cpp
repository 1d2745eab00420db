// The output's time origin.

#include "tools/lossless-remux/writing/TimeOrigin.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace Ombrix::Tools {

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
    return av_rescale_q_rnd(time, timeBase, base, static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

double TimeOrigin::Seconds() const
{
    return static_cast<double>(time) * av_q2d(timeBase);
}

}  // namespace Ombrix::Tools
