#pragma once
// The host's source streams: one shared demuxer per input file, one IStreamRaw per input stream.
//
// The demuxer reads the file in its own order; a packet that belongs to another stream than the one
// asked for waits in that stream's queue. The consumer pulls the streams in time order, so queues
// stay a few packets deep on a well-interleaved file; Control(CONTROL_QUEUE_DEPTH) tells how deep
// one is, so that a consumer can drain a stream whose queue grows on a badly interleaved one.
// Packets are the demuxer's own AVPackets, adopted by host DataPackets without a copy.
//
// Several threads may read at once (one per stream with read-ahead). The file is read under one
// lock, the queues are kept under another, held only to push, pop or count: a stream whose packet
// another thread has already queued takes it without waiting for that thread's read to end.

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/DataPacket.h"
#include "host/FormatCodec.h"
#include "host/IStream.h"

namespace Ombrix::Tools {

class Demuxer {
public:
    // Opens path and reads the stream information. cancel (may be null) aborts a blocking open or
    // read once it is set. Throws ToolError naming the file (av_err2str text) when it cannot.
    // io, when given, is read instead of path (which then only names the input in messages); the
    // caller keeps owning it and must keep it until the demuxer is gone.
    Demuxer(const std::string& path, const std::atomic<bool>* cancel, AVIOContext* io = nullptr);
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    const std::string& Path() const { return path; }
    unsigned StreamCount() const;
    const AVStream& Stream(unsigned index) const;
    const AVFormatContext& Context() const { return *context; }

    // The next packet of the stream; empty at the end of the file, when the stream is interrupted,
    // or when the run is cancelled. Throws (a std::runtime_error through Boost) on a read error.
    boost::intrusive_ptr<Proc::IDataPacket> NextPacket(unsigned index);
    // Repositions the file so that every stream restarts at or before position (in the stream's
    // time base). The streams of a chain each pass the same seek down: a repeat of the last seek with
    // no read since does nothing.
    void Seek(unsigned index, std::int64_t position);
    std::size_t QueuedPackets(unsigned index) const;
    void SetInterrupted(unsigned index, bool interrupted);
    bool IsInterrupted(unsigned index) const;

private:
    static int CheckAbort(void* demuxer);
    bool AbortRequested() const;
    // At the end of the file: throws when the packets stop well short of the duration the file
    // states, i.e. the file was cut.
    void CheckComplete() const;

    std::string path;
    const std::atomic<bool>* cancel;
    Proc::Ffmpeg::InputFormatPtr context;  // goes last: queued packets hold no reference into it
    std::vector<std::unique_ptr<std::atomic<bool>>> interrupted;  // per stream; lock-free
    std::atomic<unsigned> interruptedCount{0};

    // The next queued packet of the stream, or empty; takes queueMutex.
    boost::intrusive_ptr<Proc::IDataPacket> PopQueued(unsigned index);

    // Lock order: readMutex -> queueMutex.
    mutable std::mutex queueMutex;  // guards queues
    std::vector<std::deque<boost::intrusive_ptr<Proc::IDataPacket>>> queues;
    std::mutex readMutex;  // guards the fields below and every use of context after opening
    Proc::Ffmpeg::PacketPtr readPacket;  // blank between reads (its references move to a DataPacket)
    bool endOfFile = false;
    bool readSinceSeek = true;
    std::int64_t lastSeekMicroseconds = 0;
    // The latest packet end read (or the last seek target), in microseconds.
    std::int64_t reachedMicroseconds = Proc::NO_TIME;
};

// One input stream as a host raw stream.
class DemuxSource : public RefCounted<Proc::IStreamRaw> {
public:
    DemuxSource(std::shared_ptr<Demuxer> demuxer, unsigned index);

    std::string GetFormatAttribute(const std::string& key) const override;
    Core::Property GetProperties() const override;
    std::int64_t GetDuration() override;
    std::int64_t GetPosition() override;
    boost::intrusive_ptr<IRefCountable> GetData() override;
    void Seek(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override;
    std::int64_t Control(std::uint32_t command, std::int64_t argument) override;
    bool IsAvailable() override;
    Core::Property GetStatistic() override;
    void Interrupt() override;
    bool IsInterrupted() override;
    void Stop() override;
    void Accept(Proc::IStreamVisitor& visitor) override;

    boost::intrusive_ptr<Proc::IDataPacket> GetPacket() override;
    // "stream_index", "time_base" ("num/den"), "codec_tag"; other keys answer "".
    std::string GetRawAttribute(const std::string& key) const override;
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override;

protected:
    ~DemuxSource() override;

private:
    std::shared_ptr<Demuxer> demuxer;
    unsigned index;
    boost::intrusive_ptr<Conf::IFormatCodec> formatCodec;
    // Written by the one consumer of this stream, read by statistics queries.
    std::atomic<std::int64_t> position;
    std::atomic<std::uint64_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
};

// The format codec of an input stream: its codec parameters, its frame rate (avg_frame_rate, else
// r_frame_rate) and interlacing (field order TT, BB, TB or BT).
boost::intrusive_ptr<Conf::IFormatCodec> MakeSourceFormatCodec(const AVStream& stream);

}  // namespace Ombrix::Tools
