// Test media made with FFmpeg's encoders and muxers, and read back with its demuxers.

#include "tests/common/MediaFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FfmpegCompat.h"
#include "host/FormatOwners.h"
#include "tests/common/AdpcmPackets.h"
#include "tests/common/FfmpegCheck.h"

namespace Ombrix::Testing {

namespace {

namespace Ffmpeg = Proc::Ffmpeg;

// One output stream while it is being written. `next` and `end` count samples for audio and
// pictures for video: two seconds end at 96000 for 48000 Hz and at 50 for 25 pictures a second.
struct Track {
    Ffmpeg::CodecContextPtr encoder;
    Ffmpeg::FramePtr frame;
    AVStream* stream = nullptr;  // the output's
    std::int64_t next = 0;       // pts of the next frame, in the encoder's time base
    std::int64_t end = 0;        // pts at which the track ends
    // Set once the encoder has been sent its null frame or the premade blocks have run out;
    // WriteMedia passes over such tracks and stops when none is left.
    bool flushed = false;
    // Blocks coded ahead, for an ADPCM block size the linked encoder cannot make; the encoder
    // context is then only allocated, for its time base and media type.
    std::vector<Bytes> premade;
    // How far each premade block moves `next`. Zero means that the encoder codes the track itself;
    // EncodeStep chooses its way by this.
    int samplesPerBlock = 0;
};

// The muxer and the one packet that all tracks share. WritePacket leaves the packet blank, ready
// for the next track.
struct Output {
    Ffmpeg::OutputFormatPtr context;
    Ffmpeg::PacketPtr packet;
};

// The caller sets size, rate and format first, because opening fixes them. The global-header flag
// must also come before opening: it puts the codec headers into the extradata, which the
// parameters copied afterwards carry to the muxer.
void OpenEncoder(Track& track, Output& output, const AVCodec* codec, AVDictionary** options)
{
    if (output.context->oformat->flags & AVFMT_GLOBALHEADER)
        track.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    CheckFfmpeg(avcodec_open2(track.encoder.get(), codec, options), "open encoder");
    track.stream = CheckFound(avformat_new_stream(output.context.get(), nullptr), "new stream");
    CheckFfmpeg(avcodec_parameters_from_context(track.stream->codecpar, track.encoder.get()), "parameters");
    // Only a wish: avformat_write_header may choose another time base for the stream, which is why
    // WritePacket rescales.
    track.stream->time_base = track.encoder->time_base;
    track.frame = Ffmpeg::AllocFrame();
}

// Sets up a track that either encodes a tone frame by frame or, for a block size libavcodec cannot
// make, holds all its blocks coded in advance.
void AddAudio(Track& track, Output& output, const AudioTrack& wanted, double seconds)
{
    const AVCodec* codec = CheckFound(avcodec_find_encoder(wanted.codec), "find audio encoder");
    track.encoder = Ffmpeg::AllocCodecContext(codec);
    // The encoder's first listed format is taken. FillFrame can write only float and 16-bit
    // samples, packed or planar, and throws on others.
    track.encoder->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    track.encoder->sample_rate = wanted.sampleRate;
    track.encoder->time_base = AVRational{1, wanted.sampleRate};
    track.encoder->bit_rate = 64000;
    FfmpegCompat::SetDefaultChannelLayout(*track.encoder, wanted.channels);
    track.end = static_cast<std::int64_t>(seconds * wanted.sampleRate);
    if (wanted.blockSize > 0 && !LibavcodecMakesAdpcmBlocksOf(wanted.codec, wanted.blockSize)) {
        // Asking for zero blocks first yields the samples per block, which the block count below
        // depends on.
        const int perBlock =
            EncodeAdpcm(wanted.codec, wanted.channels, wanted.blockSize, 0, wanted.sampleRate).samplesPerBlock;
        // Rounds up so the blocks cover the whole length: 48000 samples at 1012 per block give
        // 49011 / 1012 = 48 blocks, or 48576 samples.
        const int blocks = static_cast<int>((track.end + perBlock - 1) / perBlock);
        EncodedAdpcm media = EncodeAdpcm(wanted.codec, wanted.channels, wanted.blockSize, blocks, wanted.sampleRate);
        track.premade = std::move(media.blocks);
        track.samplesPerBlock = media.samplesPerBlock;
        track.stream = CheckFound(avformat_new_stream(output.context.get(), nullptr), "new stream");
        CheckFfmpeg(avcodec_parameters_copy(track.stream->codecpar, media.parameters.get()), "parameters");
        // The encoder is never opened on this path, but its time base was set above and is still
        // used to rescale packets and to compare tracks.
        track.stream->time_base = track.encoder->time_base;
        return;
    }
    // avcodec_open2 replaces the dictionary with the entries it did not use, so it is freed after
    // opening.
    AVDictionary* options = nullptr;
    if (wanted.blockSize > 0)
        av_dict_set_int(&options, "block_size", wanted.blockSize, 0);
    OpenEncoder(track, output, codec, &options);
    av_dict_free(&options);
    AVFrame* frame = track.frame.get();
    frame->format = track.encoder->sample_fmt;
    frame->sample_rate = wanted.sampleRate;
    // Encoders of any frame size (PCM) take 1024 samples at a time.
    frame->nb_samples = track.encoder->frame_size > 0 ? track.encoder->frame_size : 1024;
    CheckFfmpeg(FfmpegCompat::CopyChannelLayout(*frame, *track.encoder), "layout");
    // The buffer's size follows from format, sample count and channel layout, so all three must be
    // set before this call.
    CheckFfmpeg(av_frame_get_buffer(frame, 0), "audio buffer");
}

void AddVideo(Track& track, Output& output, const VideoTrack& wanted, double seconds)
{
    const AVCodec* codec = CheckFound(avcodec_find_encoder(wanted.codec), "find video encoder");
    track.encoder = Ffmpeg::AllocCodecContext(codec);
    track.encoder->width = wanted.width;
    track.encoder->height = wanted.height;
    track.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // The inverse of the frame rate makes one tick one picture: 30000/1001 gives a time base of
    // 1001/30000.
    track.encoder->time_base = av_inv_q(wanted.frameRate);
    track.encoder->framerate = wanted.frameRate;
    track.encoder->gop_size = 12;
    track.encoder->max_b_frames = wanted.maxBFrames;
    track.encoder->bit_rate = 400000;
    // These flags also tell FillFrame to mark each picture as interlaced with the top field first.
    if (wanted.interlaced) {
        track.encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        track.encoder->field_order = AV_FIELD_TT;
    }
    OpenEncoder(track, output, codec, nullptr);
    track.stream->avg_frame_rate = wanted.frameRate;
    track.stream->r_frame_rate = wanted.frameRate;
    // Must follow OpenEncoder, whose copy of the encoder's parameters would overwrite it.
    if (wanted.interlaced)
        track.stream->codecpar->field_order = AV_FIELD_TT;
    AVFrame* frame = track.frame.get();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = wanted.width;
    frame->height = wanted.height;
    CheckFfmpeg(av_frame_get_buffer(frame, 0), "picture buffer");
    // The cast drops a part picture: 2 seconds at 30000/1001 are 59.94, so 59 pictures are made.
    track.end = static_cast<std::int64_t>(seconds * wanted.frameRate.num / wanted.frameRate.den);
}

// Makes the next frame from `track.next` alone, so the same recipe feeds the encoder the same
// input. Audio is a quiet sine, 330 Hz in the first channel and 110 Hz higher in each further one;
// video is a gradient that moves with time.
void FillFrame(Track& track)
{
    AVFrame* frame = track.frame.get();
    // The encoder may still hold a reference to the buffer sent last time; this gives the frame
    // its own copy then, so that frame is not overwritten.
    CheckFfmpeg(av_frame_make_writable(frame), "writable frame");
    if (track.encoder->codec_type == AVMEDIA_TYPE_AUDIO) {
        const int channels = FfmpegCompat::ChannelCount(*frame);
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                const double t = static_cast<double>(track.next + i) / track.encoder->sample_rate;
                const double value = 0.2 * std::sin(2 * M_PI * (330.0 + 110.0 * c) * t);
                // Planar audio has one plane per channel, packed audio mixes them in one. In
                // stereo, sample 3 of channel 1 is at index 3 of data[1] when planar and at 3 * 2
                // + 1 = 7 of data[0] when packed.
                const int at = planar ? i : i * channels + c;
                std::uint8_t* data = frame->data[planar ? c : 0];
                switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format))) {
                case AV_SAMPLE_FMT_FLT:
                    reinterpret_cast<float*>(data)[at] = static_cast<float>(value);
                    break;
                case AV_SAMPLE_FMT_S16:
                    reinterpret_cast<std::int16_t*>(data)[at] = static_cast<std::int16_t>(value * 32767);
                    break;
                default:
                    throw std::runtime_error("MediaFiles: no tone for this sample format");
                }
            }
        }
    } else {
        frame->interlaced_frame = (track.encoder->flags & AV_CODEC_FLAG_INTERLACED_DCT) != 0;
        frame->top_field_first = frame->interlaced_frame;
        // The chroma planes of YUV420P have half the width and height and get the flat values 138
        // and 148. Luma wraps at 256: x 100, y 10 in picture 2 gives 320, stored as 64. Rows are
        // `linesize` apart, which can exceed the width.
        for (int plane = 0; plane < 3; ++plane) {
            const int width = plane == 0 ? frame->width : frame->width / 2;
            const int height = plane == 0 ? frame->height : frame->height / 2;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] =
                        static_cast<std::uint8_t>(plane == 0 ? x * 3 + y + track.next * 5 : 128 + plane * 10);
        }
    }
    frame->pts = track.next;
}

