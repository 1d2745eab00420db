// EncoderLossless: the small stream operations, answered from the output format or passed to the
// parent unchanged.

#include "Proc/Codecs/EncoderLossless/EncoderLossless.h"

namespace Ombrix::Proc::Codec {

std::string EncoderLossless::GetFormatAttribute(const std::string& key) const
{
    return formatCodec->GetFormatAttribute(key);
}

Core::Property EncoderLossless::GetProperties() const
{
    return Core::Property(std::string());
}

std::string EncoderLossless::GetRawAttribute(const std::string& key) const
{
    return parentStream->GetRawAttribute(key);
}

boost::intrusive_ptr<const Conf::IFormatCodec> EncoderLossless::GetFormatCodec() const
{
    return formatCodec;
}

void EncoderLossless::SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context)
{
    parentStream->Seek(position, context);
}

std::int64_t EncoderLossless::ControlImpl(std::uint32_t command, std::int64_t argument)
{
    return parentStream->Control(command, argument);
}

}  // namespace Ombrix::Proc::Codec
