// The shared demuxer of an input file.

#include "tools/lossless-remux/reading/Demuxer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <boost/throw_exception.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "Proc/StreamTemplates/SpinWait.h"
#include "tools/lossless-remux/reading/AdpcmBlocks.h"
#include "tools/lossless-remux/reading/HeaderBound.h"
#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/report/FfmpegLog.h"

namespace Ombrix::Tools {

namespace {

// How long a thread that wants the file spins (pausing, never yielding) before it sleeps: with
// --read-ahead the streams' reading threads take turns at it, and a read holds it for a few
// microseconds. Sleeping instead costs the holder a wake-up call and the sleeper a wake-up of tens
// of microseconds on a virtual machine; a read that waits for its input (a pipe, a slow disk) is
// left to sleep.
constexpr std::chrono::microseconds LOCK_SPIN{20};

// After a seek with video, the packets read to find its key frame; a file whose video ends early
// (or never comes again) restarts at the target itself.
constexpr int MAX_PACKETS_BEFORE_KEY_FRAME = 4096;
// How far before a --start target the key frame before it is looked for, where a seek lands after it.
constexpr std::int64_t MAX_SEEK_BACK = 64 * std::int64_t{AV_TIME_BASE};

}  // namespace

Demuxer::Demuxer(const std::string& path, const std::atomic<bool>* cancel, const std::string& protocols,
                 AVIOContext* io)
    : path(path), cancel(cancel), readPacket(Proc::Ffmpeg::AllocPacket()), nextBlockTime(AV_NOPTS_VALUE)
{
    Proc::Ffmpeg::InputOptions options;
    // Lets a Ctrl-C end a blocking open or read (a pipe, a slow disk) instead of waiting for data.
    options.interrupt = AVIOInterruptCB{&Demuxer::CheckAbort, this};
    options.io = io;
    // A file name is opened as one whatever it looks like ("pipe:0.wav", "http:x"): through the file
    // protocol, and nothing it refers to (a playlist's entries) through any other.
    const bool url = !protocols.empty();
    options.protocols = url ? protocols.c_str() : path == "-" ? "pipe" : "file";
    const std::string name = url || io != nullptr ? path : path == "-" ? "pipe:0" : "file:" + path;
    const BlockingCall blocking;
    const std::uint64_t mark = FfmpegLogMark();
    int result = 0;
    {
        // Tags and side data are read with the header: each allocation and their total are bounded
        // there (--max-header).
        const HeaderAllocations header;
        const HeaderReads reads(io, HeaderAllocations::Bound());
        context = Proc::Ffmpeg::OpenInput(name, result, options);
        if (result >= 0 || reads.PastBound())
            HeaderAllocations::Check(path, reads.PastBound(), result >= 0 ? HeaderHeld(*context) : 0, mark);
    }
    // The WAV demuxer leaves the file at the payload's first byte once the header is read.
    if (result >= 0 && context->pb != nullptr && std::strcmp(context->iformat->name, "wav") == 0)
        wavDataOffset = avio_tell(context->pb);
    const bool headerStatesNoBits =
        wavDataOffset >= 0 && context->nb_streams == 1 && context->streams[0]->codecpar->bits_per_coded_sample == 0;
    if (result >= 0)
        result = avformat_find_stream_info(context.get(), nullptr);
    if (result < 0 || context->nb_streams == 0) {
        if (cancel != nullptr && cancel->load())
            throw Interrupted();
        throw ToolError(
            path + ": " +
            (result < 0 ? "cannot open: " + AvErrorText(result) + FfmpegReasonSince(mark) : "holds no streams"));
    }
    queues.resize(context->nb_streams);
    readNanoseconds.reset(new std::atomic<std::int64_t>[context->nb_streams]);
    readsTimedFor.reset(new std::atomic<bool>[context->nb_streams]);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        readNanoseconds[i].store(0, std::memory_order_relaxed);
        readsTimedFor[i].store(false, std::memory_order_relaxed);
    }
    firstPacketSizes.resize(context->nb_streams, 0);
    discarded.resize(context->nb_streams, 0);
    startedAfterSeek.resize(context->nb_streams, 0);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        interrupted.push_back(std::make_unique<std::atomic<bool>>(false));
        const AVStream& stream = *context->streams[i];
        // Reordered video (B-frames) whose packets lack a pts cannot take its dts for it: the
        // demuxer works the right one out from the packets that follow.
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && stream.codecpar->video_delay > 0)
            context->flags |= AVFMT_FLAG_GENPTS;
        if (referenceVideo < 0 && stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
            referenceVideo = static_cast<int>(i);
    }
    // libavformat seeks a WAV by its header's byte rate, which writers state wrongly for ADPCM;
    // such a file is sought by whole blocks instead.
    if (wavDataOffset >= 0 && context->nb_streams == 1) {
        wavSamplesPerBlock = SamplesPerBlockOf(*context->streams[0]->codecpar);
        // A header without bits per sample leaves the WAV reader unable to time its packets (the
        // decoder, asked while the streams are probed, states them later): each is stamped from
        // the samples of the blocks before it.
        if (wavSamplesPerBlock > 0 && headerStatesNoBits)
            nextBlockTime = 0;
    }
}

