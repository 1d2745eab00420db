#include "Proc/Wrappers/SafeTypes.h"

#include "Proc/Errors/Throw.h"

namespace Ombrix::Proc {

// Each guard passes its own place to the allocation, so that a failure names the guard's
// constructor, as its callers document.

SafeCodecParameters::SafeCodecParameters(AVCodecParameters* adopted)
    : parameters(adopted != nullptr ? Ffmpeg::CodecParametersPtr(adopted)
                                    : Ffmpeg::AllocCodecParameters(BOOST_CURRENT_LOCATION))
{
}

SafeCodecContext::SafeCodecContext(const AVCodecParameters* parameters) : context(MakeContext(parameters)) {}

Ffmpeg::CodecContextPtr SafeCodecContext::MakeContext(const AVCodecParameters* parameters)
{
    // Not AllocCodecContext: a context that cannot be made is the probe's documented parser
    // failure, not a memory one.
    Ffmpeg::CodecContextPtr made(avcodec_alloc_context3(nullptr));
    if (!made)
        OMBRIX_THROW_DESCRIBED(ParserException, "Can't create empty context");
    if (parameters && avcodec_parameters_to_context(made.get(), parameters) < 0)
        OMBRIX_THROW_DESCRIBED(ParserException, "Can't fill codec context params");
    return made;
}

int SafeCodecContext::Open(const AVCodec* codec, AVDictionary** options)
{
    return avcodec_open2(context.get(), codec, options);
}

int SafeCodecContext::Open(AVCodecID id, AVDictionary** options)
{
    return avcodec_open2(context.get(), avcodec_find_decoder(id), options);
}

int SafeCodecContext::SendPacket(const AVPacket* packet)
{
    return avcodec_send_packet(context.get(), packet);
}

int SafeCodecContext::ReceiveFrame(AVFrame* frame)
{
    return avcodec_receive_frame(context.get(), frame);
}

SafeFrame::SafeFrame(AVFrame* given)
    : frame(given != nullptr ? Ffmpeg::FramePtr(given) : Ffmpeg::AllocFrame(BOOST_CURRENT_LOCATION)),
      borrowed(given != nullptr)
{
}

SafeFrame::~SafeFrame()
{
    // The caller's record survives: only its buffer references go.
    if (borrowed && frame)
        av_frame_unref(frame.release());
}

}  // namespace Ombrix::Proc
