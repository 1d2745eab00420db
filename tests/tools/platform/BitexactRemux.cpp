// The bit-exact stream copy, top to bottom: open, describe, copy, finish.

#include "tests/tools/platform/BitexactRemux.h"

#include <stdexcept>
#include <vector>

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "tests/common/FfmpegCheck.h"

namespace Ombrix::Testing {

// Copies the packets of every input stream into a Matroska file without decoding them. The steps
// follow the order libavformat requires: streams are described before the header, packets come
// between header and trailer, and the file is closed last. CheckFfmpeg receives each result
// together with a text naming the file or step.
void RemuxBitexact(const std::string& input, const std::string& output)
{
    int opened = 0;
    const Proc::Ffmpeg::InputFormatPtr in = Proc::Ffmpeg::OpenInput(input, opened);
    CheckFfmpeg(opened, input);
    CheckFfmpeg(avformat_find_stream_info(in.get(), nullptr), input + ": stream info");

    int made = 0;
    const Proc::Ffmpeg::OutputFormatPtr out = Proc::Ffmpeg::OpenOutput("matroska", output, made);
    CheckFfmpeg(made, output);
    out->flags |= AVFMT_FLAG_BITEXACT;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out.get(), nullptr);
        if (stream == nullptr)
            throw std::runtime_error(output + ": no memory for a stream");
        CheckFfmpeg(avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar), output + ": parameters");
        // Tags belong to the input's container; zero lets the Matroska muxer choose its own.
        stream->codecpar->codec_tag = 0;
        // Only a request: writing the header may replace it, so the loop below reads the output's
        // time base afresh.
        stream->time_base = in->streams[i]->time_base;
    }
    CheckFfmpeg(avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE), output);
    CheckFfmpeg(avformat_write_header(out.get(), nullptr), output + ": header");

    std::vector<AVRational> inputTimeBases;
    for (unsigned i = 0; i < in->nb_streams; ++i)
        inputTimeBases.push_back(in->streams[i]->time_base);
    const Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    for (;;) {
        const int result = av_read_frame(in.get(), packet.get());
        if (result == AVERROR_EOF)
            break;
        CheckFfmpeg(result, input + ": reading");
        // With time bases of 1/44100 and 1/1000, for example, a timestamp of 44100 becomes 1000.
        av_packet_rescale_ts(packet.get(), inputTimeBases[packet->stream_index],
                             out->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        // Takes over the packet's reference and leaves it blank, ready for the next read.
        CheckFfmpeg(av_interleaved_write_frame(out.get(), packet.get()), output + ": writing");
    }
    // Also writes out packets still queued for interleaving, so it must precede closing.
    CheckFfmpeg(av_write_trailer(out.get()), output + ": trailer");
    CheckFfmpeg(avio_closep(&out->pb), output + ": closing");
}

}  // namespace Ombrix::Testing
