#pragma once
// The host's source streams: one IStreamRaw per input stream, all reading through the input file's
// one shared Demuxer (Demuxer.h), whose queue for the stream they drain.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "host/FormatCodec.h"
#include "host/IStream.h"
#include "tools/lossless-remux/reading/Demuxer.h"

namespace Ombrix::Tools {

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
    // CONTROL_QUEUE_DEPTH: the packets queued for the stream; CONTROL_READ_NANOSECONDS
    // (ReadAheadSource.h): the demuxer's time on the stream's own packets.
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
    // The dts of the first packet handed out since construction or the last Seek (NO_TIME before
    // one was, or when it had none), in the stream's time base: a join places its pieces by it.
    std::int64_t FirstDecodeTime() const { return firstDecode.load(std::memory_order_relaxed); }

protected:
    ~DemuxSource() override;

private:
    std::shared_ptr<Demuxer> demuxer;
    unsigned index;
    boost::intrusive_ptr<Conf::IFormatCodec> formatCodec;
    // Written by the one consumer of this stream, read by statistics queries.
    std::atomic<std::int64_t> position;
    std::atomic<std::int64_t> firstDecode{Proc::NO_TIME};
    std::atomic<bool> firstHandedOut{false};
    std::atomic<std::uint64_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
};

// The format codec of an input stream: its codec parameters, its frame rate (avg_frame_rate, else
// r_frame_rate) and interlacing (field order TT, BB, TB or BT).
boost::intrusive_ptr<Conf::IFormatCodec> MakeSourceFormatCodec(const AVStream& stream);

}  // namespace Ombrix::Tools
