#pragma once
// The time tests' media, made with libavcodec's encoders: MPEG-4 video (64x48, 25 fps) with MP2
// audio (stereo, 44.1 kHz), and IMA ADPCM.

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {

// IMA ADPCM in blocks of 1024 bytes, as WAV files carry it.
inline const AudioTrack IMA_1024{AV_CODEC_ID_ADPCM_IMA_WAV, 2, 44100, 1024};

// Video and audio of seconds in format (a libavformat muxer's name).
inline MediaRecipe VideoAndAudio(const char* format, double seconds)
{
    MediaRecipe recipe;
    recipe.format = format;
    recipe.seconds = seconds;
    recipe.video = VideoTrack{AV_CODEC_ID_MPEG4, 64, 48, {25, 1}, false, 0};
    recipe.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
    return recipe;
}

}  // namespace Ombrix::Testing
