#pragma once
// --read-ahead: a source stream that reads its parent's packets on a background thread where
// reading is real work, and on the caller's thread where it is not.
//
// A hand-off across threads costs each side about a microsecond, and wake-ups more whenever one
// side waits for the other; a WAV or MP4 packet is demuxed in 1-3 us, so a reading thread there
// only adds CPU time (measured: 1.7-2.7 x a plain run's). A demuxer that parses its packets out of
// a raw bitstream (H.264, HEVC, MPEG video) spends far longer per packet, and there reading beside
// the writing pays. So the decision is measured, per stream, not listed per format:
//
// - The stream starts synchronous (the stream base in synchronous mode, no thread): each read goes
//   to the parent on the caller's thread, and the reads that answer a packet are timed (into a
//   fixed array: nothing allocated per packet), probe.reads at a time. A parent that answers
//   CONTROL_READ_NANOSECONDS (a file's source stream) is timed by its own clock: only the reading
//   of this stream's packets counts, not that of the other streams' packets the demuxer met on the
//   way and queued. Timed on the steady clock, a sparse stream (audio, subtitles beside video)
//   would count the video's demuxing as its own and get a thread for a few packets a second.
//   Any other parent is timed on the steady clock.
// - After each such window it takes the mean, the slowest eighth left out (a read preempted on a
//   loaded machine). When that is at least probe.threshold, it puts a background-mode stream on
//   the stream base (its own reading thread and one-packet hand-off) between itself and the
//   parent, and reads through it for the rest of the stream's life. Else the next window is timed,
//   up to probe.windows of them; then it stays synchronous for good. Several windows because the
//   first packets can be free: the demuxer hands out first what it read while it probed the file
//   (a raw H.264 file's first hundred or so). Seek and Stop keep what was decided; a stream with
//   fewer packets than a window never gets a thread.
//
// The background stream is invisible to visitors, statistics and Control: they see this stream
// over the parent. Interrupt, Stop and Seek go through it (its thread is stopped before the parent
// hears Stop; the parent then hears Interrupt and Stop twice, which a source takes as once).
// Statistics: this stream's entry "ReadAheadSource" tells "reading_thread" (whether the thread
// was put in) and, after the first window, "read_ns" (the last window's trimmed mean).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Proc/StreamTemplates/StreamBaseImpl.h"
#include "host/IStream.h"
#include "host/RefCount.h"

namespace Ombrix::Tools {

// Asked of the parent: the nanoseconds spent so far reading this stream's own packets, or
// CONTROL_UNKNOWN; the argument says whether its reads are still to be timed (1) or no longer (0),
// so that a clock is read per packet only while a decision is pending. A number of the tool's own,
// far from the host's commands.
constexpr std::uint32_t CONTROL_READ_NANOSECONDS = 0x4C520001;

// How a read-ahead source decides.
struct ReadAheadProbe {
    static constexpr unsigned MAX_READS = 64;
    // Well above one hand-off with its wake-ups (a few us), well below the parsing of a raw 720p
    // H.264 packet (about 30 us).
    static constexpr std::chrono::nanoseconds READ_WORTH_A_THREAD = std::chrono::microseconds(10);

    unsigned reads = MAX_READS;  // reads per window, 1 to MAX_READS (others count as the nearest)
    unsigned windows = 8;        // windows timed at most; 0 decides at once
    std::chrono::nanoseconds threshold = READ_WORTH_A_THREAD;  // 0: a thread after the first window
};

class ReadAheadSource : public RefCounted<Proc::StreamImpl<Proc::IStreamRaw, Proc::IStreamRaw>> {
public:
    using Probe = ReadAheadProbe;

    static boost::intrusive_ptr<Proc::IStreamRaw> Make(const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
                                                       Probe probe = {});

    std::string GetFormatAttribute(const std::string& key) const override;
    Core::Property GetProperties() const override;
    // The parent's statistics with this stream's entry appended.
    Core::Property GetStatistic() override;
    std::string GetRawAttribute(const std::string& key) const override;
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override;
    // Through the background stream too, if there is one: it wakes a read waiting for its thread.
    void Interrupt() override;
    // The background stream's thread first, then this stream as the base stops it.
    void Stop() override;

protected:
    ReadAheadSource(const boost::intrusive_ptr<Proc::IStreamRaw>& parent, Probe settings);
    ~ReadAheadSource() override;

    void AcceptImpl(Proc::IStreamVisitor& visitor) override;
    // streamMutex held (synchronous mode): the parent's next packet, timed while probing, or the
    // background stream's once it is in.
    boost::intrusive_ptr<Proc::IDataPacket> ReadPacketImpl() override;
    void SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override;
    std::int64_t ControlImpl(std::uint32_t command, std::int64_t argument) override;

private:
    // streamMutex held, or the constructor: ends a window; puts the thread in if it pays.
    void Decide();

    const Probe probe;
    // streamMutex: the window's read times and how many there are; the windows left to time.
    std::array<std::int64_t, Probe::MAX_READS> readNanoseconds{};
    unsigned timedReads = 0;
    unsigned windowsLeft;
    std::atomic<std::int64_t> meanReadNanoseconds{-1};  // -1 before the first window; statistics
    // The background stream: set once under streamMutex, released with this stream. reader
    // publishes it to the unlocked callers (Interrupt, Stop, statistics); it is the parent before.
    boost::intrusive_ptr<Proc::IStreamRaw> background;
    std::atomic<Proc::IStreamRaw*> reader;
};

}  // namespace Ombrix::Tools
