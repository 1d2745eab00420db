// Fuzz target: arbitrary bytes as the first packet of an EncoderLossless over an ADPCM IMA WAV or
// ADPCM MS parent whose format (channels, sample rate, block align, bits per coded sample,
// extradata) also comes from the input (layout: ProbeInput.h).
//
// What must hold for every input:
// - only the module's documented failures leave the encoder: ParserException, EncoderException
//   with one of its two descriptions, Core::MemoryException; anything else aborts;
// - the packet comes back as the parent's own object, or not at all when the probe threw;
// - the published frame size, when there is one, equals what an independent decode of the same
//   packet with the same format gives; no frame size is published only when no decoder opens;
//   an EncoderException comes only when that decode yields no samples or refuses the packet;
// - the packet count says 1 after a delivered packet and 0 after a dropped one;
// - nothing leaks (LeakSanitizer, in the fuzz build and in the replay under asan).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "Proc/Codecs/EncoderLossless/Factory.h"
#include "Proc/Errors/Exceptions.h"
#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FfmpegCompat.h"
#include "tests/common/FakeParentStream.h"
#include "fuzz/ProbeInput.h"
#include "host/CoreException.h"
#include "host/FormatCodecImpl.h"

namespace Ombrix::Fuzz {
namespace {

[[noreturn]] void Violation(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "probe fuzzer: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

#define PROBE_CHECK(condition, detail)     \
    do {                                   \
        if (!(condition))                  \
            Violation(#condition, detail); \
    } while (false)

namespace Ffmpeg = Proc::Ffmpeg;
using Parameters = Ffmpeg::CodecParametersPtr;

// The format the input describes, as a demuxer would state it: frame size left 0.
Parameters MakeParameters(const ProbeInput& input)
{
    Parameters parameters = Ffmpeg::AllocCodecParameters();
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = input.codecId;
    parameters->sample_rate = input.sampleRate;
    parameters->block_align = input.blockAlign;
    parameters->bits_per_coded_sample = input.bitsPerCodedSample;
    FfmpegCompat::SetDefaultChannelLayout(*parameters, input.channels);
    if (input.extradata) {
        parameters->extradata =
            static_cast<std::uint8_t*>(av_mallocz(input.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters->extradata)
            return nullptr;
        if (input.extradataSize > 0)
            std::memcpy(parameters->extradata, input.extradata, input.extradataSize);
        parameters->extradata_size = static_cast<int>(input.extradataSize);
    }
    return parameters;
}

// What a plain FFmpeg decode of the packet with these parameters gives.
struct Reference {
    bool opened = false;       // a decoder for the format could be opened
    bool refused = false;      // the decoder refused the packet or the drain request
    std::int64_t samples = 0;  // samples per channel decoded from the packet
};

Reference DecodeReference(const AVCodecParameters& parameters, const std::vector<std::uint8_t>& payload)
{
    Reference reference;
    const AVCodec* decoder = avcodec_find_decoder(parameters.codec_id);
    const Ffmpeg::CodecContextPtr context = Ffmpeg::AllocCodecContext(nullptr);
    if (!decoder || avcodec_parameters_to_context(context.get(), &parameters) < 0 ||
        avcodec_open2(context.get(), decoder, nullptr) < 0)
        return reference;
    reference.opened = true;

    const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
    const Ffmpeg::FramePtr frame = Ffmpeg::AllocFrame();
    if (!payload.empty()) {
        PROBE_CHECK(av_new_packet(packet.get(), static_cast<int>(payload.size())) == 0, "reference packet");
        std::memcpy(packet->data, payload.data(), payload.size());
    }
    // An empty packet is FFmpeg's drain request itself, so the drain that follows it is refused.
    if (avcodec_send_packet(context.get(), packet.get()) < 0 || avcodec_send_packet(context.get(), nullptr) < 0) {
        reference.refused = true;
        return reference;
    }
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
        reference.samples += frame->nb_samples;
        av_frame_unref(frame.get());
    }
    return reference;
}

std::uint64_t PacketCount(const boost::intrusive_ptr<Proc::IStreamRaw>& encoder)
{
    const Core::Property statistics = encoder->GetStatistic();
    PROBE_CHECK(!statistics.GetChildren().empty(), "no statistics entry");
    for (const auto& [key, value] : statistics.GetChildren().back().GetValues())
        if (key == "count") {
            if (const auto* count = std::get_if<std::uint64_t>(&value))
                return *count;
            if (const auto* count = std::get_if<std::int64_t>(&value))
                return static_cast<std::uint64_t>(*count);
        }
    Violation("statistics entry without a count");
}

int PublishedFrameSize(const boost::intrusive_ptr<Proc::IStreamRaw>& encoder)
{
    const auto audio = boost::dynamic_pointer_cast<const Conf::IFormatCodecAudio>(encoder->GetFormatCodec());
    PROBE_CHECK(audio != nullptr, "the output format codec of an audio parent is no audio format codec");
    return audio->GetFrameSize();
}

std::string DescriptionOf(const boost::exception& e)
{
    const std::string* description = boost::get_error_info<ErrorDescription>(e);
    return description ? *description : std::string("(none)");
}

enum class Outcome { Delivered, Parser, Encoder, Memory };

}  // namespace
}  // namespace Ombrix::Fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Decoders complain about every broken block; the checks below are what matters.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Ombrix;
    using namespace Ombrix::Fuzz;

