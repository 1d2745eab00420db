// The end of a clip.

#include "tools/lossless-remux/chain/Cut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Ombrix::Tools {

namespace {

std::int64_t Seconds(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * AV_TIME_BASE));
}

bool IsPicture(const AVStream& stream)
{
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

}  // namespace

void StreamSpan::Note(const AVPacket& packet)
{
    if (packet.pts == AV_NOPTS_VALUE)
        return;
    // The first packet's: a key frame's leading pictures (an open GOP's B-frames, decoded after it
    // and shown before) cannot be shown after a cut.
    if (first == Proc::NO_TIME)
        first = packet.pts;
    end = std::max(end, packet.pts + std::max<std::int64_t>(packet.duration, 0));
}

double StreamSpan::FirstSeconds(std::int64_t originMicroseconds) const
{
    return static_cast<double>(first + shift) * av_q2d(timeBase) -
           static_cast<double>(originMicroseconds) / AV_TIME_BASE;
}

double StreamSpan::EndSeconds(std::int64_t originMicroseconds) const
{
    return static_cast<double>(end + shift) * av_q2d(timeBase) - static_cast<double>(originMicroseconds) / AV_TIME_BASE;
}

ClipEnd::ClipEnd(const std::vector<const AVStream*>& streams, std::optional<std::int64_t> endMicroseconds,
                 const std::vector<std::int64_t>& shifts)
    : hasEnd(endMicroseconds.has_value())
{
    for (const AVStream* stream : streams) {
        const std::int64_t shift = shifts.empty() ? 0 : shifts[lanes.size()];
        const AVMediaType media = stream->codecpar->codec_type;
        Lane lane;
        lane.video = media == AVMEDIA_TYPE_VIDEO && !IsPicture(*stream);
        lane.dense = lane.video || media == AVMEDIA_TYPE_AUDIO;
        if (endMicroseconds)
            lane.end = av_rescale_q_rnd(*endMicroseconds, AV_TIME_BASE_Q, stream->time_base,
                                        static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX)) -
                       shift;
        if (lane.video && hasEnd)
            lane.held.reserve(MAX_HELD);
        lanes.push_back(std::move(lane));
        StreamSpan span;
        span.timeBase = stream->time_base;
        span.shift = shift;
        span.video = lanes.back().video;
        span.audio = media == AVMEDIA_TYPE_AUDIO;
        spans.push_back(span);
    }
}

ClipEnd::Verdict ClipEnd::Judge(unsigned index, const AVPacket& packet) const
{
    const Lane& lane = lanes[index];
    if (!hasEnd)
        return Verdict::Write;
    const std::int64_t shown = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    // A packet without a time cannot be placed: it goes with its neighbours.
    if (shown == AV_NOPTS_VALUE || shown < lane.end)
        return Verdict::Write;
    if (!lane.video)
        return Verdict::End;
    const std::int64_t decoded = packet.dts != AV_NOPTS_VALUE ? packet.dts : shown;
    return decoded >= lane.end ? Verdict::End : Verdict::Hold;
}

void ClipEnd::Finish(unsigned index)
{
    lanes[index].ended = true;
    lanes[index].held.clear();
}

void ClipEnd::EndOfStream(unsigned index)
{
    Finish(index);
}

bool ClipEnd::Done() const
{
    if (!hasEnd)
        return false;
    return std::none_of(lanes.begin(), lanes.end(), [](const Lane& lane) { return lane.dense && !lane.ended; }) &&
           std::any_of(lanes.begin(), lanes.end(), [](const Lane& lane) { return lane.dense; });
}

SyncReport MeasureSync(const std::vector<StreamSpan>& spans, std::int64_t originMicroseconds)
{
    SyncReport sync;
    std::vector<const StreamSpan*> timed;
    for (const StreamSpan& span : spans)
        if ((span.video || span.audio) && !span.Empty())
            timed.push_back(&span);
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
    sync.startSpread = firstHigh - firstLow;
    sync.endSpread = endHigh - endLow;
    sync.inputStartSpread = sync.startSpread;
    return sync;
}

std::optional<std::int64_t> ClipEndMicroseconds(std::optional<double> start, std::optional<double> end,
                                                std::optional<double> duration, std::int64_t fileStart)
{
    if (end)
        return fileStart + Seconds(*end);
    if (duration)
        return fileStart + Seconds(start.value_or(0) + *duration);
    return std::nullopt;
}

std::string EarlyStartWarning(double askedSeconds, double restartSeconds, const char* what)
{
    const double early = askedSeconds - restartSeconds;
    if (early <= 1.0)
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "the clip starts %.2f s before %s %.3f (at the key frame at %.3f s)", early, what,
                  askedSeconds, restartSeconds);
    return text;
}

}  // namespace Ombrix::Tools
