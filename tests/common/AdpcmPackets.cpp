#include "tests/common/AdpcmPackets.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"

namespace Ombrix::Testing {
namespace {

namespace Ffmpeg = Proc::Ffmpeg;

void Check(int code, const char* what)
{
    if (code < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

template <class T>
T* Require(T* pointer, const char* what)
{
    if (!pointer)
        throw std::runtime_error(std::string("cannot allocate ") + what);
    return pointer;
}

constexpr double kTwoPi = 6.283185307179586;

// A tone per channel, so that channels differ and the blocks are not trivially silent.
void FillTone(AVFrame& frame, AVSampleFormat format, int channels, std::int64_t firstSample, int sampleRate)
{
    const bool planar = av_sample_fmt_is_planar(format);
    for (int i = 0; i < frame.nb_samples; ++i) {
        for (int channel = 0; channel < channels; ++channel) {
            const double t = static_cast<double>(firstSample + i) / sampleRate;
            const auto value = static_cast<std::int16_t>(9000 * std::sin(kTwoPi * (330.0 + 110 * channel) * t));
            if (planar)
                reinterpret_cast<std::int16_t*>(frame.extended_data[channel])[i] = value;
            else
                reinterpret_cast<std::int16_t*>(frame.data[0])[i * channels + channel] = value;
        }
    }
}

}  // namespace

EncodedAdpcm EncodeAdpcm(AVCodecID codecId, int channels, int blockAlign, int blockCount, int sampleRate)
{
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec)
        throw std::runtime_error("libavcodec has no encoder for this ADPCM codec");
    const Ffmpeg::CodecContextPtr context = Ffmpeg::AllocCodecContext(codec);
    context->sample_rate = sampleRate;
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&context->ch_layout, channels);
    Check(av_opt_set_int(context->priv_data, "block_size", blockAlign, 0), "setting the ADPCM block size");
    Check(avcodec_open2(context.get(), codec, nullptr), "opening the ADPCM encoder");

    EncodedAdpcm media;
    media.codecId = codecId;
    media.channels = channels;
    media.sampleRate = sampleRate;
    media.blockAlign = context->block_align;
    media.samplesPerBlock = context->frame_size;
    media.parameters = Ffmpeg::AllocCodecParameters();
    Check(avcodec_parameters_from_context(media.parameters.get(), context.get()), "describing the ADPCM stream");
    media.parameters->frame_size = 0;

    const Ffmpeg::FramePtr frame = Ffmpeg::AllocFrame();
    const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
    for (int block = 0; block < blockCount; ++block) {
        av_frame_unref(frame.get());
        frame->nb_samples = context->frame_size;
        frame->format = context->sample_fmt;
        frame->sample_rate = sampleRate;
        Check(av_channel_layout_copy(&frame->ch_layout, &context->ch_layout), "frame channel layout");
        Check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        FillTone(*frame, context->sample_fmt, channels, static_cast<std::int64_t>(block) * frame->nb_samples,
                 sampleRate);
        frame->pts = static_cast<std::int64_t>(block) * frame->nb_samples;
        Check(avcodec_send_frame(context.get(), frame.get()), "encoding a block");
        Check(avcodec_receive_packet(context.get(), packet.get()), "receiving a block");
        if (packet->size != media.blockAlign)
            throw std::runtime_error("the ADPCM encoder made a block of unexpected size");
        media.blocks.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    return media;
}

Bytes JoinBlocks(const EncodedAdpcm& media, std::size_t first, std::size_t count)
{
    if (first + count > media.blocks.size())
        throw std::runtime_error("JoinBlocks: not that many blocks");
    Bytes joined;
    for (std::size_t i = first; i < first + count; ++i)
        joined.insert(joined.end(), media.blocks[i].begin(), media.blocks[i].end());
    return joined;
}

boost::intrusive_ptr<Proc::DataPacket> MakePacket(const Bytes& payload, std::int64_t pts, std::int64_t duration)
{
    boost::intrusive_ptr<Proc::DataPacket> packet =
        Proc::DataPacket::Make(static_cast<int>(payload.size()), pts, duration);
    if (!payload.empty())
        std::memcpy(packet->GetMutableAVPacket()->data, payload.data(), payload.size());
    return packet;
}

SharedCodecParameters CopyParameters(const AVCodecParameters& parameters)
{
    SharedCodecParameters copy = Ffmpeg::AllocCodecParameters();
    Check(avcodec_parameters_copy(copy.get(), &parameters), "copying codec parameters");
    return copy;
}

WavReadBack WriteAndReadWav(const EncodedAdpcm& media)
{
    char path[] = "/tmp/ombrix-adpcm-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0)
        throw std::runtime_error("cannot create a temporary WAV file");
    close(descriptor);
    struct RemoveFile {
        const char* path;
        ~RemoveFile() { std::remove(path); }
    } removeFile{path};

    {
        AVFormatContext* made = nullptr;
        Check(avformat_alloc_output_context2(&made, nullptr, "wav", path), "making the WAV muxer");
        const Ffmpeg::OutputFormatPtr output(made);
        AVStream* stream = Require(avformat_new_stream(output.get(), nullptr), "WAV stream");
        Check(avcodec_parameters_copy(stream->codecpar, media.parameters.get()), "WAV stream parameters");
        stream->codecpar->codec_tag = 0;
        stream->time_base = AVRational{1, media.sampleRate};
        Check(avio_open(&output->pb, path, AVIO_FLAG_WRITE), "opening the WAV file");
        Check(avformat_write_header(output.get(), nullptr), "writing the WAV header");
        const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
        std::int64_t pts = 0;
        for (const Bytes& block : media.blocks) {
            Check(av_new_packet(packet.get(), static_cast<int>(block.size())), "WAV packet");
            std::memcpy(packet->data, block.data(), block.size());
            packet->pts = packet->dts = av_rescale_q(pts, AVRational{1, media.sampleRate}, stream->time_base);
            packet->duration = media.samplesPerBlock;
            packet->stream_index = stream->index;
            Check(av_write_frame(output.get(), packet.get()), "writing a WAV packet");
            av_packet_unref(packet.get());
            pts += media.samplesPerBlock;
        }
        Check(av_write_trailer(output.get()), "writing the WAV trailer");
    }

    AVFormatContext* opened = nullptr;
    Check(avformat_open_input(&opened, path, nullptr, nullptr), "opening the WAV file for reading");
    const Ffmpeg::InputFormatPtr input(opened);
    if (input->nb_streams != 1)
        throw std::runtime_error("the WAV file does not hold one stream");
    WavReadBack readBack;
    readBack.parameters = CopyParameters(*input->streams[0]->codecpar);
    const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
    for (;;) {
        const int result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR_EOF)
            break;
        Check(result, "reading a WAV packet");
        readBack.packets.push_back(Proc::DataPacket::Adopt(packet.get()));
    }
    return readBack;
}

}  // namespace Ombrix::Testing