    ProbeInput input;
    if (!ParseProbeInput(data, size, input))
        return 0;
    const Parameters parameters = MakeParameters(input);
    PROBE_CHECK(parameters != nullptr, "parameters allocation");
    const std::vector<std::uint8_t> payload(input.packet, input.packet + input.packetSize);
    const Reference reference = DecodeReference(*parameters, payload);

    const boost::intrusive_ptr<Testing::FakeParentStream> parent = Testing::FakeParentStream::Make();
    parent->SetFormatCodec(Conf::MakeFormatCodec(*parameters));
    parent->AddPacket(1000, 0, payload);
    const boost::intrusive_ptr<Proc::IStreamRaw> encoder = Proc::Codec::CreateEncoderLossless(parent);
    PROBE_CHECK(PublishedFrameSize(encoder) == 0, "a frame size before any packet");

    Outcome outcome = Outcome::Delivered;
    std::string description;
    boost::intrusive_ptr<Proc::IDataPacket> packet;
    try {
        packet = encoder->GetPacket();
    } catch (const Proc::ParserException& e) {
        outcome = Outcome::Parser;
        description = DescriptionOf(e);
    } catch (const Proc::EncoderException& e) {
        outcome = Outcome::Encoder;
        description = DescriptionOf(e);
    } catch (const Core::MemoryException& e) {
        outcome = Outcome::Memory;
    } catch (const std::exception& e) {
        Violation("undocumented exception", e.what());
    }

    const int frameSize = PublishedFrameSize(encoder);
    const std::string detail = "frame size " + std::to_string(frameSize) + ", reference opened " +
                               std::to_string(reference.opened) + " refused " + std::to_string(reference.refused) +
                               " samples " + std::to_string(reference.samples) + ", description " + description;
    switch (outcome) {
    case Outcome::Delivered:
        PROBE_CHECK(packet != nullptr && packet.get() == parent->LastPacket(), "not the parent's packet");
        PROBE_CHECK(packet->GetTimeStamp() == 1000, "the host packet's time stamp changed");
        PROBE_CHECK(PacketCount(encoder) == 1, detail);
        if (frameSize != 0)
            PROBE_CHECK(reference.opened && !reference.refused && frameSize == reference.samples, detail);
        else
            PROBE_CHECK(!reference.opened, detail);
        break;
    case Outcome::Encoder:
        PROBE_CHECK(frameSize == 0, detail);
        PROBE_CHECK(PacketCount(encoder) == 0, detail);
        if (description == "Can't determine frame size. Can't send packet to decoder.")
            PROBE_CHECK(reference.refused, detail);
        else if (description == "Can't determine frame size. It remained unchanged after decoding")
            PROBE_CHECK(reference.opened && !reference.refused && reference.samples == 0, detail);
        else
            Violation("unknown EncoderException description", detail);
        break;
    case Outcome::Parser:
        PROBE_CHECK(description == "Can't create empty context" || description == "Can't fill codec context params",
                    detail);
        PROBE_CHECK(frameSize == 0 && PacketCount(encoder) == 0, detail);
        break;
    case Outcome::Memory:
        PROBE_CHECK(frameSize == 0 && PacketCount(encoder) == 0, detail);
        break;
    }

    // The parent's end passes through: no packet, no probe, the count unchanged.
    const std::uint64_t countBefore = PacketCount(encoder);
    PROBE_CHECK(encoder->GetPacket() == nullptr, "a packet after the parent's end");
    PROBE_CHECK(PacketCount(encoder) == countBefore, "the end of the stream was counted");
    PROBE_CHECK(PublishedFrameSize(encoder) == frameSize, "the frame size changed at the end of the stream");
    return 0;
}
