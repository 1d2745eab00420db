// Time stamp repair for one output stream.

#include "tools/lossless-remux/TimestampRepair.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace Ombrix::Tools {

// Fills in missing time stamps and raises those that run backwards, one packet at a time, within
// the limits the output format's flags set. The rules are derived once per format; each repair
// then depends on the dts and key pts left by the packet before, so packets must arrive in writing
// order, with one object per stream.
TimestampRules TimestampRules::For(const AVOutputFormat& format)
{
    TimestampRules rules;
    rules.needed = !(format.flags & AVFMT_NOTIMESTAMPS);
    rules.strictDts = !(format.flags & AVFMT_TS_NONSTRICT);
    // The NUT muxer writes its index of key frames by pts at the end and asserts (aborting the
    // process) that they increase.
    rules.increasingKeyPts = std::strcmp(format.name, "nut") == 0;
    return rules;
}

TimestampRepair::TimestampRepair(TimestampRules rules, AVRational timeBase, AVRational frameRate)
    : rules(rules), lastDts(AV_NOPTS_VALUE), nextDts(AV_NOPTS_VALUE), lastKeyPts(AV_NOPTS_VALUE)
{
    defaultDuration = 1;
    // One frame's length in time base units: 25 fps in 1/1000 gives 40. The floor of 1 keeps the
    // predicted dts advancing when a frame rounds to 0.
    if (frameRate.num > 0 && frameRate.den > 0)
        defaultDuration = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(frameRate), timeBase));
}

TimestampRepair::Change TimestampRepair::Repair(AVPacket& packet)
{
    if (!rules.needed)
        return Change::None;
    bool generatedHere = false;
    bool adjustedHere = false;

    if (packet.dts == AV_NOPTS_VALUE) {
        generatedHere = true;
        if (packet.pts == AV_NOPTS_VALUE)
            packet.dts = nextDts != AV_NOPTS_VALUE ? nextDts : 0;
        else
            packet.dts = nextDts != AV_NOPTS_VALUE ? std::min(nextDts, packet.pts) : packet.pts;
    }
    // Runs after dts is filled, so a packet with neither stamp gets the predicted dts for both.
    if (packet.pts == AV_NOPTS_VALUE) {
        generatedHere = true;
        packet.pts = packet.dts;
    }

    if (lastDts != AV_NOPTS_VALUE) {
        // With last dts 100, a strict format lifts a dts of 90 to 101, a non-strict one to 100.
        const std::int64_t lowest = rules.strictDts ? lastDts + 1 : lastDts;
        if (packet.dts < lowest) {
            packet.dts = lowest;
            adjustedHere = true;
        }
    }
    if (packet.pts < packet.dts) {
        packet.pts = packet.dts;
        adjustedHere = true;
    }
    if (rules.increasingKeyPts && (packet.flags & AV_PKT_FLAG_KEY)) {
        if (lastKeyPts != AV_NOPTS_VALUE && packet.pts <= lastKeyPts) {
            packet.pts = lastKeyPts + 1;
            adjustedHere = true;
        }
        lastKeyPts = packet.pts;
    }

    lastDts = packet.dts;
    // Predicted from the repaired dts, so a later gap continues from what was written.
    nextDts = packet.dts + (packet.duration > 0 ? packet.duration : defaultDuration);
    // A packet both generated and adjusted counts as generated only.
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
