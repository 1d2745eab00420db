// The bit-exact stream copy, top to bottom: open, describe, copy, finish.

#include "tests/tools/platform/BitexactRemux.h"

#include <stdexcept>
#include <vector>

#include "Proc/Wrappers/FfmpegOwners.h"

namespace Ombrix::Testing {

namespace {

void Check(int result, const std::string& what)
{
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(what + ": " + text);
    }
}

}  // namespace

void RemuxBitexact(const std::string& input, const std::string& output)
{
    AVFormatContext* opened = nullptr;
    Check(avformat_open_input(&opened, input.c_str(), nullptr, nullptr), input);
    const Proc::Ffmpeg::InputFormatPtr in(opened);
    Check(avformat_find_stream_info(in.get(), nullptr), input + ": stream info");

    AVFormatContext* made = nullptr;
    Check(avformat_alloc_output_context2(&made, nullptr, "matroska", output.c_str()), output);
    const Proc::Ffmpeg::OutputFormatPtr out(made);
    out->flags |= AVFMT_FLAG_BITEXACT;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out.get(), nullptr);
        if (stream == nullptr)
            throw std::runtime_error(output + ": no memory for a stream");
        Check(avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar), output + ": parameters");
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[i]->time_base;
    }
    Check(avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE), output);
    Check(avformat_write_header(out.get(), nullptr), output + ": header");

    std::vector<AVRational> inputTimeBases;
    for (unsigned i = 0; i < in->nb_streams; ++i)
        inputTimeBases.push_back(in->streams[i]->time_base);
    const Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    for (;;) {
        const int result = av_read_frame(in.get(), packet.get());
        if (result == AVERROR_EOF)
            break;
        Check(result, input + ": reading");
        av_packet_rescale_ts(packet.get(), inputTimeBases[packet->stream_index],
                             out->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        Check(av_interleaved_write_frame(out.get(), packet.get()), output + ": writing");
    }
    Check(av_write_trailer(out.get()), output + ": trailer");
    Check(avio_closep(&out->pb), output + ": closing");
}

}  // namespace Ombrix::Testing
