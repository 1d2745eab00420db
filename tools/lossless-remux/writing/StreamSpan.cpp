// Stream spans and the sync measured on them.

#include "tools/lossless-remux/writing/StreamSpan.h"

#include <algorithm>

#include "tools/lossless-remux/report/Report.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace Ombrix::Tools {

// Gathers each stream's time range packet by packet, then compares ranges across the audio and
// video streams to tell how far they lie apart. Note widens a span in time base ticks;
// FirstSeconds and EndSeconds turn it into seconds, which the Measure functions reduce to a
// highest-minus-lowest spread. The std::max calls rely on NO_TIME lying below every real time.
// MeasureShift pairs input and written spans by index, so both vectors must list the streams in
// the same order.
void StreamSpan::Note(const AVPacket& packet)
{
    if (packet.pts == AV_NOPTS_VALUE)
        return;
    // The first packet's: a key frame's leading pictures (an open GOP's B-frames, decoded after it
    // and shown before) cannot be shown after a cut.
    if (first == Proc::NO_TIME)
        first = packet.pts;
    // A negative duration counts as 0, so an end never falls before its packet's own time.
    const std::int64_t duration = std::max<std::int64_t>(packet.duration, 0);
    // The maximum, not the last packet's end, since packets come in decoding order: times 0, 120,
    // 40 of 40 ticks each end at 160, not 80.
    end = std::max(end, packet.pts + duration);
    decodeEnd = std::max(decodeEnd, (packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts) + duration);
    frame = std::max(frame, duration);
}

double StreamSpan::FirstSeconds(std::int64_t originMicroseconds) const
{
    // Needs a span that is not Empty. The shift is in ticks, the origin in microseconds: 90000
    // ticks of 1/90000 from origin 400000 give 0.6.
    return static_cast<double>(first + shift) * av_q2d(timeBase) -
           static_cast<double>(originMicroseconds) / AV_TIME_BASE;
}

double StreamSpan::EndSeconds(std::int64_t originMicroseconds) const
{
    return static_cast<double>(end + shift) * av_q2d(timeBase) - static_cast<double>(originMicroseconds) / AV_TIME_BASE;
}

namespace {

bool Timed(const StreamSpan& span)
{
    return (span.video || span.audio) && !span.Empty();
}

}  // namespace

SyncReport MeasureSync(const std::vector<StreamSpan>& spans, std::int64_t originMicroseconds)
{
    SyncReport sync;
    std::vector<const StreamSpan*> timed;
    for (const StreamSpan& span : spans)
        if (Timed(span))
            timed.push_back(&span);
    // A spread needs two streams; with fewer, the report goes back before measured is set, which
    // MeasureWrittenSync tests.
    if (timed.size() < 2)
        return sync;
    double firstLow = 0, firstHigh = 0, endLow = 0, endHigh = 0;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const double first = timed[i]->FirstSeconds(originMicroseconds);
        const double end = timed[i]->EndSeconds(originMicroseconds);
        firstLow = i == 0 ? first : std::min(firstLow, first);
        firstHigh = i == 0 ? first : std::max(firstHigh, first);
        endLow = i == 0 ? end : std::min(endLow, end);
        endHigh = i == 0 ? end : std::max(endHigh, end);
    }
    sync.measured = true;
    // Streams starting at 0.00 and 0.02 and ending at 10.00 and 10.05 give spreads of 0.02 and
    // 0.05.
    sync.startSpread = firstHigh - firstLow;
    sync.endSpread = endHigh - endLow;
    sync.inputStartSpread = sync.startSpread;
    return sync;
}

SyncReport MeasureWrittenSync(const std::vector<StreamSpan>& input, std::int64_t inputOrigin,
                              const std::vector<StreamSpan>& written)
{
    const SyncReport in = MeasureSync(input, inputOrigin);
    SyncReport out = MeasureSync(written, 0);
    if (!out.measured)
        return in;
    // Without a measured input, the output's own spread stands in, so that the two compare as
    // unchanged.
    out.inputStartSpread = in.measured ? in.startSpread : out.startSpread;
    return out;
}

SyncShift MeasureShift(const std::vector<StreamSpan>& input, const std::vector<StreamSpan>& written)
{
    // Each stream's move from input to output; all alike when no stream moved against another.
    SyncShift shift;
    // Tells whether a pair was taken yet; the index cannot, since the first pair may be skipped.
    bool any = false;
    double firstLow = 0, firstHigh = 0, endLow = 0, endHigh = 0;
    for (std::size_t i = 0; i < input.size() && i < written.size(); ++i) {
        if (!Timed(input[i]) || !Timed(written[i]))
            continue;
        // Origin 0 on both sides: an offset common to all streams cancels in the spread. Moves of
        // -1.40 and -1.38 give 0.02.
        const double first = written[i].FirstSeconds(0) - input[i].FirstSeconds(0);
        const double end = written[i].EndSeconds(0) - input[i].EndSeconds(0);
        firstLow = any ? std::min(firstLow, first) : first;
        firstHigh = any ? std::max(firstHigh, first) : first;
        endLow = any ? std::min(endLow, end) : end;
        endHigh = any ? std::max(endHigh, end) : end;
        any = true;
        if (input[i].audio)
            shift.audioFrame = std::max(shift.audioFrame, input[i].frame * av_q2d(input[i].timeBase));
    }
    if (any)
        shift.seconds = std::max(firstHigh - firstLow, endHigh - endLow);
    return shift;
}

}  // namespace Ombrix::Tools