unsigned Demuxer::StreamCount() const
{
    return static_cast<unsigned>(queues.size());
}

const AVStream& Demuxer::Stream(unsigned index) const
{
    return *context->streams[index];
}

std::unique_lock<std::mutex> Demuxer::Lock() const
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    Proc::LockAfterSpin(lock, Proc::MulticoreSpin(LOCK_SPIN));
    return lock;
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

boost::intrusive_ptr<Proc::IDataPacket> Demuxer::NextPacket(unsigned index)
{
    const std::unique_lock<std::mutex> lock = Lock();
    std::deque<boost::intrusive_ptr<Proc::IDataPacket>>& queue = queues[index];
    while (queue.empty()) {
        // A stream left out ends for its reader (a read-ahead thread still running must not read
        // the whole file looking for it).
        if (IsInterrupted(index) || AbortRequested() || discarded[index])
            return {};
        if (endOfFile) {
            CheckComplete();
            return {};
        }
        int result;
        const std::uint64_t mark = FfmpegLogMark();
        // The clock only while some stream's read-ahead decision needs it.
        const bool timed = timedStreams.load(std::memory_order_relaxed) > 0;
        const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        {
            const BlockingCall blocking;
            result = av_read_frame(context.get(), readPacket.get());
        }
        if (result == AVERROR(EAGAIN))
            continue;
        if (result == AVERROR_EOF) {
            // A read error at the end of the file is no end: the rest of the file could not be read.
            if (context->pb != nullptr && context->pb->error < 0 && context->pb->error != AVERROR_EOF)
                BOOST_THROW_EXCEPTION(
                    std::runtime_error("read error: " + AvErrorText(context->pb->error) + FfmpegReasonSince(mark)));
            endOfFile = true;
            CheckComplete();
            continue;
        }
        if (result < 0) {
            if (AbortRequested())
                return {};
            BOOST_THROW_EXCEPTION(std::runtime_error("read error: " + AvErrorText(result) + FfmpegReasonSince(mark)));
        }
        readSinceSeek = true;
        packetRead = true;
        const int owner = readPacket->stream_index;
        if (owner < 0 || static_cast<unsigned>(owner) >= queues.size()) {
            // A stream that appeared after the header was read has no output stream to go to.
            av_packet_unref(readPacket.get());
            continue;
        }
        if (timed) {
            const std::chrono::nanoseconds took = std::chrono::steady_clock::now() - start;
            std::atomic<std::int64_t>& ownTime = readNanoseconds[static_cast<unsigned>(owner)];
            ownTime.store(ownTime.load(std::memory_order_relaxed) + took.count(), std::memory_order_relaxed);
        }
        if (wavSamplesPerBlock > 0)
            FollowBlocks(*readPacket);
        if (nextBlockTime != AV_NOPTS_VALUE)
            StampBlock(*readPacket);
        if (readPacket->pts != AV_NOPTS_VALUE) {
            const std::int64_t end = av_rescale_q(readPacket->pts + std::max<std::int64_t>(readPacket->duration, 0),
                                                  context->streams[owner]->time_base, AV_TIME_BASE_Q);
            reachedMicroseconds = std::max(reachedMicroseconds, end);
        }
        // Read (a stream left out still tells how far the file goes), then dropped.
        if (discarded[static_cast<unsigned>(owner)]) {
            av_packet_unref(readPacket.get());
            continue;
        }
        if (aligning && !KeepAfterSeek(static_cast<unsigned>(owner), *readPacket)) {
            av_packet_unref(readPacket.get());
            continue;
        }
        queues[static_cast<unsigned>(owner)].push_back(Proc::DataPacket::Adopt(readPacket.get()));
    }
    boost::intrusive_ptr<Proc::IDataPacket> packet = std::move(queue.front());
    queue.pop_front();
    if (firstPacketSizes[index] == 0)
        firstPacketSizes[index] = packet->GetAVPacket()->size;
    return packet;
}

