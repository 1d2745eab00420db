// Out-of-line destructors and host bodies of the host's interfaces. Defining the first non-inline
// virtual function here makes this library the one home of each interface's vtable and type
// information, so dynamic casts and catch clauses agree between the host and its plug-ins.

#include <string>

#include "host/FactoryRegistry.h"
#include "host/FormatCodec.h"
#include "host/IDataPacket.h"
#include "host/IEncoder.h"
#include "host/IStream.h"
#include "host/RefCount.h"
#include "host/StreamVisitor.h"

namespace Ombrix {

IRefCountable::~IRefCountable() = default;

void intrusive_ptr_add_ref(const IRefCountable* object)
{
    object->AddRef();
}

void intrusive_ptr_release(const IRefCountable* object)
{
    object->Release();
}

}  // namespace Ombrix

namespace Ombrix::Conf {

const std::string IFormatCodecVideo::ENCODER_LOSSLESS = "EncoderLosslessVideo";
const std::string IFormatCodecAudio::ENCODER_LOSSLESS = "EncoderLosslessAudio";

IFormatCodec::~IFormatCodec() = default;
IFormatCodecVideo::~IFormatCodecVideo() = default;
IFormatCodecAudio::~IFormatCodecAudio() = default;

}  // namespace Ombrix::Conf

namespace Ombrix::Proc {

IDataPacket::~IDataPacket() = default;
IStream::~IStream() = default;
IStreamRaw::~IStreamRaw() = default;
IEncoder::~IEncoder() = default;
IEncoderLossless::~IEncoderLossless() = default;
IStreamVisitor::~IStreamVisitor() = default;

boost::intrusive_ptr<const Conf::IFormatCodec> IStreamRaw::GetFormatCodecBase() const
{
    return GetFormatCodec();
}

void IEncoder::ReconfigureColorspaceConverter(unsigned char, unsigned char, unsigned char) {}

namespace Visitors {

int InfoCollector::GetVisitorType() const
{
    return VISITOR_INFO_COLLECTOR;
}

int FrameTypeCollector::GetVisitorType() const
{
    return VISITOR_FRAME_TYPE_COLLECTOR;
}

}  // namespace Visitors
}  // namespace Ombrix::Proc
