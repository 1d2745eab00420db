// The host's packet: one reference-counted AVPacket per object.

#include "host/DataPacket.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "host/src/HostThrow.h"

namespace Ombrix::Proc {

DataPacket::DataPacket() : packet(av_packet_alloc())
{
    if (packet == nullptr)
        OMBRIX_HOST_THROW_MEMORY("Unable to allocate memory for AVPacket", sizeof(AVPacket));
}

DataPacket::~DataPacket()
{
    av_packet_free(&packet);
}

boost::intrusive_ptr<DataPacket> DataPacket::Adopt(AVPacket* source)
{
    boost::intrusive_ptr<DataPacket> result(new DataPacket());
    if (source != nullptr)
        av_packet_move_ref(result->packet, source);
    return result;
}

boost::intrusive_ptr<DataPacket> DataPacket::Make(int size, std::int64_t pts, std::int64_t duration)
{
    if (size < 0)
        BOOST_THROW_EXCEPTION(std::invalid_argument("DataPacket::Make: negative size"));
    boost::intrusive_ptr<DataPacket> result(new DataPacket());
    if (av_new_packet(result->packet, size) < 0)
        OMBRIX_HOST_THROW_MEMORY("Unable to allocate memory for packet data", size);
    // av_new_packet zeroes only the padding; a made packet is all zeroes.
    if (size > 0)
        std::memset(result->packet->data, 0, static_cast<std::size_t>(size));
    result->packet->pts = pts;
    result->packet->dts = pts;
    result->packet->duration = duration;
    return result;
}

// FFmpeg's "no time stamp" is the host's "no time", so stamps pass through unchanged.
static_assert(AV_NOPTS_VALUE == NO_TIME);

std::int64_t DataPacket::GetTimeStamp() const
{
    return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
}

std::int64_t DataPacket::GetDuration() const
{
    return packet->duration;
}

}  // namespace Ombrix::Proc
