// EncoderLossless: the statistics entry, the parent's tree with the encoder's packet count added.

#include "Proc/Codecs/EncoderLossless/EncoderLossless.h"

namespace Ombrix::Proc::Codec {

Core::Property EncoderLossless::GetStatistic()
{
    Core::Property statistics = parentStream->GetStatistic();
    statistics.Add(Core::MakeStatistics(STATISTICS_NAME, 0, packetCount.load(std::memory_order_relaxed)));
    return statistics;
}

}  // namespace Ombrix::Proc::Codec
