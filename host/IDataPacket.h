#pragma once
// A compressed packet handed along a chain of raw streams, always the same object.

#include <climits>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "host/RefCount.h"

struct AVPacket;

namespace Ombrix::Proc {

// The host's "no time": a time stamp, duration or position that is not established or not
// available.
constexpr std::int64_t NO_TIME = INT64_MIN;

class OMBRIX_HOST_API IDataPacket : public virtual IRefCountable {
public:
    // Presentation time stamp in the stream's time unit (the decoding one when the packet has no
    // presentation time); NO_TIME when the packet has neither.
    virtual std::int64_t GetTimeStamp() const = 0;
    virtual std::int64_t GetDuration() const = 0;
    // Borrowed, valid while the packet lives; readers must not modify or unreference it.
    virtual const AVPacket* GetAVPacket() const = 0;

protected:
    ~IDataPacket() override;
};

// Where packet ends: its time stamp plus its duration. The sum is taken in unsigned arithmetic, so
// that a stamp or duration of NO_TIME (or a sum past the range) wraps as two's complement does
// instead of overflowing; the result is then as meaningless as its inputs, but defined.
inline std::int64_t PacketEnd(const IDataPacket& packet)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(packet.GetTimeStamp()) +
                                     static_cast<std::uint64_t>(packet.GetDuration()));
}

}  // namespace Ombrix::Proc
