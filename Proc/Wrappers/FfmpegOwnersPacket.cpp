// AllocPacket, in a file of its own: the plug-in never makes a packet, and a module links an
// object of a static library only when it calls something the object defines. Beside the owners
// the plug-in calls, it made the Windows DLL import av_packet_alloc: the DLL's link keeps every
// function of an object it takes, --gc-sections or not, where the shared object's drops it.

#include "Proc/Wrappers/FfmpegOwners.h"
#include "Proc/Wrappers/OwnedRecord.h"

namespace Ombrix::Proc::Ffmpeg {

PacketPtr AllocPacket()
{
    return Detail::Owned<AVPacket, PacketDeleter>(av_packet_alloc(), "Unable to allocate memory for AVPacket struct",
                                                  BOOST_CURRENT_LOCATION);
}

}  // namespace Ombrix::Proc::Ffmpeg