// Writes output.packet, stamped in the encoder's time base, as the next packet of track.
void WritePacket(Track& track, Output& output, bool interleaved)
{
    // For example, pts 3 in 1/25 becomes 10800 in 1/90000.
    av_packet_rescale_ts(output.packet.get(), track.encoder->time_base, track.stream->time_base);
    output.packet->stream_index = track.stream->index;
    CheckFfmpeg(interleaved ? av_interleaved_write_frame(output.context.get(), output.packet.get())
                            : av_write_frame(output.context.get(), output.packet.get()),
                "write packet");
    // av_interleaved_write_frame takes over the packet's data while av_write_frame leaves it with
    // the caller; this call suits both.
    av_packet_unref(output.packet.get());
}

// Writes the next block coded ahead, or ends the track after the last.
void WritePremadeStep(Track& track, Output& output, bool interleaved)
{
    // `next` grows by whole blocks, so the division is exact: with 1012 samples per block, 3036 is
    // block 3.
    const auto index = static_cast<std::size_t>(track.next / track.samplesPerBlock);
    if (index >= track.premade.size()) {
        track.flushed = true;
        return;
    }
    const Bytes& block = track.premade[index];
    CheckFfmpeg(av_new_packet(output.packet.get(), static_cast<int>(block.size())), "packet");
    std::copy(block.begin(), block.end(), output.packet->data);
    // The blocks are written in playing order, so decoding and presentation times are equal.
    output.packet->pts = output.packet->dts = track.next;
    output.packet->duration = track.samplesPerBlock;
    track.next += track.samplesPerBlock;
    WritePacket(track, output, interleaved);
}