bool Demuxer::KeepAfterSeek(unsigned owner, const AVPacket& packet)
{
    if (startedAfterSeek[owner])
        return true;
    const AVRational timeBase = context->streams[owner]->time_base;
    // A cover comes again after each seek, stamped with the time sought to (just before it, where
    // a seek lands early): it belongs to every clip.
    const bool cover = (context->streams[owner]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (cover) {
        // kept as it is
    } else if (static_cast<int>(owner) == referenceVideo) {
        // The video from its key frame at the restart time on.
        const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (!(packet.flags & AV_PKT_FLAG_KEY) || time == AV_NOPTS_VALUE ||
            av_rescale_q(time, timeBase, AV_TIME_BASE_Q) < restartMicroseconds)
            return false;
    } else if (packet.pts != AV_NOPTS_VALUE && packet.duration > 0 &&
               av_rescale_q(packet.pts + packet.duration, timeBase, AV_TIME_BASE_Q) <= restartMicroseconds) {
        // Before the packet holding the restart time; one without a known end may hold it.
        return false;
    }
    startedAfterSeek[owner] = 1;
    aligning = std::find(startedAfterSeek.begin(), startedAfterSeek.end(), 0) != startedAfterSeek.end();
    return true;
}

std::int64_t Demuxer::FindRestart(std::int64_t target)
{
    // The latest video key frame at or before the target. A file with an index of its key frames
    // (MP4, Matroska) lands on one; one without (MPEG-TS, PS) lands where the time is, possibly
    // after the key frame: it is sought again further back, a second, then two, ... before.
    const AVRational timeBase = context->streams[referenceVideo]->time_base;
    std::int64_t restart = Proc::NO_TIME;
    std::int64_t keyTime = AV_NOPTS_VALUE;
    for (std::int64_t back = 0; restart == Proc::NO_TIME && back <= MAX_SEEK_BACK;
         back = back == 0 ? AV_TIME_BASE : back * 2) {
        if (back > 0 && avformat_seek_file(context.get(), -1, INT64_MIN, target - back, target - back, 0) < 0)
            break;
        bool before = false;  // a video packet was read that decodes before the target
        for (int read = 0; read < MAX_PACKETS_BEFORE_KEY_FRAME; ++read) {
            if (av_read_frame(context.get(), readPacket.get()) < 0)
                break;
            const bool video = readPacket->stream_index == referenceVideo;
            const std::int64_t time = readPacket->pts != AV_NOPTS_VALUE ? readPacket->pts : readPacket->dts;
            const std::int64_t decoded = readPacket->dts != AV_NOPTS_VALUE ? readPacket->dts : time;
            const bool key = (readPacket->flags & AV_PKT_FLAG_KEY) != 0;
            av_packet_unref(readPacket.get());
            if (!video || time == AV_NOPTS_VALUE)
                continue;
            const std::int64_t micro = av_rescale_q(time, timeBase, AV_TIME_BASE_Q);
            // Decoded after the target: no later packet is shown at or before it.
            if (av_rescale_q(decoded, timeBase, AV_TIME_BASE_Q) > target)
                break;
            before = true;
            if (key && micro <= target) {
                keyTime = std::min(time, decoded);
                restart = micro;
            }
        }
        // Back at the file's start, or nothing before the target where the seek landed.
        const std::int64_t fileStart = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
        if ((!before && back > 0) || target - back <= fileStart)
            break;
    }
    if (restart == Proc::NO_TIME) {
        // No key frame at or before the target: the video restarts at its first key frame after it.
        avformat_seek_file(context.get(), -1, INT64_MIN, target, target, 0);
        return target;
    }
    // The other streams' packets of that time may lie in the file before the key frame: the file is
    // read again from an earlier key frame, and what comes before the restart time dropped.
    // (In the video's own time base: rounded to another, the time before the key frame could be
    // the key frame's again; and before its decoding time, by which a file without an index is
    // sought: a B-frame after the key frame is decoded before the key frame is shown.)
    if (keyTime > AV_NOPTS_VALUE + 1 &&
        avformat_seek_file(context.get(), referenceVideo, INT64_MIN, keyTime - 1, keyTime - 1, 0) >= 0)
        return restart;
    avformat_seek_file(context.get(), -1, INT64_MIN, target, target, 0);
    return restart;
}

void Demuxer::FollowBlocks(AVPacket& packet)
{
    // A packet that ends inside a block (a file's last) the reader times by its whole blocks, or
    // not at all when it holds none: it follows the one before, and lasts what the decoder reads.
    const AVCodecParameters& parameters = *context->streams[packet.stream_index]->codecpar;
    if (packet.size % parameters.block_align != 0) {
        if (packet.pts == AV_NOPTS_VALUE && blocksEnd != AV_NOPTS_VALUE)
            packet.pts = packet.dts = blocksEnd;
        packet.duration = SamplesOfBytes(parameters, packet.size);
    }
    if (packet.pts != AV_NOPTS_VALUE && packet.duration > 0)
        blocksEnd = packet.pts + packet.duration;
}

void Demuxer::StampBlock(AVPacket& packet)
{
    AVCodecParameters* const parameters = context->streams[packet.stream_index]->codecpar;
    if (packet.duration <= 0)
        packet.duration = SamplesOfBytes(*parameters, packet.size);
    packet.pts = nextBlockTime;
    packet.dts = nextBlockTime;
    nextBlockTime += std::max<std::int64_t>(packet.duration, 0);
}

void Demuxer::Discard(unsigned index)
{
    const std::unique_lock<std::mutex> lock = Lock();
    discarded[index] = 1;
    queues[index].clear();
    startedAfterSeek[index] = 1;
    if (referenceVideo == static_cast<int>(index)) {
        referenceVideo = -1;
        for (unsigned i = 0; i < context->nb_streams && referenceVideo < 0; ++i) {
            const AVStream& stream = *context->streams[i];
            if (!discarded[i] && stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
                referenceVideo = static_cast<int>(i);
        }
    }
}

int Demuxer::FirstPacketSize(unsigned index) const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return firstPacketSizes[index];
}

std::int64_t Demuxer::MissingMicroseconds() const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return missingMicroseconds;
}

