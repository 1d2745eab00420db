// EncoderLossless: construction, destruction, the packet fetch and the ADPCM frame-size probe.

#include "Proc/Codecs/EncoderLossless/EncoderLossless.h"

#include <climits>
#include <stdexcept>

#include <boost/rational.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Proc/Errors/Throw.h"

namespace Ombrix::Proc::Codec {
namespace {

// The parent's format codec; a parent without one cannot be encoded from.
boost::intrusive_ptr<const Conf::IFormatCodec> FetchParentFormat(const boost::intrusive_ptr<IStreamRaw>& parent)
{
    boost::intrusive_ptr<const Conf::IFormatCodec> format = parent->GetFormatCodec();
    if (!format)
        OMBRIX_THROW_WITH_STACK(std::invalid_argument("parentStream has no format codec."));
    return format;
}

// The copy the encoder publishes: private, so that amending it (frame rate, frame size) never
// shows in the parent's format.
boost::intrusive_ptr<Conf::IFormatCodec> CloneParentFormat(const boost::intrusive_ptr<IStreamRaw>& parent)
{
    boost::intrusive_ptr<Conf::IFormatCodec> copy = FetchParentFormat(parent)->Clone();
    if (!copy)
        OMBRIX_THROW_WITH_STACK(std::invalid_argument("The parent's format codec gave no copy."));
    return copy;
}

}  // namespace

EncoderLossless::EncoderLossless(const boost::intrusive_ptr<IStreamRaw>& parent)
    : StreamImpl<IStreamRaw, IEncoderLossless>(parent, false), formatCodec(CloneParentFormat(parent))
{
    // The parameters describe the parent's format as it is; only the published copy is amended.
    const boost::intrusive_ptr<const Conf::IFormatCodec> parentFormat = FetchParentFormat(parent);
    Conf::FormatCodecToCodecParameters(parentFormat, codecParameters.Get());

    if (codecParameters->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    const boost::intrusive_ptr<Conf::IFormatCodecVideo> video =
        boost::dynamic_pointer_cast<Conf::IFormatCodecVideo>(formatCodec);
    if (!video)
        OMBRIX_THROW_WITH_STACK(std::invalid_argument("The video parent's format codec is no video format codec."));
    if (!video->GetInterlaceFlag())
        return;
    // Interlaced video is published at its field rate. The in-place multiplication keeps the
    // fraction reduced: 25/1 -> 50/1, 25/2 -> 25/1.
    boost::rational<std::int64_t> rate = video->GetFrameRate();
    rate *= 2;
    video->SetFrameRate(rate);
}

EncoderLossless::~EncoderLossless()
{
    StopBackgroundReading();
}

boost::intrusive_ptr<IDataPacket> EncoderLossless::ReadPacketImpl()
{
    boost::intrusive_ptr<IDataPacket> packet = parentStream->GetPacket();
    // The steady state pays no call: DetermineFrameSize would return at once.
    if (codecParameters->frame_size == 0)
        DetermineFrameSize(packet);
    // One writer at a time (the base serialises every fetch), so a plain load and store does what
    // a locked read-modify-write would, and GetStatistic still reads a whole value.
    if (packet)
        packetCount.store(packetCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return packet;
}

void EncoderLossless::DetermineFrameSize(const boost::intrusive_ptr<IDataPacket>& packet)
{
    AVCodecParameters* const parameters = codecParameters.Get();
    // Steady state: the frame size is known, or this codec is never probed.
    if (parameters->frame_size != 0)
        return;
    if (parameters->codec_id != AV_CODEC_ID_ADPCM_IMA_WAV && parameters->codec_id != AV_CODEC_ID_ADPCM_MS)
        return;
    if (!packet)
        return;
    const AVPacket* const hostPacket = packet->GetAVPacket();
    if (!hostPacket)
        return;

    SafeCodecContext context(parameters);
    // Without a usable decoder the frame size simply stays unknown; the next packet tries again.
    if (context.Open(parameters->codec_id, nullptr) < 0)
        return;

    // The decoder must not see the host's timing; the copy lends it the host's payload for this
    // one submission (the decoder takes its own reference) and is never unreferenced.
    AVPacket probePacket = *hostPacket;
    probePacket.pts = 0;
    probePacket.dts = 0;
    probePacket.duration = 0;
    if (context.SendPacket(&probePacket) < 0)
        OMBRIX_THROW_DESCRIBED(EncoderException, "Can't determine frame size. Can't send packet to decoder.");
    // Drain: every block the one packet holds comes out before the decoder reports the end.
    if (context.SendPacket(nullptr) < 0)
        OMBRIX_THROW_DESCRIBED(EncoderException, "Can't determine frame size. Can't send packet to decoder.");

    // Summed in 64 bits: a hostile packet may decode to more samples than a frame size can state.
    std::int64_t total = 0;
    int result = 0;
    do {
        SafeFrame frame;
        result = context.ReceiveFrame(frame.Get());
        total += frame->nb_samples;  // 0 when no frame came (EAGAIN, EOF, error)
        if (total > INT_MAX)
            OMBRIX_THROW_DESCRIBED(EncoderException,
                                   "Can't determine frame size. It remained unchanged after decoding");
    } while (result == 0);
    if (total <= 0)
        OMBRIX_THROW_DESCRIBED(EncoderException, "Can't determine frame size. It remained unchanged after decoding");

    const int frameSize = static_cast<int>(total);
    parameters->frame_size = frameSize;
    if (const boost::intrusive_ptr<Conf::IFormatCodecAudio> audio =
            boost::dynamic_pointer_cast<Conf::IFormatCodecAudio>(formatCodec))
        audio->SetFrameSize(frameSize);
}

}  // namespace Ombrix::Proc::Codec