// Sends the next frame (or the flush) of track and writes what the encoder gives back.
void EncodeStep(Track& track, Output& output, bool interleaved)
{
    if (track.samplesPerBlock > 0) {
        WritePremadeStep(track, output, interleaved);
        return;
    }
    // Audio frames are sent whole, so a track can run past its end: with 48000 samples in frames
    // of 1024, the 47th starts at 47104 and ends at 48128.
    if (track.next < track.end) {
        FillFrame(track);
        CheckFfmpeg(avcodec_send_frame(track.encoder.get(), track.frame.get()), "send frame");
        track.next += track.encoder->codec_type == AVMEDIA_TYPE_AUDIO ? track.frame->nb_samples : 1;
    } else {
        // A null frame makes the encoder give out the packets it held back, such as those delayed
        // by B-frames. No frame may follow it.
        CheckFfmpeg(avcodec_send_frame(track.encoder.get(), nullptr), "flush");
        track.flushed = true;
    }
    // One frame can yield no packet or several. Emptying the encoder here means that it can accept
    // the next frame.
    for (;;) {
        const int result = avcodec_receive_packet(track.encoder.get(), output.packet.get());
        // EAGAIN: the encoder wants more input; EOF: it is flushed. Neither is an error.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        CheckFfmpeg(result, "receive packet");
        WritePacket(track, output, interleaved);
    }
}

void QuietFfmpeg()
{
    // Demuxers warn about what they cannot probe (NUT keeps no ADPCM channel count); the tests
    // check what matters themselves.
    av_log_set_level(AV_LOG_ERROR);
}

// Stream info is gathered by reading ahead, as some containers do not state everything in their
// header. Those packets are buffered and still come out of av_read_frame.
Ffmpeg::InputFormatPtr OpenWithStreamInfo(const std::string& path)
{
    QuietFfmpeg();
    int opened = 0;
    Ffmpeg::InputFormatPtr owner = Ffmpeg::OpenInput(path, opened);
    CheckFfmpeg(opened, "open input");
    CheckFfmpeg(avformat_find_stream_info(owner.get(), nullptr), "stream info");
    return owner;
}

}  // namespace

