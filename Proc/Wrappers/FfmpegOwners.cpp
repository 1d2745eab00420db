/*
 * Turns each raw FFmpeg allocation into an owner that is never null, or into an exception. The
 * Alloc functions hand the fresh pointer straight to Owned with a message and a source location;
 * Owned tests it, then wraps or throws. Overloads without a place forward their own location to
 * the one that takes it.
 */
#include "Proc/Wrappers/FfmpegOwners.h"

#include <boost/throw_exception.hpp>

#include "Proc/Errors/AddCallStack.h"
#include "host/CoreException.h"

namespace Ombrix::Proc::Ffmpeg {
namespace {

// The record itself, or the host's memory exception thrown from place.
template <class Record, class Deleter>
std::unique_ptr<Record, Deleter> Owned(Record* record, const char* message, const boost::source_location& place)
{
    if (record == nullptr) {
        Core::MemoryException error(message, sizeof(Record));
        boost::throw_exception(AddCallStack(error), place);
    }
    // Constructing the owner cannot throw, so the record cannot leak between allocation and
    // ownership.
    return std::unique_ptr<Record, Deleter>(record);
}

}  // namespace

PacketPtr AllocPacket()
{
    return Owned<AVPacket, PacketDeleter>(av_packet_alloc(), "Unable to allocate memory for AVPacket struct",
                                          BOOST_CURRENT_LOCATION);
}

FramePtr AllocFrame()
{
    return AllocFrame(BOOST_CURRENT_LOCATION);
}

FramePtr AllocFrame(const boost::source_location& place)
{
    return Owned<AVFrame, FrameDeleter>(av_frame_alloc(), "Unable to allocate memory for AVFrame struct", place);
}

CodecContextPtr AllocCodecContext(const AVCodec* codec)
{
    return Owned<AVCodecContext, CodecContextDeleter>(
        avcodec_alloc_context3(codec), "Unable to allocate memory for AVCodecContext struct", BOOST_CURRENT_LOCATION);
}

CodecParametersPtr AllocCodecParameters()
{
    return AllocCodecParameters(BOOST_CURRENT_LOCATION);
}

CodecParametersPtr AllocCodecParameters(const boost::source_location& place)
{
    // SafeCodecParameters documents exactly this text for its own failure, so changing it here
    // changes what that guard reports.
    return Owned<AVCodecParameters, CodecParametersDeleter>(avcodec_parameters_alloc(), "Unable to allocate memory",
                                                            place);
}

}  // namespace Ombrix::Proc::Ffmpeg
