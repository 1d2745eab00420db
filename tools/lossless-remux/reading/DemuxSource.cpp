// The source streams of an input file, one per stream, over its shared demuxer.

#include "tools/lossless-remux/reading/DemuxSource.h"

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/FormatCodecImpl.h"
#include "host/StreamVisitor.h"
#include "tools/lossless-remux/reading/ReadAheadSource.h"

namespace Ombrix::Tools {

namespace {

// The pair is written as stored, not reduced: a time base of 1/90000 gives "1/90000".
std::string RationalText(AVRational value)
{
    return std::to_string(value.num) + '/' + std::to_string(value.den);
}

}  // namespace

boost::intrusive_ptr<Conf::IFormatCodec> MakeSourceFormatCodec(const AVStream& stream)
{
    AVRational rate = stream.avg_frame_rate;
    // An average rate that is unknown has a zero in it, so both parts must be positive before it
    // is used.
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream.r_frame_rate;
    // Zero stands for an unknown rate. The check below also keeps a zero denominator out of
    // boost::rational, which throws on one.
    boost::rational<std::int64_t> frameRate(0);
    if (rate.num > 0 && rate.den > 0)
        frameRate.assign(rate.num, rate.den);
    // Progressive and unknown field orders both count as not interlaced.
    const AVFieldOrder order = stream.codecpar->field_order;
    const bool interlaced =
        order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
    return Conf::MakeFormatCodec(*stream.codecpar, frameRate, interlaced);
}

DemuxSource::DemuxSource(std::shared_ptr<Demuxer> demuxer, unsigned index)
    : demuxer(std::move(demuxer)), index(index), position(Proc::NO_TIME)
{
    // The member is named through this-> because the parameter of the same name was moved from
    // above and is null by now.
    formatCodec = MakeSourceFormatCodec(this->demuxer->Stream(index));
}

DemuxSource::~DemuxSource() = default;

std::string DemuxSource::GetFormatAttribute(const std::string& key) const
{
    return formatCodec->GetFormatAttribute(key);
}

Core::Property DemuxSource::GetProperties() const
{
    Core::Property properties("DemuxSource");
    properties.Set("file", demuxer->Path());
    properties.Set("stream_index", static_cast<std::int64_t>(index));
    return properties;
}

std::int64_t DemuxSource::GetDuration()
{
    const AVStream& stream = demuxer->Stream(index);
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        return stream.duration;
    // The container's duration is in microseconds, so it is brought to the stream's time base: 10
    // s, or 10000000, becomes 900000 at 1/90000.
    const std::int64_t file = demuxer->Context().duration;
    if (file != AV_NOPTS_VALUE && file > 0)
        return av_rescale_q(file, AV_TIME_BASE_Q, stream.time_base);
    return Proc::NO_TIME;
}

std::int64_t DemuxSource::GetPosition()
{
    return position.load(std::memory_order_relaxed);
}

boost::intrusive_ptr<IRefCountable> DemuxSource::GetData()
{
    return GetPacket();
}

void DemuxSource::Seek(std::int64_t target, const boost::intrusive_ptr<IRefCountable>&)
{
    // This moves the file for every stream and empties all their queues, unless the file already
    // stands at the target with nothing read since; streams sought to one target in turn thus move
    // it once. If it throws, the interruption and the times below stay as they were.
    demuxer->Seek(index, target);
    demuxer->SetInterrupted(index, false);
    position.store(Proc::NO_TIME, std::memory_order_relaxed);
    // Cleared together with the flag below, so that the next packet handed out sets the first
    // decoding time afresh.
    firstDecode.store(Proc::NO_TIME, std::memory_order_relaxed);
    firstHandedOut.store(false, std::memory_order_relaxed);
}

std::int64_t DemuxSource::Control(std::uint32_t command, std::int64_t argument)
{
    switch (command) {
    case Proc::CONTROL_NONE:
        return 0;
    case Proc::CONTROL_QUEUE_DEPTH:
        return static_cast<std::int64_t>(demuxer->QueuedPackets(index));
    case CONTROL_READ_NANOSECONDS:
        // A nonzero argument switches the timing on, zero switches it off. The total returned
        // keeps growing over the demuxer's life; switching does not reset it.
        demuxer->TimeReads(index, argument != 0);
        return demuxer->ReadNanoseconds(index);
    default:
        return Proc::CONTROL_UNKNOWN;
    }
}

bool DemuxSource::IsAvailable()
{
    return true;
}

Core::Property DemuxSource::GetStatistic()
{
    // The lowest stream of the chain makes the tree; the streams above append their entries.
    Core::Property statistics("Statistics");
    // Both counters cover what was handed out since construction; a seek does not reset them.
    Core::Property entry = Core::MakeStatistics("DemuxSource", static_cast<std::int64_t>(bytes.load()),
                                                static_cast<unsigned>(packets.load()));
    entry.Set("stream_index", static_cast<std::int64_t>(index));
    statistics.Add(std::move(entry));
    return statistics;
}

void DemuxSource::Interrupt()
{
    // Packets already queued are still handed out; only a reader that finds its queue empty gets
    // nothing. The mark holds until the next Seek.
    demuxer->SetInterrupted(index, true);
}

bool DemuxSource::IsInterrupted()
{
    return demuxer->IsInterrupted(index);
}

void DemuxSource::Stop()
{
    // Nothing runs on its own here; queued packets stay, reading goes on where it was.
}

void DemuxSource::Accept(Proc::IStreamVisitor& visitor)
{
    Proc::Visitors::AppendStreamEntry(visitor, "DemuxSource", Proc::FRAME_TYPE_SOURCE);
}

boost::intrusive_ptr<Proc::IDataPacket> DemuxSource::GetPacket()
{
    // May read the file and queue other streams' packets on the way. An empty result (end,
    // interruption or a stream left out) leaves the position and counters alone.
    boost::intrusive_ptr<Proc::IDataPacket> packet = demuxer->NextPacket(index);
    if (packet) {
        // The end as the stream base computes it, so that the two kinds of stream order alike.
        position.store(Proc::PacketEnd(*packet), std::memory_order_relaxed);
        // The exchange lets only the first packet through, even if it has no dts: a later packet
        // never takes its place.
        if (!firstHandedOut.exchange(true, std::memory_order_relaxed))
            firstDecode.store(packet->GetAVPacket()->dts, std::memory_order_relaxed);
        packets.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(static_cast<std::uint64_t>(packet->GetAVPacket()->size), std::memory_order_relaxed);
    }
    return packet;
}

std::string DemuxSource::GetRawAttribute(const std::string& key) const
{
    const AVStream& stream = demuxer->Stream(index);
    if (key == "stream_index")
        return std::to_string(index);
    if (key == "time_base")
        return RationalText(stream.time_base);
    // The tag is given as a decimal number, not as its four characters.
    if (key == "codec_tag")
        return std::to_string(stream.codecpar->codec_tag);
    return {};
}

boost::intrusive_ptr<const Conf::IFormatCodec> DemuxSource::GetFormatCodec() const
{
    return formatCodec;
}

}  // namespace Ombrix::Tools