// Builds the file in the order the muxer needs: all streams, the open file, the header, the
// packets, the trailer. Video is added first, so it is stream 0 when both kinds are wanted.
void WriteMedia(const std::string& path, const MediaRecipe& wanted)
{
    QuietFfmpeg();
    Output output;
    int made = 0;
    output.context = Ffmpeg::OpenOutput(wanted.format, path, made);
    CheckFfmpeg(made, "muxer");
    output.packet = Ffmpeg::AllocPacket();
    std::vector<std::unique_ptr<Track>> tracks;
    if (wanted.video) {
        tracks.push_back(std::make_unique<Track>());
        AddVideo(*tracks.back(), output, *wanted.video, wanted.seconds);
    }
    if (wanted.audio) {
        tracks.push_back(std::make_unique<Track>());
        AddAudio(*tracks.back(), output, *wanted.audio, wanted.seconds);
    }
    CheckFfmpeg(avio_open(&output.context->pb, path.c_str(), AVIO_FLAG_WRITE), "create file");
    CheckFfmpeg(avformat_write_header(output.context.get(), nullptr), "header");
    // The track furthest behind in time encodes next, so the muxer gets the streams interleaved;
    // or else the first unfinished track, so each is written whole.
    for (;;) {
        Track* next = nullptr;
        for (auto& track : tracks) {
            if (track->flushed)
                continue;
            // Times are compared across time bases: video at picture 1 of 25 a second stands at 40
            // ms, audio at sample 1024 of 48000 at about 21 ms, so audio goes next. On a tie the
            // earlier track stays chosen.
            if (next == nullptr || (wanted.interleaved && av_compare_ts(track->next, track->encoder->time_base,
                                                                        next->next, next->encoder->time_base) < 0))
                next = track.get();
        }
        if (next == nullptr)
            break;
        EncodeStep(*next, output, wanted.interleaved);
    }
    CheckFfmpeg(av_write_trailer(output.context.get()), "trailer");
}

// Time stamps are left out, so a packet that was only retimed keeps its digest.
PacketDigest DigestOf(const AVPacket& packet)
{
    // FNV-1a: the read-back compares payloads, it defends against no one.
    std::uint64_t hash = 1469598103934665603ULL;
    for (int i = 0; i < packet.size; ++i) {
        hash ^= packet.data[i];
        hash *= 1099511628211ULL;
    }
    return PacketDigest{packet.size, hash, (packet.flags & AV_PKT_FLAG_KEY) != 0};
}

// Answers one entry per stream, in the file's order. Unlike the other readers here, it throws on a
// read error other than the end of the file.
std::vector<StreamFacts> ReadMedia(const std::string& path)
{
    const Ffmpeg::InputFormatPtr owner = OpenWithStreamInfo(path);
    AVFormatContext* const context = owner.get();
    std::vector<StreamFacts> streams(context->nb_streams);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        StreamFacts& facts = streams[i];
        const char* media = av_get_media_type_string(stream->codecpar->codec_type);
        facts.media = media != nullptr ? media : "";
        facts.codec = avcodec_get_name(stream->codecpar->codec_id);
        facts.timeBase = stream->time_base;
        facts.avgFrameRate = stream->avg_frame_rate;
        facts.rFrameRate = stream->r_frame_rate;
        facts.fieldOrder = stream->codecpar->field_order;
        facts.frameSize = stream->codecpar->frame_size;
    }
    const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
    for (;;) {
        const int result = av_read_frame(context, packet.get());
        if (result == AVERROR_EOF)
            break;
        CheckFfmpeg(result, "read packet");
        // Some demuxers add streams while reading; the result was sized before that, so packets of
        // such late streams are passed over.
        if (static_cast<unsigned>(packet->stream_index) < streams.size()) {
            StreamFacts& facts = streams[static_cast<unsigned>(packet->stream_index)];
            if (facts.packets.empty())
                facts.firstPacketDuration = packet->duration;
            facts.packets.push_back(DigestOf(*packet));
            const double base = av_q2d(context->streams[packet->stream_index]->time_base);
            PacketTime time;
            // A missing time stamp becomes NaN, which carries over to `end`. Otherwise both are
            // seconds: pts 3600 and duration 1800 in 1/90000 give 0.04 and 0.06.
            time.pts = packet->pts == AV_NOPTS_VALUE ? NAN : static_cast<double>(packet->pts) * base;
            time.end = time.pts + static_cast<double>(std::max<std::int64_t>(packet->duration, 0)) * base;
            facts.times.push_back(time);
        }
        av_packet_unref(packet.get());
    }
    return streams;
}

