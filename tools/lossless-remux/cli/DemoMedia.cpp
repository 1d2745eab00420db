// The demo's ADPCM IMA WAV: encoded frame by frame with libavcodec, written with libavformat's WAV
// muxer. Its header states no frame size, which is what the plug-in learns from the first packet.

#include "tools/lossless-remux/cli/DemoMedia.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "host/FfmpegCompat.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// Builds a two-second stereo tone sample by sample, encodes it as ADPCM and muxes it into a WAV
// file, and picks a fresh folder to hold such files. WriteDemoWav sets up encoder, muxer and frame
// in a fixed order, since later steps read what earlier ones settle, then fills one reused frame
// over and over and hands it to Encode, which passes the resulting packets to the muxer. Failing
// libav codes go through Check, which turns them into a ToolError naming the path and the step.
constexpr int SAMPLE_RATE = 22050;
constexpr int SECONDS = 2;

namespace Ffmpeg = Proc::Ffmpeg;

// Holds the libav objects for one run, so that a Check throwing halfway through WriteDemoWav still
// releases whatever was already made.
struct Owners {
    Ffmpeg::CodecContextPtr encoder;
    Ffmpeg::OutputFormatPtr output;
    Ffmpeg::FramePtr frame;
    Ffmpeg::PacketPtr packet;
};

void Check(int result, const std::string& path, const char* step)
{
    // libav reports failure as a negative code; zero and positive results pass.
    if (result < 0)
        throw ToolError(path + ": cannot make the demo file (" + step + "): " + AvErrorText(result));
}

// Sends frame (null: flush) and writes every packet the encoder gives back.
void Encode(Owners& o, const AVFrame* frame, const std::string& path)
{
    // The loop below drains the encoder until it asks for more, so the next call can send its
    // frame without being refused for pending output.
    Check(avcodec_send_frame(o.encoder.get(), frame), path, "encode");
    for (;;) {
        const int result = avcodec_receive_packet(o.encoder.get(), o.packet.get());
        // EAGAIN: the encoder wants the next frame; EOF: flushed. Neither is an error.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        Check(result, path, "encode");
        // Writing the header may change the stream's time base, so packet times are converted from
        // the encoder's to the one the stream has now.
        av_packet_rescale_ts(o.packet.get(), o.encoder->time_base, o.output->streams[0]->time_base);
        o.packet->stream_index = 0;
        // The muxer takes over the packet's data and leaves the packet blank, which is why the
        // same one can receive again.
        Check(av_interleaved_write_frame(o.output.get(), o.packet.get()), path, "write");
    }
}

}  // namespace

void WriteDemoWav(const std::string& path)
{
    Owners o;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    if (codec == nullptr)
        throw ToolError(path + ": cannot make the demo file: this FFmpeg has no ADPCM IMA WAV encoder");
    o.encoder = Ffmpeg::AllocCodecContext(codec);
    o.frame = Ffmpeg::AllocFrame();
    o.packet = Ffmpeg::AllocPacket();
    o.encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    o.encoder->sample_rate = SAMPLE_RATE;
    o.encoder->time_base = AVRational{1, SAMPLE_RATE};
    FfmpegCompat::SetDefaultChannelLayout(*o.encoder, 2);
    // Format, rate, layout and time base must be set before this call; frame_size, read further
    // down, is known only after it.
    Check(avcodec_open2(o.encoder.get(), codec, nullptr), path, "open the encoder");

    int made = 0;
    o.output = Ffmpeg::OpenOutput("wav", path, made);
    Check(made, path, "WAV muxer");
    AVStream* stream = avformat_new_stream(o.output.get(), nullptr);
    if (stream == nullptr)
        Check(AVERROR(ENOMEM), path, "stream");
    // Copied from the opened encoder, so that the header describes what opening it settled.
    Check(avcodec_parameters_from_context(stream->codecpar, o.encoder.get()), path, "parameters");
    stream->time_base = o.encoder->time_base;
    Check(avio_open(&o.output->pb, path.c_str(), AVIO_FLAG_WRITE), path, "create");
    Check(avformat_write_header(o.output.get(), nullptr), path, "header");

    o.frame->format = o.encoder->sample_fmt;
    o.frame->sample_rate = SAMPLE_RATE;
    // One frame holds exactly the samples the encoder takes per packet. The buffer allocated below
    // is sized from this, the format and the layout.
    o.frame->nb_samples = o.encoder->frame_size;
    Check(FfmpegCompat::CopyChannelLayout(*o.frame, *o.encoder), path, "layout");
    Check(av_frame_get_buffer(o.frame.get(), 0), path, "frame");
    const int total = SAMPLE_RATE * SECONDS;
    // Total is 44100 samples per channel. The last frame is filled whole even when it passes that
    // mark, so the file can run slightly over two seconds.
    for (int start = 0; start < total; start += o.encoder->frame_size) {
        // The encoder may still hold a reference to the last frame's buffer; this gives the frame
        // a buffer of its own before it is overwritten.
        Check(av_frame_make_writable(o.frame.get()), path, "frame");
        for (int channel = 0; channel < 2; ++channel) {
            auto* samples = reinterpret_cast<std::int16_t*>(o.frame->data[channel]);
            const double pitch = channel == 0 ? 440.0 : 660.0;
            // The phase counts from the start of the tone, not of the frame, so the wave runs on
            // without a jump between frames.
            for (int i = 0; i < o.frame->nb_samples; ++i)
                samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * pitch * (start + i) / SAMPLE_RATE));
        }
        o.frame->pts = start;
        Encode(o, o.frame.get(), path);
    }
    // Flushing must come before the trailer, or packets still held in the encoder would be lost.
    Encode(o, nullptr, path);
    Check(av_write_trailer(o.output.get()), path, "trailer");
}

std::string MakeDemoFolder()
{
    // The system's temporary folder ($TMPDIR, else /tmp on POSIX; %TMP% on Windows) and a fresh
    // name in it: create_directory fails on a name that exists, so a folder is never shared.
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        base = std::filesystem::path("/tmp");
    const std::string pattern = (base / "lossless-remux-demo-XXXXXX").string();
    std::random_device seed;
    std::mt19937 random(seed());
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "lossless-remux-demo-";
        // The distribution includes both ends: 62 characters plus the terminating zero make a size
        // of 63, so the highest index is 61.
        for (int i = 0; i < 6; ++i)
            name += LETTERS[std::uniform_int_distribution<std::size_t>(0, sizeof LETTERS - 2)(random)];
        const std::filesystem::path folder = base / name;
        // False without an error means that a folder of this name exists, and another name is
        // tried; a real error ends the loop at once.
        if (std::filesystem::create_directory(folder, error))
            return folder.string();
        if (error)
            break;
    }
    throw ToolError(pattern + ": cannot make the demo folder: " + (error ? error.message() : "every name was taken"));
}

}  // namespace Ombrix::Tools
