#pragma once
// Small helpers shared by the encoder's tests: encoders made through the factory, parents that
// state a given format, and the published frame size.

#include <cstdint>
#include <string>
#include <variant>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include "Proc/Codecs/EncoderLossless/Factory.h"
#include "host/FormatCodec.h"
#include "host/FormatCodecImpl.h"
#include "host/IEncoder.h"
#include "host/Property.h"
#include "tests/common/FakeParentStream.h"

namespace Ombrix::Testing {

// The ADPCM decoders warn about every packet that holds several blocks; tests make such packets
// on purpose.
inline void QuietFfmpeg()
{
    av_log_set_level(AV_LOG_ERROR);
}

// An encoder made by the factory, seen as the IEncoder the host casts it to.
inline boost::intrusive_ptr<Proc::IEncoder> MakeEncoder(const boost::intrusive_ptr<Proc::IStreamRaw>& parent)
{
    return boost::dynamic_pointer_cast<Proc::IEncoder>(Proc::Codec::CreateEncoderLossless(parent));
}

// A scripted parent whose format codec is the host's for parameters (audio, video or plain).
inline boost::intrusive_ptr<Testing::FakeParentStream> ParentStating(const AVCodecParameters& parameters)
{
    boost::intrusive_ptr<Testing::FakeParentStream> parent = Testing::FakeParentStream::Make();
    parent->SetFormatCodec(Conf::MakeFormatCodec(parameters));
    return parent;
}

// The frame size the stream publishes in its format codec; -1 when that is no audio format codec.
inline int PublishedFrameSize(Proc::IStreamRaw& stream)
{
    const auto audio = boost::dynamic_pointer_cast<const Conf::IFormatCodecAudio>(stream.GetFormatCodec());
    return audio ? audio->GetFrameSize() : -1;
}

constexpr const char* kStatisticName = Proc::IEncoderLossless::STATISTICS_NAME;

// A value of a statistics node; fails the calling test (and answers 0) when it is missing.
inline std::uint64_t StatisticValue(const Core::Property& entry, const std::string& key)
{
    for (const auto& [name, value] : entry.GetValues()) {
        if (name != key)
            continue;
        if (const auto* count = std::get_if<std::uint64_t>(&value))
            return *count;
        if (const auto* figure = std::get_if<std::int64_t>(&value))
            return static_cast<std::uint64_t>(*figure);
    }
    ADD_FAILURE() << "statistics entry " << entry.GetName() << " has no " << key;
    return 0;
}

// The packet count of the stream's own statistics entry, the last one of its tree.
inline std::uint64_t PacketCount(Proc::IStream& stream)
{
    const Core::Property tree = stream.GetStatistic();
    if (tree.GetChildren().empty() || tree.GetChildren().back().GetName() != kStatisticName) {
        ADD_FAILURE() << "no encoder entry at the end of the statistics";
        return 0;
    }
    return StatisticValue(tree.GetChildren().back(), "count");
}

}  // namespace Ombrix::Testing
