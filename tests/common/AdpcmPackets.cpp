/*
 * Builds ADPCM test media from a per-channel sine tone and can carry it through a WAV file and
 * back. EncodeAdpcm picks one of two paths: libavcodec's encoder when it can make the wanted block
 * size, else the local block coder, which handles IMA WAV and MS only. Both paths compute the tone
 * from absolute sample positions, so it runs on unbroken from block to block. The resulting
 * EncodedAdpcm is then input for JoinBlocks, which makes payloads of several blocks, and for
 * WriteAndReadWav, which muxes the blocks and returns what the demuxer reports. Failed steps
 * surface as exceptions.
 */
#include "tests/common/AdpcmPackets.h"

#include <algorithm>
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
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FfmpegCompat.h"
#include "host/FormatOwners.h"
#include "tests/common/FfmpegCheck.h"

namespace Ombrix::Testing {
namespace {

namespace Ffmpeg = Proc::Ffmpeg;

// Turns the frequency in ToneSample from cycles per second into radians.
constexpr double kTwoPi = 6.283185307179586;

// A tone per channel, so that channels differ and the blocks are not trivially silent.
std::int16_t ToneSample(int channel, std::int64_t sample, int sampleRate)
{
    // Time comes from the absolute sample number, not from a running phase, so any block can be
    // computed alone and still joins its neighbours. Channel 0 gets 330 Hz and channel 1 gets 440
    // Hz, with a peak of 9000, well inside 16 bits.
    const double t = static_cast<double>(sample) / sampleRate;
    return static_cast<std::int16_t>(9000 * std::sin(kTwoPi * (330.0 + 110 * channel) * t));
}

// Writes 16-bit samples whatever the format says, so format must be S16 or S16P, and the frame's
// buffers must already be allocated for nb_samples.
void FillTone(AVFrame& frame, AVSampleFormat format, int channels, std::int64_t firstSample, int sampleRate)
{
    // Planar frames have one plane per channel; otherwise all channels share plane 0. In
    // interleaved stereo, sample 3 of channel 1 lands at index 3 * 2 + 1 = 7.
    const bool planar = av_sample_fmt_is_planar(format);
    for (int i = 0; i < frame.nb_samples; ++i) {
        for (int channel = 0; channel < channels; ++channel) {
            const std::int16_t value = ToneSample(channel, firstSample + i, sampleRate);
            if (planar)
                reinterpret_cast<std::int16_t*>(frame.extended_data[channel])[i] = value;
            else
                reinterpret_cast<std::int16_t*>(frame.data[0])[i * channels + channel] = value;
        }
    }
}

// Our own block coder, for block sizes libavcodec's encoder cannot make (FFmpeg 4 writes 1024-byte
// blocks only). It writes the block layouts libavcodec's decoders read: each nibble is the one of
// the 16 whose decoded sample comes closest to the tone, so the blocks decode to the tone.
constexpr int kImaSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the low three bits of a nibble: small differences move one step down the table, large
// ones up to eight steps up.
constexpr int kImaIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
// MS ADPCM: the seven standard predictor pairs (as WAV's extradata states them) and step scaling.
constexpr int kMsCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
// Factors in 256ths, indexed by the whole nibble: 230 shrinks the step to about 0.9 of its size,
// 768 triples it. Index 8 stands for -8, the largest negative value, hence the peak there.
constexpr int kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

// Keeps a reconstructed sample in the 16-bit range, as a decoder does, so that the coder's state
// cannot drift away from the decoder's.
int Clip16(int value)
{
    return value < -32768 ? -32768 : value > 32767 ? 32767 : value;
}

// Decoder state for one channel. The encoder advances it with decoded values, not with the tone
// itself, so rounding errors do not add up over the block.
struct ImaState {
    int predictor = 0;
    int index = 0;
    int Apply(int nibble) const
    {
        // The low three bits scale the step and bit 3 is the sign. With index 0 the step is 7, so
        // nibble 7 gives (15 * 7) >> 3 = 13 and nibble 15 gives -13.
        const int step = kImaSteps[index];
        const int difference = ((2 * (nibble & 7) + 1) * step) >> 3;
        return Clip16((nibble & 8) ? predictor - difference : predictor + difference);
    }
    int Encode(int sample)
    {
        // Tries all 16 nibbles; the strict comparison leaves a tie with the lower one.
        int best = 0;
        for (int nibble = 1; nibble < 16; ++nibble)
            if (std::abs(Apply(nibble) - sample) < std::abs(Apply(best) - sample))
                best = nibble;
        // The predictor must be updated before the index, because Apply still needs the step with
        // which the nibble was chosen. From predictor 0 and index 0, sample 13 picks nibble 7; the
        // predictor becomes 13 and the index 8, so the next step is 16.
        predictor = Apply(best);
        index = std::clamp(index + kImaIndexShift[best & 7], 0, 88);
        return best;
    }
};

// Decoder state for one channel, advanced with decoded samples just as ImaState is.
struct MsState {
    int sample1 = 0;  // the latest sample
    int sample2 = 0;  // the one before
    // The starting step, which MsBlock writes into the block header; Encode never lets it fall
    // below this value.
    int delta = 16;
    int Apply(int nibble) const
    {
        // Predictor set 0 (256, 0): the next sample is predicted as the last one.
        const int prediction = sample1 * kMsCoefficients[0][0] / 256 + sample2 * kMsCoefficients[0][1] / 256;
        // The nibble is a signed four-bit number, so 15 means -1: with delta 16 the sample falls
        // by 16.
        return Clip16(prediction + ((nibble & 8) ? nibble - 16 : nibble) * delta);
    }
    int Encode(int sample)
    {
        int best = 0;
        for (int nibble = 1; nibble < 16; ++nibble)
            if (std::abs(Apply(nibble) - sample) < std::abs(Apply(best) - sample))
                best = nibble;
        // Apply on the next line already sees the moved sample2. That changes nothing only because
        // predictor set 0 gives sample2 the factor 0; with another set, the new sample would have
        // to be computed before the shift.
        sample2 = sample1;
        sample1 = Apply(best);
        // Scaled by the chosen nibble, with a floor of 16. From sample1 0 and delta 16, a target
        // of 100 picks nibble 6 (96 is closer than 112), and delta becomes (512 * 16) >> 8 = 32.
        delta = std::max(16, (kMsAdaptation[best] * delta) >> 8);
        return best;
    }
};

// Appends the low byte first, as WAV data requires. Negative values come out in two's complement:
// -256 becomes 00 ff.
void Put16(Bytes& out, int value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

// IMA WAV block: per channel the first sample and the step index (4 bytes), then per channel
// groups of 4 bytes holding 8 samples, low nibble first.
Bytes ImaBlock(int channels, int blockAlign, int samplesPerBlock, std::int64_t first, int sampleRate)
{
    Bytes block;
    // State starts afresh in every block, so each block decodes without the ones before it.
    std::vector<ImaState> state(channels);
    for (int c = 0; c < channels; ++c) {
        // The header stores this sample exactly, so coding goes on from the true tone value, and
        // nibbles are needed only from the second sample on.
        state[c].predictor = ToneSample(c, first, sampleRate);
        Put16(block, state[c].predictor);
        block.push_back(static_cast<std::uint8_t>(state[c].index));
        block.push_back(0);
    }
    // Each group is 8 samples per channel. A 256-byte stereo block has 249 samples: one in the
    // header and 31 groups of 8, which fill 31 * 8 bytes after the 8 header bytes.
    for (int group = 0; group < (samplesPerBlock - 1) / 8; ++group) {
        for (int c = 0; c < channels; ++c) {
            for (int pair = 0; pair < 4; ++pair) {
                const std::int64_t at = first + 1 + group * 8 + pair * 2;
                const int low = state[c].Encode(ToneSample(c, at, sampleRate));
                const int high = state[c].Encode(ToneSample(c, at + 1, sampleRate));
                block.push_back(static_cast<std::uint8_t>(low | high << 4));
            }
        }
    }
    // Fills with zeros whatever the whole groups leave over, so the block has exactly blockAlign
    // bytes.
    block.resize(static_cast<std::size_t>(blockAlign), 0);
    return block;
}

// MS block: per channel the predictor set, then per channel the step, the second and the first
// sample; then one nibble per sample, high nibble first, channels alternating.
Bytes MsBlock(int channels, int blockAlign, int samplesPerBlock, std::int64_t first, int sampleRate)
{
    Bytes block;
    std::vector<MsState> state(channels);
    // Predictor set 0 for each channel, which must match the pair that MsState::Apply uses.
    for (int c = 0; c < channels; ++c)
        block.push_back(0);
    for (int c = 0; c < channels; ++c)
        Put16(block, state[c].delta);
    for (int c = 0; c < channels; ++c) {
        // The header holds the first two samples, the later one first. sample1 is therefore the
        // tone at first + 1 and sample2 the tone at first.
        state[c].sample1 = ToneSample(c, first + 1, sampleRate);
        Put16(block, state[c].sample1);
    }
    for (int c = 0; c < channels; ++c) {
        state[c].sample2 = ToneSample(c, first, sampleRate);
        Put16(block, state[c].sample2);
    }
    // Holds a nibble until its partner completes the byte; -1 means none is waiting. In stereo a
    // byte pairs the two channels of one sample, in mono two successive samples. Both cases give
    // an even number of nibbles, so none is left over.
    int pending = -1;
    for (int i = 2; i < samplesPerBlock; ++i) {
        for (int c = 0; c < channels; ++c) {
            const int nibble = state[c].Encode(ToneSample(c, first + i, sampleRate));
            if (pending < 0) {
                pending = nibble;
            } else {
                block.push_back(static_cast<std::uint8_t>(pending << 4 | nibble));
                pending = -1;
            }
        }
    }
    block.resize(static_cast<std::size_t>(blockAlign), 0);
    return block;
}

// Stands in for the encoder path of EncodeAdpcm and fills the same fields. blockAlign must be
// larger than the per-channel headers, or no samples fit.
EncodedAdpcm CodeBlocksOurselves(AVCodecID codecId, int channels, int blockAlign, int blockCount, int sampleRate)
{
    const bool ima = codecId == AV_CODEC_ID_ADPCM_IMA_WAV;
    if (!ima && codecId != AV_CODEC_ID_ADPCM_MS)
        throw std::runtime_error("no ADPCM block coder for this codec");
    EncodedAdpcm media;
    media.codecId = codecId;
    media.channels = channels;
    media.sampleRate = sampleRate;
    media.blockAlign = blockAlign;
    // Header bytes are taken off first, then the rest is counted in nibbles, and the samples held
    // by the header are added. For 256 bytes in stereo, IMA gives 248 * 8 / 8 + 1 = 249 and MS
    // gives 242 * 2 / 2 + 2 = 244.
    media.samplesPerBlock =
        ima ? (blockAlign - 4 * channels) * 8 / (4 * channels) + 1 : (blockAlign - 7 * channels) * 2 / channels + 2;
    media.parameters = Ffmpeg::AllocCodecParameters();
    AVCodecParameters& p = *media.parameters;
    p.codec_type = AVMEDIA_TYPE_AUDIO;
    p.codec_id = codecId;
    p.format = ima ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    p.sample_rate = sampleRate;
    FfmpegCompat::SetDefaultChannelLayout(p, channels);
    p.block_align = blockAlign;
    p.bits_per_coded_sample = 4;
    // Widened before multiplying, since large blocks at high rates would overflow an int.
    p.bit_rate = static_cast<std::int64_t>(blockAlign) * 8 * sampleRate / media.samplesPerBlock;
    // An MS decoder's container data lists the samples per block, the number of pairs and the
    // pairs: 2 + 2 + 7 * 4 = 32 bytes. IMA gets none here.
    if (!ima) {
        Bytes extradata;
        Put16(extradata, media.samplesPerBlock);
        Put16(extradata, 7);
        for (const auto& pair : kMsCoefficients) {
            Put16(extradata, pair[0]);
            Put16(extradata, pair[1]);
        }
        // Has to come from libavutil's allocator, because freeing the codec parameters frees the
        // extradata with it. The zeroed padding is for FFmpeg's readers, which may read past the
        // end, and is not counted in extradata_size.
        p.extradata = static_cast<std::uint8_t*>(
            CheckFound(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE), "allocating extradata"));
        std::memcpy(p.extradata, extradata.data(), extradata.size());
        p.extradata_size = static_cast<int>(extradata.size());
    }
    for (int block = 0; block < blockCount; ++block) {
        const std::int64_t first = static_cast<std::int64_t>(block) * media.samplesPerBlock;
        media.blocks.push_back(ima ? ImaBlock(channels, blockAlign, media.samplesPerBlock, first, sampleRate)
                                   : MsBlock(channels, blockAlign, media.samplesPerBlock, first, sampleRate));
    }
    return media;
}

}  // namespace

bool LibavcodecMakesAdpcmBlocksOf(AVCodecID codecId, int blockAlign)
{
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec)
        return false;
    // FFmpeg 4's ADPCM encoders know no block_size option and write 1024-byte blocks.
    const AVClass* options = codec->priv_class;
    // AV_OPT_SEARCH_FAKE_OBJ lets the option be looked up on the class alone, without allocating a
    // codec context.
    return blockAlign == 1024 ||
           (options && av_opt_find(&options, "block_size", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr);
}

EncodedAdpcm EncodeAdpcm(AVCodecID codecId, int channels, int blockAlign, int blockCount, int sampleRate)
{
    if (!LibavcodecMakesAdpcmBlocksOf(codecId, blockAlign))
        return CodeBlocksOurselves(codecId, channels, blockAlign, blockCount, sampleRate);
    const AVCodec* codec = avcodec_find_encoder(codecId);
    const Ffmpeg::CodecContextPtr context = Ffmpeg::AllocCodecContext(codec);
    context->sample_rate = sampleRate;
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    FfmpegCompat::SetDefaultChannelLayout(*context, channels);
    // Must be set before avcodec_open2, which derives block_align and frame_size from it. Without
    // the option only 1024 gets this far.
    if (av_opt_find(context->priv_data, "block_size", nullptr, 0, 0) != nullptr)
        CheckFfmpeg(av_opt_set_int(context->priv_data, "block_size", blockAlign, 0), "setting the ADPCM block size");
    CheckFfmpeg(avcodec_open2(context.get(), codec, nullptr), "opening the ADPCM encoder");

    EncodedAdpcm media;
    media.codecId = codecId;
    media.channels = channels;
    media.sampleRate = sampleRate;
    // Taken from the opened encoder rather than from the argument, so the media describes what the
    // encoder really does.
    media.blockAlign = context->block_align;
    media.samplesPerBlock = context->frame_size;
    media.parameters = Ffmpeg::AllocCodecParameters();
    CheckFfmpeg(avcodec_parameters_from_context(media.parameters.get(), context.get()), "describing the ADPCM stream");
    media.parameters->frame_size = 0;

    const Ffmpeg::FramePtr frame = Ffmpeg::AllocFrame();
    const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
    for (int block = 0; block < blockCount; ++block) {
        // Drops the previous buffer, which the encoder may still reference, and resets the fields;
        // format, sample count and layout must be set again before av_frame_get_buffer can size a
        // new one.
        av_frame_unref(frame.get());
        frame->nb_samples = context->frame_size;
        frame->format = context->sample_fmt;
        frame->sample_rate = sampleRate;
        CheckFfmpeg(FfmpegCompat::CopyChannelLayout(*frame, *context), "frame channel layout");
        CheckFfmpeg(av_frame_get_buffer(frame.get(), 0), "frame buffer");
        FillTone(*frame, context->sample_fmt, channels, static_cast<std::int64_t>(block) * frame->nb_samples,
                 sampleRate);
        frame->pts = static_cast<std::int64_t>(block) * frame->nb_samples;
        CheckFfmpeg(avcodec_send_frame(context.get(), frame.get()), "encoding a block");
        // One full frame is expected to give one packet at once; a request for more input would
        // count as an error and throw.
        CheckFfmpeg(avcodec_receive_packet(context.get(), packet.get()), "receiving a block");
        if (packet->size != media.blockAlign)
            throw std::runtime_error("the ADPCM encoder made a block of unexpected size");
        media.blocks.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    return media;
}

Bytes JoinBlocks(const EncodedAdpcm& media, std::size_t first, std::size_t count)
{
    // An empty range passes, even at the very end, and gives an empty result.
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
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!payload.empty())
        std::memcpy(packet->GetMutableAVPacket()->data, payload.data(), payload.size());
    return packet;
}

SharedCodecParameters CopyParameters(const AVCodecParameters& parameters)
{
    SharedCodecParameters copy = Ffmpeg::AllocCodecParameters();
    // A deep copy, so the result stays valid after its source is freed; WriteAndReadWav needs
    // that, as the demuxer's parameters go with the input context.
    CheckFfmpeg(avcodec_parameters_copy(copy.get(), &parameters), "copying codec parameters");
    return copy;
}

WavReadBack WriteAndReadWav(const EncodedAdpcm& media)
{
    char path[] = "/tmp/ombrix-adpcm-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0)
        throw std::runtime_error("cannot create a temporary WAV file");
    // Only the unique name is needed, since the muxer opens the file by path itself.
    close(descriptor);
    // Removes the file on every way out, thrown exceptions included. Being declared before the
    // input context, it is destroyed after it.
    struct RemoveFile {
        const char* path;
        ~RemoveFile() { std::remove(path); }
    } removeFile{path};

    {
        // The inner scope destroys the output context before the file is opened for reading.
        int made = 0;
        const Ffmpeg::OutputFormatPtr output = Ffmpeg::OpenOutput("wav", path, made);
        CheckFfmpeg(made, "making the WAV muxer");
        AVStream* stream = CheckFound(avformat_new_stream(output.get(), nullptr), "adding the WAV stream");
        CheckFfmpeg(avcodec_parameters_copy(stream->codecpar, media.parameters.get()), "WAV stream parameters");
        // A zero tag lets the WAV muxer choose its own tag for the codec.
        stream->codecpar->codec_tag = 0;
        stream->time_base = AVRational{1, media.sampleRate};
        CheckFfmpeg(avio_open(&output->pb, path, AVIO_FLAG_WRITE), "opening the WAV file");
        CheckFfmpeg(avformat_write_header(output.get(), nullptr), "writing the WAV header");
        const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
        std::int64_t pts = 0;
        for (const Bytes& block : media.blocks) {
            CheckFfmpeg(av_new_packet(packet.get(), static_cast<int>(block.size())), "WAV packet");
            std::memcpy(packet->data, block.data(), block.size());
            // Writing the header may change the stream's time base, so the position counted in
            // samples is rescaled to whatever it is now.
            packet->pts = packet->dts = av_rescale_q(pts, AVRational{1, media.sampleRate}, stream->time_base);
            packet->duration = media.samplesPerBlock;
            packet->stream_index = stream->index;
            CheckFfmpeg(av_write_frame(output.get(), packet.get()), "writing a WAV packet");
            // av_write_frame does not take the packet over, so its buffer has to be released here
            // before the next block.
            av_packet_unref(packet.get());
            pts += media.samplesPerBlock;
        }
        // Completes the file, including the sizes in the header that were unknown when it was
        // written.
        CheckFfmpeg(av_write_trailer(output.get()), "writing the WAV trailer");
    }

    int opened = 0;
    const Ffmpeg::InputFormatPtr input = Ffmpeg::OpenInput(path, opened);
    CheckFfmpeg(opened, "opening the WAV file for reading");
    if (input->nb_streams != 1)
        throw std::runtime_error("the WAV file does not hold one stream");
    WavReadBack readBack;
    readBack.parameters = CopyParameters(*input->streams[0]->codecpar);
    const Ffmpeg::PacketPtr packet = Ffmpeg::AllocPacket();
    for (;;) {
        // Only the end of the file stops the loop normally; other errors throw, so a partial read
        // is not returned as a result.
        const int result = av_read_frame(input.get(), packet.get());
        if (result == AVERROR_EOF)
            break;
        CheckFfmpeg(result, "reading a WAV packet");
        // The same AVPacket is read into again without an unref here, so the loop relies on Adopt
        // to take its data over.
        readBack.packets.push_back(Proc::DataPacket::Adopt(packet.get()));
    }
    return readBack;
}

}  // namespace Ombrix::Testing