std::int64_t Demuxer::StatedMicroseconds() const
{
    return context->duration != AV_NOPTS_VALUE && context->duration > 0 ? context->duration : 0;
}

void Demuxer::Seek(unsigned index, std::int64_t position)
{
    const std::unique_lock<std::mutex> lock = Lock();
    const AVRational timeBase = context->streams[index]->time_base;
    std::int64_t target = av_rescale_q(position, timeBase, AV_TIME_BASE_Q);
    // A target at the very end (where a clamped seek lands) is held by no packet: the last one
    // restarts the streams instead.
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
        const std::int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
        target = std::min(target, start + context->duration - 1);
    }
    // Another stream's time base may round the same target differently, by up to one of its units.
    const std::int64_t tolerance = std::max<std::int64_t>(1, av_rescale_q(1, timeBase, AV_TIME_BASE_Q));
    if (!readSinceSeek && std::llabs(target - lastSeekMicroseconds) <= tolerance)
        return;
    int result;
    if (wavSamplesPerBlock > 0) {
        // The block holding the target, found by bytes and stamped by its own first sample.
        const AVCodecParameters& parameters = *context->streams[0]->codecpar;
        const std::int64_t sample = av_rescale_rnd(target, parameters.sample_rate, AV_TIME_BASE, AV_ROUND_DOWN);
        // The demuxer cuts its packets from the payload's start, max_size bytes of whole blocks
        // each: the seek lands on that grid, so the packets are the ones a read from the start gives.
        std::int64_t maxSize = 4096;
        av_opt_get_int(context->priv_data, "max_size", 0, &maxSize);
        const std::int64_t packetBlocks = std::max<std::int64_t>(1, maxSize / parameters.block_align);
        std::int64_t block = std::max<std::int64_t>(sample, 0) / wavSamplesPerBlock;
        // A target at (or past) the end restarts at the last packet, as a seek at or before it would.
        const AVStream& stream = *context->streams[0];
        const std::int64_t samples =
            stream.duration != AV_NOPTS_VALUE && stream.duration > 0
                ? av_rescale_q(stream.duration, stream.time_base, AVRational{1, parameters.sample_rate})
                : 0;
        if (samples > 0)
            block = std::min(block, (samples - 1) / wavSamplesPerBlock);
        block = block / packetBlocks * packetBlocks;
        const std::int64_t offset = wavDataOffset + block * parameters.block_align;
        result = avformat_seek_file(context.get(), 0, offset, offset, offset, AVSEEK_FLAG_BYTE);
        nextBlockTime = av_rescale_q(block * wavSamplesPerBlock, AVRational{1, parameters.sample_rate},
                                     context->streams[0]->time_base);
    } else {
        // At or before the target (the video's key frame, where there is video).
        result = avformat_seek_file(context.get(), -1, INT64_MIN, target, target, 0);
    }
    if (result < 0)
        BOOST_THROW_EXCEPTION(
            std::runtime_error("cannot seek to " + std::to_string(target / 1e6) + " s: " + AvErrorText(result)));
    for (auto& queue : queues)
        queue.clear();
    endOfFile = false;
    readSinceSeek = false;
    lastSeekMicroseconds = target;
    reachedMicroseconds = target;
    blocksEnd = AV_NOPTS_VALUE;
    std::fill(firstPacketSizes.begin(), firstPacketSizes.end(), 0);
    std::copy(discarded.begin(), discarded.end(), startedAfterSeek.begin());
    aligning = true;
    restartMicroseconds = referenceVideo >= 0 && wavSamplesPerBlock == 0 ? FindRestart(target) : target;
}

