// Time stamp repair for one output stream.

#include "tools/lossless-remux/writing/TimestampRepair.h"
#include "tools/lossless-remux/writing/ContainerRules.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace Ombrix::Tools {

TimestampRules TimestampRules::For(const AVOutputFormat& format)
{
    TimestampRules rules;
    rules.needed = !(format.flags & AVFMT_NOTIMESTAMPS);
    rules.strictDts = !(format.flags & AVFMT_TS_NONSTRICT);
    // The NUT muxer writes its index of key frames by pts at the end and asserts (aborting the
    // process) that they increase.
    rules.increasingKeyPts = RulesOf(format.name).increasingKeyPts;
    return rules;
}

TimestampRepair::TimestampRepair(TimestampRules rules, AVRational timeBase, AVRational frameRate)
    : rules(rules), lastDts(AV_NOPTS_VALUE), nextDts(AV_NOPTS_VALUE), lastKeyPts(AV_NOPTS_VALUE)
{
    defaultDuration = 1;
    if (frameRate.num > 0 && frameRate.den > 0)
        defaultDuration = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(frameRate), timeBase));
}

bool TimestampRepair::KeyPtsRaised(AVPacket& packet)
{
    if (!rules.increasingKeyPts || !(packet.flags & AV_PKT_FLAG_KEY))
        return false;
    const bool raise = lastKeyPts != AV_NOPTS_VALUE && packet.pts <= lastKeyPts;
    if (raise)
        packet.pts = lastKeyPts + 1;
    lastKeyPts = packet.pts;
    return raise;
}

TimestampRepair::Change TimestampRepair::Repair(AVPacket& packet)
{
    if (!rules.needed)
        return Change::None;
    bool generatedHere = false;
    bool adjustedHere = false;

    if (packet.pts == AV_NOPTS_VALUE) {
        generatedHere = true;
        if (packet.dts == AV_NOPTS_VALUE)
            packet.dts = nextDts != AV_NOPTS_VALUE ? nextDts : 0;
        packet.pts = packet.dts;
    }
    if (packet.dts == AV_NOPTS_VALUE) {
        // A pts alone is what containers that store no dts (Matroska) give for the first frames of
        // reordered video: the muxer derives the dts from the pts and the reorder delay, as it does
        // for any copy. Only the pts can be checked here.
        if (KeyPtsRaised(packet)) {
            ++adjusted;
            return Change::Adjusted;
        }
        return Change::None;
    }

    if (lastDts != AV_NOPTS_VALUE) {
        const std::int64_t lowest = rules.strictDts ? lastDts + 1 : lastDts;
        if (packet.dts < lowest) {
            // The packet moves as a whole (its pts keeps its distance to dts, so reordered frames
            // stay in order) to where the previous one ended: a stream whose time jumps back keeps
            // its pace instead of piling up packets one tick apart.
            const std::int64_t raised = std::max(lowest, nextDts);
            if (packet.pts != AV_NOPTS_VALUE)
                packet.pts += raised - packet.dts;
            packet.dts = raised;
            adjustedHere = true;
        }
    }
    if (packet.pts < packet.dts) {
        packet.pts = packet.dts;
        adjustedHere = true;
    }
    if (KeyPtsRaised(packet))
        adjustedHere = true;

    lastDts = packet.dts;
    nextDts = packet.dts + (packet.duration > 0 ? packet.duration : defaultDuration);
    if (generatedHere) {
        ++generated;
        return Change::Generated;
    }
    if (adjustedHere) {
        ++adjusted;
        return Change::Adjusted;
    }
    return Change::None;
}

}  // namespace Ombrix::Tools
