// Block arithmetic of ADPCM in WAV.

#include "tools/lossless-remux/reading/AdpcmBlocks.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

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
