// The shared demuxer and its per-stream source streams.

#include "tools/lossless-remux/DemuxSource.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <boost/throw_exception.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/FormatCodecImpl.h"
#include "host/StreamVisitor.h"
#include "tools/lossless-remux/Cancellation.h"
#include "tools/lossless-remux/Failure.h"

namespace Ombrix::Tools {

namespace {

std::string RationalText(AVRational value)
{
    return std::to_string(value.num) + '/' + std::to_string(value.den);
}

}  // namespace

// ---- Demuxer ------------------------------------------------------------------------------------

Demuxer::Demuxer(const std::string& path, const std::atomic<bool>* cancel, AVIOContext* io)
    : path(path), cancel(cancel), readPacket(Proc::Ffmpeg::AllocPacket())
{
    AVFormatContext* opening = avformat_alloc_context();
    if (opening == nullptr)
        throw ToolError(path + ": cannot open: " + AvErrorText(AVERROR(ENOMEM)));
    // Lets a Ctrl-C end a blocking open or read (a pipe, a slow disk) instead of waiting for data.
    opening->interrupt_callback.callback = &Demuxer::CheckAbort;
    opening->interrupt_callback.opaque = this;
    if (io != nullptr) {
        opening->pb = io;
        opening->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // avformat_open_input frees the context when it fails (and leaves null behind).
    const BlockingCall blocking;
    int result = avformat_open_input(&opening, path.c_str(), nullptr, nullptr);
    context.reset(opening);
    if (result >= 0)
        result = avformat_find_stream_info(context.get(), nullptr);
    if (result < 0 || context->nb_streams == 0) {
        if (cancel != nullptr && cancel->load())
            throw Interrupted();
        throw ToolError(path + ": " + (result < 0 ? "cannot open: " + AvErrorText(result) : "holds no streams"));
    }
    queues.resize(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i)
        interrupted.push_back(std::make_unique<std::atomic<bool>>(false));
}

unsigned Demuxer::StreamCount() const
{
    return static_cast<unsigned>(queues.size());
}

const AVStream& Demuxer::Stream(unsigned index) const
{
    return *context->streams[index];
}

int Demuxer::CheckAbort(void* demuxer)
{
    return static_cast<const Demuxer*>(demuxer)->AbortRequested() ? 1 : 0;
}

bool Demuxer::AbortRequested() const
{
    // Every stream interrupted means nobody waits for data any more; a single interrupted stream
    // (a read-ahead source at its end) must not stop the others.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
        return true;
    return !interrupted.empty() && interruptedCount.load(std::memory_order_relaxed) == interrupted.size();
}

boost::intrusive_ptr<Proc::IDataPacket> Demuxer::PopQueued(unsigned index)
{
    const std::lock_guard<std::mutex> lock(queueMutex);
    std::deque<boost::intrusive_ptr<Proc::IDataPacket>>& queue = queues[index];
    if (queue.empty())
        return {};
    boost::intrusive_ptr<Proc::IDataPacket> packet = std::move(queue.front());
    queue.pop_front();
    return packet;
}

boost::intrusive_ptr<Proc::IDataPacket> Demuxer::NextPacket(unsigned index)
{
    if (boost::intrusive_ptr<Proc::IDataPacket> packet = PopQueued(index))
        return packet;
    const std::lock_guard<std::mutex> lock(readMutex);
    for (;;) {
        // Another reader may have queued one while this thread waited for the read lock; only a
        // holder of it queues, so once this finds the queue empty it stays empty until our read.
        if (boost::intrusive_ptr<Proc::IDataPacket> packet = PopQueued(index))
            return packet;
        if (IsInterrupted(index) || AbortRequested())
            return {};
        if (endOfFile) {
            // Every stream of a cut file learns it, not only the one that met the end.
            CheckComplete();
            return {};
        }
        int result;
        {
            const BlockingCall blocking;
            result = av_read_frame(context.get(), readPacket.get());
        }
        if (result == AVERROR(EAGAIN))
            continue;
        if (result == AVERROR_EOF) {
            // A read error at the end of the file is no end: the rest of the file could not be read.
            if (context->pb != nullptr && context->pb->error < 0 && context->pb->error != AVERROR_EOF)
                BOOST_THROW_EXCEPTION(std::runtime_error("read error: " + AvErrorText(context->pb->error)));
            endOfFile = true;
            CheckComplete();
            continue;
        }
        if (result < 0) {
            if (AbortRequested())
                return {};
            BOOST_THROW_EXCEPTION(std::runtime_error("read error: " + AvErrorText(result)));
        }
        readSinceSeek = true;
        const int owner = readPacket->stream_index;
        if (owner < 0 || static_cast<unsigned>(owner) >= queues.size()) {
            // A stream that appeared after the header was read has no output stream to go to.
            av_packet_unref(readPacket.get());
            continue;
        }
        if (readPacket->pts != AV_NOPTS_VALUE) {
            const std::int64_t end = av_rescale_q(readPacket->pts + std::max<std::int64_t>(readPacket->duration, 0),
                                                  context->streams[owner]->time_base, AV_TIME_BASE_Q);
            reachedMicroseconds = std::max(reachedMicroseconds, end);
        }
        boost::intrusive_ptr<Proc::IDataPacket> packet = Proc::DataPacket::Adopt(readPacket.get());
        // The stream's queue is empty (tested above, under the read lock): its own packet needs no queue.
        if (static_cast<unsigned>(owner) == index)
            return packet;
        const std::lock_guard<std::mutex> queued(queueMutex);
        queues[static_cast<unsigned>(owner)].push_back(std::move(packet));
    }
}

void Demuxer::Seek(unsigned index, std::int64_t position)
{
    const std::lock_guard<std::mutex> lock(readMutex);
    const AVRational timeBase = context->streams[index]->time_base;
    const std::int64_t target = av_rescale_q(position, timeBase, AV_TIME_BASE_Q);
    // Another stream's time base may round the same target differently, by up to one of its units.
    const std::int64_t tolerance = std::max<std::int64_t>(1, av_rescale_q(1, timeBase, AV_TIME_BASE_Q));
    if (!readSinceSeek && std::llabs(target - lastSeekMicroseconds) <= tolerance)
        return;
    // At or before the target: the packet that holds the target's moment is carried too.
    const int result = avformat_seek_file(context.get(), -1, INT64_MIN, target, target, 0);
    if (result < 0)
        BOOST_THROW_EXCEPTION(std::runtime_error("cannot seek to " + std::to_string(target / 1e6) +
                                                 " s: " + AvErrorText(result)));
    {
        const std::lock_guard<std::mutex> queued(queueMutex);
        for (auto& queue : queues)
            queue.clear();
    }
    endOfFile = false;
    readSinceSeek = false;
    lastSeekMicroseconds = target;
    reachedMicroseconds = target;
}

void Demuxer::CheckComplete() const
{
    // A duration guessed from the bit rate is no statement of the file's length.
    if (context->duration == AV_NOPTS_VALUE || context->duration <= 0 ||
        context->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || reachedMicroseconds == Proc::NO_TIME)
        return;
    const std::int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    const std::int64_t stated = start + context->duration;
    // Streams end a little apart and durations are rounded: only a clear shortfall is a cut file.
    const std::int64_t tolerance = std::max<std::int64_t>(AV_TIME_BASE / 2, context->duration / 50);
    if (stated - reachedMicroseconds > tolerance) {
        char text[96];
        std::snprintf(text, sizeof text, "truncated: the file ends at %.2f s of the %.2f s it states",
                      static_cast<double>(reachedMicroseconds - start) / AV_TIME_BASE,
                      static_cast<double>(context->duration) / AV_TIME_BASE);
        BOOST_THROW_EXCEPTION(std::runtime_error(text));
    }
}

std::size_t Demuxer::QueuedPackets(unsigned index) const
{
    const std::lock_guard<std::mutex> lock(queueMutex);
    return queues[index].size();
}

void Demuxer::SetInterrupted(unsigned index, bool value)
{
    if (interrupted[index]->exchange(value) != value) {
        if (value)
            interruptedCount.fetch_add(1);
        else
            interruptedCount.fetch_sub(1);
    }
}

bool Demuxer::IsInterrupted(unsigned index) const
{
    return interrupted[index]->load();
}

// ---- DemuxSource --------------------------------------------------------------------------------

boost::intrusive_ptr<Conf::IFormatCodec> MakeSourceFormatCodec(const AVStream& stream)
{
    AVRational rate = stream.avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream.r_frame_rate;
    boost::rational<std::int64_t> frameRate(0);
    if (rate.num > 0 && rate.den > 0)
        frameRate.assign(rate.num, rate.den);
    const AVFieldOrder order = stream.codecpar->field_order;
    const bool interlaced = order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
    return Conf::MakeFormatCodec(*stream.codecpar, frameRate, interlaced);
}

DemuxSource::DemuxSource(std::shared_ptr<Demuxer> demuxer, unsigned index)
    : demuxer(std::move(demuxer)), index(index), position(Proc::NO_TIME)
{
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
    demuxer->Seek(index, target);
    demuxer->SetInterrupted(index, false);
    position.store(Proc::NO_TIME, std::memory_order_relaxed);
}

std::int64_t DemuxSource::Control(std::uint32_t command, std::int64_t)
{
    switch (command) {
    case Proc::CONTROL_NONE:
        return 0;
    case Proc::CONTROL_QUEUE_DEPTH:
        return static_cast<std::int64_t>(demuxer->QueuedPackets(index));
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
    Core::Property entry = Core::MakeStatistics("DemuxSource", static_cast<std::int64_t>(bytes.load()),
                                                static_cast<unsigned>(packets.load()));
    entry.Set("stream_index", static_cast<std::int64_t>(index));
    statistics.Add(std::move(entry));
    return statistics;
}

void DemuxSource::Interrupt()
{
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
    boost::intrusive_ptr<Proc::IDataPacket> packet = demuxer->NextPacket(index);
    if (packet) {
        // The end as the stream base computes it, so that the two kinds of stream order alike.
        position.store(Proc::PacketEnd(*packet), std::memory_order_relaxed);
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
    if (key == "codec_tag")
        return std::to_string(stream.codecpar->codec_tag);
    return {};
}

boost::intrusive_ptr<const Conf::IFormatCodec> DemuxSource::GetFormatCodec() const
{
    return formatCodec;
}

}  // namespace Ombrix::Tools
