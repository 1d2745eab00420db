// Block arithmetic of ADPCM in WAV.

#include "tools/lossless-remux/reading/AdpcmBlocks.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "host/FfmpegCompat.h"

namespace Ombrix::Tools {

bool IsBlockAdpcm(const AVCodecParameters& parameters)
{
    return (parameters.codec_id == AV_CODEC_ID_ADPCM_IMA_WAV || parameters.codec_id == AV_CODEC_ID_ADPCM_MS) &&
           parameters.block_align > 0;
}

int SamplesPerBlockOf(const AVCodecParameters& parameters)
{
    if (!IsBlockAdpcm(parameters))
        return 0;
    // libavcodec's own duration of one block; the function takes a mutable pointer but only reads.
    const int samples =
        av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(&parameters), parameters.block_align);
    return samples > 0 ? samples : 0;
}

int SamplesOfBytes(const AVCodecParameters& parameters, int bytes)
{
    const int perBlock = SamplesPerBlockOf(parameters);
    const int channels = FfmpegCompat::ChannelCount(parameters);
    if (perBlock <= 0 || bytes <= 0 || channels <= 0)
        return 0;
    const int rest = bytes % parameters.block_align;
    int partial = 0;
    // A block's header (per channel) holds its first samples; the rest of its bytes the others.
    if (parameters.codec_id == AV_CODEC_ID_ADPCM_IMA_WAV && rest > 4 * channels) {
        const int bits = parameters.bits_per_coded_sample > 0 ? parameters.bits_per_coded_sample : 4;
        partial = 1 + (rest - 4 * channels) * 8 / (bits * channels);
    } else if (parameters.codec_id == AV_CODEC_ID_ADPCM_MS && rest > 7 * channels) {
        partial = 2 + (rest - 7 * channels) * 2 / channels;
    }
    return bytes / parameters.block_align * perBlock + partial;
}

int SamplesPerBlock(const AVCodecParameters& parameters, int frameSize, int firstPacketBytes)
{
    if (!IsBlockAdpcm(parameters))
        return 0;
    const int blocks = firstPacketBytes / parameters.block_align;
    if (frameSize > 0 && blocks > 0 && firstPacketBytes % parameters.block_align == 0 && frameSize % blocks == 0)
        return frameSize / blocks;
    return SamplesPerBlockOf(parameters);
}

}  // namespace Ombrix::Tools
