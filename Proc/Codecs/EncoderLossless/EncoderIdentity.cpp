// EncoderLossless: reference counting, codec identity and the answers to stream visitors.

#include <stdexcept>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "Proc/Codecs/EncoderLossless/EncoderLossless.h"

namespace Ombrix::Proc::Codec {

std::uint32_t EncoderLossless::AddRef() const
{
    return refCount.AddRefImpl();
}

std::uint32_t EncoderLossless::GetRefCount() const
{
    return refCount.GetRefCountImpl();
}

std::uint32_t EncoderLossless::Release() const
{
    if (const std::uint32_t left = refCount.ReleaseImpl())
        return left;
    // Nothing of the object may be touched after this.
    delete this;
    return 0;
}

bool EncoderLossless::GetEncoderFlag()
{
    return false;
}

std::string EncoderLossless::GetCodecId()
{
    if (codecParameters->codec_type == AVMEDIA_TYPE_AUDIO)
        return Conf::IFormatCodecAudio::ENCODER_LOSSLESS;
    return Conf::IFormatCodecVideo::ENCODER_LOSSLESS;
}

std::string EncoderLossless::GetOriginCodecId()
{
    // The question travels down a run of stacked encoders to the lowest one.
    if (const boost::intrusive_ptr<IEncoder> parentEncoder = boost::dynamic_pointer_cast<IEncoder>(parentStream))
        return parentEncoder->GetOriginCodecId();
    return GetCodecId();
}

boost::intrusive_ptr<IRefCountable> EncoderLossless::GetOriginEncoderObject()
{
    if (const boost::intrusive_ptr<IEncoder> parentEncoder = boost::dynamic_pointer_cast<IEncoder>(parentStream))
        return parentEncoder->GetOriginEncoderObject();
    return {};
}

void EncoderLossless::AcceptImpl(IStreamVisitor& visitor)
{
    DispatchVisitor(visitor, "EncoderLossless", FRAME_TYPE_ENCODER_LOSSLESS);
}

// Not the host's AppendStreamEntry: the encoder is strict where the host's streams are lenient, so
// that a host walking a chain with a visitor the module was not made for learns it at once.
void EncoderLossless::DispatchVisitor(IStreamVisitor& visitor, const std::string& streamName, int frameType)
{
    switch (visitor.GetVisitorType()) {
    case VISITOR_INFO_COLLECTOR:
        dynamic_cast<Visitors::InfoCollector&>(visitor).names.push_back(streamName);
        return;
    case VISITOR_FRAME_TYPE_COLLECTOR:
        dynamic_cast<Visitors::FrameTypeCollector&>(visitor).frameTypes.push_back(frameType);
        return;
    default:
        // Deliberately plain: a host programming error, not a failure of the stream.
        throw std::logic_error("Unknown visitor type");
    }
}

}  // namespace Ombrix::Proc::Codec
