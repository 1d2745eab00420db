#pragma once
// A compressed packet handed along a chain of raw streams, always the same object.

#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "host/RefCount.h"

struct AVPacket;

namespace Ombrix::Proc {

class OMBRIX_HOST_API IDataPacket : public virtual IRefCountable {
public:
    // Presentation time stamp in the stream's time unit (the decoding one when the packet has no
    // presentation time); INT64_MIN when the packet has neither.
    virtual std::int64_t GetTimeStamp() const = 0;
    virtual std::int64_t GetDuration() const = 0;
    // Borrowed, valid while the packet lives; readers must not modify or unreference it.
    virtual const AVPacket* GetAVPacket() const = 0;

protected:
    ~IDataPacket() override;
};

}  // namespace Ombrix::Proc
