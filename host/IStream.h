#pragma once
// The host's stream interfaces. Operations are declared in the order of their table slots; the
// order is part of the binary interface between host and plug-ins and must not change.
//
// Time values (positions, durations, time stamps, seek targets) are signed 64-bit integers in the
// time unit of the stream's packets; NO_TIME (IDataPacket.h) means "not established" or "not
// available".

#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "host/FormatCodec.h"
#include "host/IDataPacket.h"
#include "host/Property.h"
#include "host/RefCount.h"
#include "host/StreamVisitor.h"

namespace Ombrix::Proc {

// Control commands understood by the host's own streams; a stream answers CONTROL_UNKNOWN for a
// command it does not know. Streams that only pass Control on return the parent's answer.
enum : std::uint32_t {
    CONTROL_NONE = 0,         // answers 0
    CONTROL_QUEUE_DEPTH = 1,  // answers the packets a source holds queued
};
constexpr std::int64_t CONTROL_UNKNOWN = -1;

class OMBRIX_HOST_API IStream : public virtual IRefCountable {
public:
    // 0: an attribute of this stream's output format (see IFormatCodec::GetFormatAttribute).
    virtual std::string GetFormatAttribute(const std::string& key) const = 0;
    // 1: this stream's own properties.
    virtual Core::Property GetProperties() const = 0;
    // 2: the length of the stream; NO_TIME when not available.
    virtual std::int64_t GetDuration() = 0;
    // 3: the current position; NO_TIME when none can be established.
    virtual std::int64_t GetPosition() = 0;
    // 4: the next data item (for a raw stream, its next packet); empty at the end.
    virtual boost::intrusive_ptr<IRefCountable> GetData() = 0;
    // 5: repositions the stream; context travels along the chain unread.
    virtual void Seek(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) = 0;
    // 6: a host command with one argument (see the CONTROL_ constants).
    virtual std::int64_t Control(std::uint32_t command, std::int64_t argument) = 0;
    // 7
    virtual bool IsAvailable() = 0;
    // 8: the stream's format codec (IStreamRaw supplies the host's body).
    virtual boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const = 0;
    // 9: statistics of the chain, the lowest stream's entries first.
    virtual Core::Property GetStatistic() = 0;
    // 10: asks the chain to stop producing as soon as it can; callable from any thread.
    virtual void Interrupt() = 0;
    // 11
    virtual bool IsInterrupted() = 0;
    // 12: stops the chain's work in progress; reading may go on afterwards.
    virtual void Stop() = 0;
    // 13: hands the visitor to this stream, then down the chain.
    virtual void Accept(IStreamVisitor& visitor) = 0;

protected:
    ~IStream() override;
};

class OMBRIX_HOST_API IStreamRaw : public virtual IStream {
public:
    // 0: the next compressed packet; empty at the end of the stream.
    virtual boost::intrusive_ptr<IDataPacket> GetPacket() = 0;
    // 1: an attribute of the raw source ("stream_index", "time_base", ... as the source defines).
    virtual std::string GetRawAttribute(const std::string& key) const = 0;
    // 2: the format of this stream's packets; never empty.
    virtual boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const = 0;

    // Host body: answers GetFormatCodec().
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodecBase() const override;

protected:
    ~IStreamRaw() override;
};

}  // namespace Ombrix::Proc
