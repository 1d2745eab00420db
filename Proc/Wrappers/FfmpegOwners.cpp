/*
 * Wraps each raw pointer from FFmpeg's allocators in its owner at once, with the message and place
 * a failure reports.
 */
#include "Proc/Wrappers/FfmpegOwners.h"

#include "Proc/Wrappers/OwnedRecord.h"

namespace Ombrix::Proc::Ffmpeg {

using Detail::Owned;

// AllocPacket: FfmpegOwnersPacket.cpp.

FramePtr AllocFrame()
{
    // The macro expands here, so a failure names this overload, not its caller.
    return AllocFrame(BOOST_CURRENT_LOCATION);
}

FramePtr AllocFrame(const boost::source_location& place)
{
    return Owned<AVFrame, FrameDeleter>(av_frame_alloc(), "Unable to allocate memory for AVFrame struct", place);
}

CodecContextPtr AllocCodecContext(const AVCodec* codec)
{
    // A non-null codec binds the context: a later avcodec_open2 must get the same codec or null.
    return Owned<AVCodecContext, CodecContextDeleter>(
        avcodec_alloc_context3(codec), "Unable to allocate memory for AVCodecContext struct", BOOST_CURRENT_LOCATION);
}

CodecParametersPtr AllocCodecParameters()
{
    return AllocCodecParameters(BOOST_CURRENT_LOCATION);
}

CodecParametersPtr AllocCodecParameters(const boost::source_location& place)
{
    // Unlike the other messages here, this one names no struct; the header lists the same text.
    return Owned<AVCodecParameters, CodecParametersDeleter>(avcodec_parameters_alloc(), "Unable to allocate memory",
                                                            place);
}

}  // namespace Ombrix::Proc::Ffmpeg