void Demuxer::CheckComplete()
{
    // A duration guessed from the bit rate is no statement of the file's length.
    if (context->duration == AV_NOPTS_VALUE || context->duration <= 0 ||
        context->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return;
    const std::int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    // A file that yields no packet at all reached nothing of what it states; packets without a
    // time tell nothing either way.
    if (reachedMicroseconds == Proc::NO_TIME) {
        if (packetRead)
            return;
        reachedMicroseconds = start;
    }
    const std::int64_t stated = start + context->duration;
    // Streams end a little apart and durations are rounded: only a clear shortfall is a cut file.
    const std::int64_t tolerance = std::max<std::int64_t>(AV_TIME_BASE / 2, context->duration / 50);
    missingMicroseconds = stated - reachedMicroseconds > tolerance ? stated - reachedMicroseconds : 0;
}

std::size_t Demuxer::QueuedPackets(unsigned index) const
{
    const std::unique_lock<std::mutex> lock = Lock();
    return queues[index].size();
}

std::int64_t Demuxer::ReadNanoseconds(unsigned index) const
{
    return readNanoseconds[index].load(std::memory_order_relaxed);
}

void Demuxer::TimeReads(unsigned index, bool timed)
{
    if (readsTimedFor[index].exchange(timed) != timed) {
        if (timed)
            timedStreams.fetch_add(1);
        else
            timedStreams.fetch_sub(1);
    }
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

}  // namespace Ombrix::Tools
