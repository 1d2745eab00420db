#pragma once
// The host's packet: owns one reference-counted AVPacket.

#include <boost/intrusive_ptr.hpp>

#include "host/IDataPacket.h"

namespace Ombrix::Proc {

class OMBRIX_HOST_API DataPacket : public RefCounted<IDataPacket> {
public:
    // Takes over the references of source (av_packet_move_ref); source is left blank.
    // Throws Core::MemoryException when no AVPacket can be allocated.
    static boost::intrusive_ptr<DataPacket> Adopt(AVPacket* source);
    // A packet of size bytes (zeroed payload) with the given timing, for hosts and tests.
    static boost::intrusive_ptr<DataPacket> Make(int size, std::int64_t pts, std::int64_t duration);

    std::int64_t GetTimeStamp() const override;
    std::int64_t GetDuration() const override;
    const AVPacket* GetAVPacket() const override { return packet; }
    // The packet itself, for its producer only (filling the payload before it is handed out).
    AVPacket* GetMutableAVPacket() { return packet; }

protected:
    DataPacket();
    ~DataPacket() override;

private:
    AVPacket* packet;  // owned, never null
};

}  // namespace Ombrix::Proc
