// The end of a clip.

#include "tools/lossless-remux/chain/Cut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/DataPacket.h"
#include "host/FfmpegCompat.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// Settles, packet by packet, where each stream of a clip stops and how subtitles are trimmed at
// its start. The constructor converts the one end time to each stream's time base; Offer then
// passes a packet through AtStart, NoteDecoding and Judge, in that order, and the verdict writes
// it, holds it or ends the stream. lanes and spans run parallel, one entry per stream. StartAt and
// DropCovers affect only packets offered after them. The free functions at the end turn option
// seconds into an end time, a byte estimate and a warning.
std::int64_t Seconds(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * AV_TIME_BASE));
}

// A cover is a video stream to FFmpeg; counted as video here, it would make Done wait for it.
bool IsPicture(const AVStream& stream)
{
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

}  // namespace

ClipEnd::ClipEnd(const std::vector<const AVStream*>& streams, std::optional<std::int64_t> endMicroseconds, Start start,
                 const std::vector<std::int64_t>& shifts)
    : hasEnd(endMicroseconds.has_value())
{
    for (const AVStream* stream : streams) {
        // lanes grows by one each round, so its size is the current stream's index; shifts, when
        // not empty, needs an entry for every stream.
        const std::int64_t shift = shifts.empty() ? 0 : shifts[lanes.size()];
        const AVMediaType media = stream->codecpar->codec_type;
        Lane lane;
        lane.video = media == AVMEDIA_TYPE_VIDEO && !IsPicture(*stream);
        lane.dense = lane.video || media == AVMEDIA_TYPE_AUDIO;
        lane.leading = LeadingPictures(lane.video && start == Start::Cut);
        lane.dropHidden = lane.video && start == Start::Joined;
        lane.cover = IsPicture(*stream);
        lane.subtitle = media == AVMEDIA_TYPE_SUBTITLE;
        const AVCodecDescriptor* codec = avcodec_descriptor_get(stream->codecpar->codec_id);
        lane.text = codec != nullptr && (codec->props & AV_CODEC_PROP_TEXT_SUB);
        // Rounded up, so that a packet starting before the end still compares below it: 1.5 s at
        // 1/25 is 37.5 and becomes 38, which keeps the frame at 37 (1.48 s). Rounding down would
        // lose that frame.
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

// With end 38, a frame with pts 40 and dts 36 is held. The next, pts 37, is written and releases
// it, which sets shownTo to 40, so pts 39 goes too even at dts 38. A frame with pts 42 and dts 39
// then ends the stream.
ClipEnd::Verdict ClipEnd::Judge(unsigned index, const AVPacket& packet) const
{
    const Lane& lane = lanes[index];
    if (!hasEnd)
        return Verdict::Write;
    const std::int64_t shown = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    // A packet without a time cannot be placed: it goes with its neighbours.
    if (shown == AV_NOPTS_VALUE || shown < lane.end || (lane.shownTo != Proc::NO_TIME && shown < lane.shownTo))
        return Verdict::Write;
    if (!lane.video)
        return Verdict::End;
    // Without a decoding time to trust nothing settles it: held, up to MAX_HELD.
    return !lane.untimed && packet.dts != AV_NOPTS_VALUE && packet.dts >= lane.end ? Verdict::End : Verdict::Hold;
}

// Runs before Judge, so the packet whose time steps back is already judged as untimed. An equal
// time is no step back.
void ClipEnd::NoteDecoding(unsigned index, const AVPacket& packet)
{
    Lane& lane = lanes[index];
    if (packet.dts == AV_NOPTS_VALUE)
        return;
    if (lane.lastDts != Proc::NO_TIME && packet.dts < lane.lastDts)
        lane.untimed = true;
    lane.lastDts = packet.dts;
}

// Keeps the maximum, since held packets may carry their times out of order.
void ClipEnd::CameAlong(Lane& lane, const AVPacket& reference)
{
    if (reference.pts != AV_NOPTS_VALUE && (lane.shownTo == Proc::NO_TIME || reference.pts > lane.shownTo))
        lane.shownTo = reference.pts;
}

void ClipEnd::DropCovers()
{
    for (Lane& lane : lanes)
        lane.dropCover = lane.cover;
}

// Other lanes keep NO_TIME as their floor, by which Offer passes over AtStart.
void ClipEnd::StartAt(std::int64_t originMicroseconds)
{
    for (std::size_t i = 0; i < lanes.size(); ++i)
        if (lanes[i].subtitle)
            lanes[i].floor = av_rescale_q_rnd(originMicroseconds, AV_TIME_BASE_Q, spans[i].timeBase,
                                              static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX)) -
                             spans[i].shift;
}

boost::intrusive_ptr<Proc::IDataPacket> ClipEnd::AtStart(unsigned index,
                                                         const boost::intrusive_ptr<Proc::IDataPacket>& packet)
{
    Lane& lane = lanes[index];
    const AVPacket* data = packet->GetAVPacket();
    if (data == nullptr || data->pts == AV_NOPTS_VALUE)
        return packet;
    // Clearing the floor spares the later packets this check.
    if (data->pts >= lane.floor) {
        // Events come in the order they begin: none after this one begins earlier.
        lane.floor = Proc::NO_TIME;
        return packet;
    }
    // With floor 1000, an event at 800 lasting 500 ends at 1300 and becomes 1000 lasting 300; one
    // lasting 200 ends at the floor and is left out. Offer takes the null as handled, and the
    // stream stays open.
    const std::int64_t end = data->pts + data->duration;
    if (data->duration <= 0 || end <= lane.floor || !lane.text)
        return nullptr;
    // Once per cut and stream: the one event shown across the start, shortened to what follows it.
    Proc::Ffmpeg::PacketPtr copy = Proc::Ffmpeg::AllocPacket();
    // The copy refers to the same payload but has its own times, so the offered packet stays
    // unchanged.
    if (const int result = av_packet_ref(copy.get(), data); result < 0)
        throw ToolError("stream " + std::to_string(index) + ": " + AvErrorText(result));
    copy->pts = lane.floor;
    copy->dts = lane.floor;
    FfmpegCompat::SetPacketDuration(*copy, end - lane.floor);
    return Proc::DataPacket::Adopt(copy.get());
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
    // The second test matters for a clip without audio or video: none_of alone would be true at
    // once and stop the copy before its first packet.
    return std::none_of(lanes.begin(), lanes.end(), [](const Lane& lane) { return lane.dense && !lane.ended; }) &&
           std::any_of(lanes.begin(), lanes.end(), [](const Lane& lane) { return lane.dense; });
}

// An end wins over a duration. Start 10, duration 5 and a file start of 1.4 s give 16400000.
std::optional<std::int64_t> ClipEndMicroseconds(std::optional<double> start, std::optional<double> end,
                                                std::optional<double> duration, std::int64_t fileStart)
{
    if (end)
        return fileStart + Seconds(*end);
    if (duration)
        return fileStart + Seconds(start.value_or(0) + *duration);
    return std::nullopt;
}

std::uint64_t ClipBytes(std::uint64_t inputBytes, std::int64_t fileDuration, std::int64_t fileStart,
                        std::optional<double> start, std::optional<std::int64_t> clipEnd)
{
    if (fileDuration <= 0 || (!start && !clipEnd))
        return inputBytes;
    const std::int64_t from = std::clamp<std::int64_t>(start ? Seconds(*start) : 0, 0, fileDuration);
    // clipEnd includes the file's start while start does not, hence the subtraction. With from as
    // the lower bound, an end before the start gives 0 bytes, not a negative share. For 3.6 GB
    // lasting an hour, 10 s to 12 s gives 2 MB.
    const std::int64_t to = std::clamp<std::int64_t>(clipEnd ? *clipEnd - fileStart : fileDuration, from, fileDuration);
    const long double share = static_cast<long double>(to - from) / static_cast<long double>(fileDuration);
    return static_cast<std::uint64_t>(std::round(share * static_cast<long double>(inputBytes)));
}

std::string EarlyStartWarning(double askedSeconds, double restartSeconds, const char* what)
{
    const double early = askedSeconds - restartSeconds;
    // Exactly one second stays silent, as does a restart after the time asked for, where early is
    // negative.
    if (early <= 1.0)
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "the clip starts %.2f s before %s %.3f (at the key frame at %.3f s)", early, what,
                  askedSeconds, restartSeconds);
    return text;
}

}  // namespace Ombrix::Tools
