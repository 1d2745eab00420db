#include "Proc/Wrappers/SafeTypes.h"

#include "Proc/Errors/Throw.h"
#include "host/CoreException.h"

namespace Ombrix::Proc {

SafeCodecParameters::SafeCodecParameters(AVCodecParameters* adopted)
    : parameters(adopted)
{
    if (parameters)
        return;
    parameters = avcodec_parameters_alloc();
    if (!parameters)
        OMBRIX_THROW_WITH_STACK(Core::MemoryException("Unable to allocate memory", sizeof(AVCodecParameters)));
}

SafeCodecParameters::~SafeCodecParameters()
{
    if (parameters)
        avcodec_parameters_free(&parameters);
    parameters = nullptr;
}

SafeCodecContext::SafeCodecContext(const AVCodecParameters* parameters)
    : context(MakeContext(parameters), &SafeCodecContext::Free)
{
}

AVCodecContext* SafeCodecContext::MakeContext(const AVCodecParameters* parameters)
{
    AVCodecContext* made = avcodec_alloc_context3(nullptr);
    if (!made)
        OMBRIX_THROW_DESCRIBED(ParserException, "Can't create empty context");
    if (parameters && avcodec_parameters_to_context(made, parameters) < 0) {
        avcodec_free_context(&made);
        OMBRIX_THROW_DESCRIBED(ParserException, "Can't fill codec context params");
    }
    return made;
}

void SafeCodecContext::Free(AVCodecContext* context)
{
    avcodec_free_context(&context);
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
    : frame(given), borrowed(given != nullptr)
{
    if (frame)
        return;
    frame = av_frame_alloc();
    if (!frame)
        OMBRIX_THROW_WITH_STACK(Core::MemoryException("Unable to allocate memory for AVFrame struct", sizeof(AVFrame)));
}

SafeFrame::~SafeFrame()
{
    if (borrowed && frame) {
        av_frame_unref(frame);
        frame = nullptr;
    }
    if (frame)
        av_frame_free(&frame);
    frame = nullptr;
}

}  // namespace Ombrix::Proc