// Answers the decoded samples as raw bytes in the decoder's own format. Planar frames are appended
// plane after plane, not mixed, so two results compare meaningfully only when format and frame
// sizes agree.
std::string DecodedAudio(const std::string& path)
{
    const Ffmpeg::InputFormatPtr file = OpenWithStreamInfo(path);
    const int index =
        CheckFfmpeg(av_find_best_stream(file.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0), "audio stream");
    const AVCodecParameters* parameters = file->streams[index]->codecpar;
    const Ffmpeg::CodecContextPtr decoder = Ffmpeg::AllocCodecContext(avcodec_find_decoder(parameters->codec_id));
    CheckFfmpeg(avcodec_parameters_to_context(decoder.get(), parameters), "decoder parameters");
    CheckFfmpeg(avcodec_open2(decoder.get(), nullptr, nullptr), "open decoder");
    std::string sound;
    const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
    const Ffmpeg::FramePtr frame = Ffmpeg::AllocFrame();
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const auto format = static_cast<AVSampleFormat>(frame->format);
            const int channels = FfmpegCompat::ChannelCount(*frame);
            const int planes = av_sample_fmt_is_planar(format) ? channels : 1;
            // Bytes in one plane: 1024 stereo samples take 4096 in each of two float planes, or
            // 4096 in the single plane of packed 16-bit audio.
            const int bytes = frame->nb_samples * av_get_bytes_per_sample(format) * (planes == 1 ? channels : 1);
            for (int p = 0; p < planes; ++p)
                sound.append(reinterpret_cast<const char*>(frame->extended_data[p]), static_cast<std::size_t>(bytes));
        }
    };
    // A packet the decoder refuses is left out: the comparison of two files' sound shows it.
    while (av_read_frame(file.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            drain();
        av_packet_unref(packet.get());
    }
    // The null packet makes the decoder release the frames it still holds, which the last drain
    // collects.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return sound;
}

// Copies the packets without recoding. `retime` receives the stream index, the packet's number
// within that stream from 0, and the packet itself, which it may change.
void WriteRetimed(const std::string& input, const std::string& output, const char* format,
                  const std::function<void(unsigned, std::size_t, AVPacket&)>& retime)
{
    const Ffmpeg::InputFormatPtr in = OpenWithStreamInfo(input);
    int made = 0;
    const Ffmpeg::OutputFormatPtr out = Ffmpeg::OpenOutput(format, output, made);
    CheckFfmpeg(made, "muxer");
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = CheckFound(avformat_new_stream(out.get(), nullptr), "new stream");
        CheckFfmpeg(avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar), "stream parameters");
        // A codec tag belongs to its container and may not suit the new one; zero lets the muxer
        // choose.
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[i]->time_base;
    }
    CheckFfmpeg(avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE), "create file");
    CheckFfmpeg(avformat_write_header(out.get(), nullptr), "header");
    std::vector<std::size_t> counts(in->nb_streams, 0);
    const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        // Runs before the rescaling, so `retime` sees and sets times in the input stream's time
        // base.
        retime(index, counts[index]++, *packet);
        av_packet_rescale_ts(packet.get(), in->streams[index]->time_base, out->streams[index]->time_base);
        // This call takes over the packet's data and leaves the packet blank, so the loop needs no
        // unref.
        CheckFfmpeg(av_interleaved_write_frame(out.get(), packet.get()), "write packet");
    }
    CheckFfmpeg(av_write_trailer(out.get()), "trailer");
}

// Writes `value` into `size` bytes in a row from `offset`. Mode "r+b" keeps the rest of the file,
// where "wb" would empty it.
void PatchFile(const std::string& path, long offset, unsigned char value, int size)
{
    std::FILE* file = CheckFound(std::fopen(path.c_str(), "r+b"), "open file to patch");
    std::fseek(file, offset, SEEK_SET);
    for (int i = 0; i < size; ++i)
        std::fputc(value, file);
    std::fclose(file);
}

// A length beyond the present size would extend the file instead, as resize_file works both ways.
void TruncateFile(const std::string& path, long length)
{
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(length), error);
    if (error)
        throw std::runtime_error("MediaFiles: cannot truncate " + path + ": " + error.message());
}

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The search starts after the 12-byte RIFF header, and 8 more bytes skip the chunk's name and
// size. With only a 16-byte format chunk before it, "data" is at 36 and the answer is 44.
long WavDataOffset(const std::string& path)
{
    const std::string bytes = ReadBytes(path);
    const std::size_t data = bytes.find("data", 12);
    if (data == std::string::npos)
        throw std::runtime_error("MediaFiles: no data chunk in " + path);
    return static_cast<long>(data + 8);
}

}  // namespace Ombrix::Testing
