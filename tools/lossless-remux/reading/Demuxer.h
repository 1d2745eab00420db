#pragma once
// One shared demuxer per input file, read by the file's source streams (DemuxSource.h).
//
// The demuxer reads the file in its own order; a packet that belongs to another stream than the one
// asked for waits in that stream's queue. The consumer pulls the streams in time order, so queues
// stay a few packets deep on a well-interleaved file; Control(CONTROL_QUEUE_DEPTH) tells how deep
// one is, so that a consumer can drain a stream whose queue grows on a badly interleaved one.
// Packets are the demuxer's own AVPackets, adopted by host DataPackets without a copy.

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
#include "host/FormatOwners.h"
#include "host/IDataPacket.h"
#include "host/IStream.h"

namespace Ombrix::Tools {

class Demuxer {
public:
    // Opens path and reads the stream information. cancel (may be null) aborts a blocking open or
    // read once it is set. Throws ToolError naming the file (av_err2str text) when it cannot.
    // path is a file name ("-": standard input), never read as a URL, unless protocols names the
    // protocols an FFmpeg URL path may use (--input-url). io, when given, is read instead of path
    // (which then only names the input in messages); the caller keeps owning it and must keep it
    // until the demuxer is gone.
    Demuxer(const std::string& path, const std::atomic<bool>* cancel, const std::string& protocols = {},
            AVIOContext* io = nullptr);
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    const std::string& Path() const { return path; }
    unsigned StreamCount() const;
    const AVStream& Stream(unsigned index) const;
    const AVFormatContext& Context() const { return *context; }

    // The next packet of the stream; empty at the end of the file, when the stream is interrupted,
    // or when the run is cancelled. Throws (a std::runtime_error through Boost) on a read error.
    boost::intrusive_ptr<Proc::IDataPacket> NextPacket(unsigned index);
    // Repositions the file so that the streams restart where --start promises (in the stream's
    // time base): with video, every stream at the time of the first video stream's key frame at or
    // before position (the others at their packet holding that time); without, every stream at its
    // packet holding position. ADPCM in WAV is positioned by whole blocks, each packet stamped with
    // the time of its first sample. The streams of a chain each pass the same seek down: a repeat
    // of the last seek with no read since does nothing.
    void Seek(unsigned index, std::int64_t position);
    // Leaves the stream out of the run: its packets are dropped as they are read (they still tell
    // how far the file goes, against the duration it states), and a --start restarts by the streams
    // kept (its reference video among them).
    void Discard(unsigned index);
    // The size of the first packet handed out of the stream since the file was opened or sought;
    // 0 before.
    int FirstPacketSize(unsigned index) const;
    // Once the end was met: how much of the duration the file states its packets did not reach,
    // in microseconds (0: complete, or no duration stated).
    std::int64_t MissingMicroseconds() const;
    std::int64_t StatedMicroseconds() const;
    std::size_t QueuedPackets(unsigned index) const;
    // The time the demuxer spent reading the stream's own packets (each read charged to the stream
    // of the packet it gave), in nanoseconds, while reads are timed: from the first TimeReads(index,
    // true) of any stream until every such stream said false (a plain run reads the clock never).
    // Both take no lock.
    std::int64_t ReadNanoseconds(unsigned index) const;
    void TimeReads(unsigned index, bool timed);
    void SetInterrupted(unsigned index, bool interrupted);
    bool IsInterrupted(unsigned index) const;

private:
    // Takes mutex; a thread that finds it held spins a little before it sleeps.
    std::unique_lock<std::mutex> Lock() const;
    static int CheckAbort(void* demuxer);
    bool AbortRequested() const;
    // At the end of the file: notes a clear shortfall against the duration the file states (a cut
    // file, or a header that overstates).
    void CheckComplete();
    // Packets read after a seek, until the restart time is known; false drops the packet.
    bool KeepAfterSeek(unsigned owner, const AVPacket& packet);
    // After a seek to target (microseconds) with video: the time of its key frame at or before the
    // target, the file positioned to restart there.
    std::int64_t FindRestart(std::int64_t target);
    void StampBlock(AVPacket& packet);
    // Before StampBlock, for ADPCM in WAV: a packet that ends inside a block gets the samples the
    // decoder reads from it, and where it has no time, the end of the one before.
    void FollowBlocks(AVPacket& packet);

    std::string path;
    const std::atomic<bool>* cancel;
    Proc::Ffmpeg::InputFormatPtr context;                         // goes last: queued packets hold no reference into it
    std::vector<std::unique_ptr<std::atomic<bool>>> interrupted;  // per stream; lock-free
    std::unique_ptr<std::atomic<std::int64_t>[]> readNanoseconds;  // per stream; written under mutex
    std::unique_ptr<std::atomic<bool>[]> readsTimedFor;            // per stream: it asked for the clock
    std::atomic<unsigned> timedStreams{0};                         // how many did
    std::atomic<unsigned> interruptedCount{0};

    mutable std::mutex mutex;            // guards the fields below and every use of context after opening
    Proc::Ffmpeg::PacketPtr readPacket;  // blank between reads (its references move to a DataPacket)
    std::vector<std::deque<boost::intrusive_ptr<Proc::IDataPacket>>> queues;
    bool endOfFile = false;
    bool readSinceSeek = true;
    std::int64_t lastSeekMicroseconds = 0;
    // The latest packet end read (or the last seek target), in microseconds.
    std::int64_t reachedMicroseconds = Proc::NO_TIME;
    bool packetRead = false;  // any packet since the file was opened
    std::int64_t missingMicroseconds = 0;
    std::vector<int> firstPacketSizes;
    std::vector<char> discarded;  // per stream: left out of the run
    // --start: the stream whose key frame sets the restart time (-1: no video), that time, and
    // per stream whether a packet was kept since the seek (aligning: some stream has not yet).
    int referenceVideo = -1;
    bool aligning = false;
    std::int64_t restartMicroseconds = Proc::NO_TIME;
    std::vector<char> startedAfterSeek;
    // ADPCM in WAV: the payload's first byte and the samples per block; after a block seek the
    // time of the next packet's first sample (AV_NOPTS_VALUE: the demuxer's own stamps).
    std::int64_t wavDataOffset = -1;
    int wavSamplesPerBlock = 0;
    std::int64_t nextBlockTime;
    std::int64_t blocksEnd = AV_NOPTS_VALUE;  // where the last timed packet ended (its time base)
};

}  // namespace Ombrix::Tools
