// EncoderLossless: the small operations answered from the output format or passed to the parent,
// and the statistics entry.

#include "Proc/Codecs/EncoderLossless/EncoderLossless.h"

namespace Ombrix::Proc::Codec {

std::string EncoderLossless::GetFormatAttribute(const std::string& key) const
{
    // Asks the private copy, so an interlaced parent's doubled frame rate or a probed frame size
    // is what this call consults, unlike GetRawAttribute, which goes to the parent.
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
    // Resets neither packetCount nor a learned frame size: 10 packets, a seek and 5 more count as
    // 15.
    parentStream->Seek(position, context);
}

std::int64_t EncoderLossless::ControlImpl(std::uint32_t command, std::int64_t argument)
{
    return parentStream->Control(command, argument);
}

Core::Property EncoderLossless::GetStatistic()
{
    Core::Property statistics = parentStream->GetStatistic();
    // No lock spans the two reads, so a packet fetched after the parent answered may already be
    // counted here.
    statistics.Add(Core::MakeStatistics(STATISTICS_NAME, 0, packetCount.load(std::memory_order_relaxed)));
    return statistics;
}

}  // namespace Ombrix::Proc::Codec
