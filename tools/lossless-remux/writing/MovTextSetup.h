#pragma once
// A mov_text (3GPP timed text) stream's setup as its decoder reads it.
//
// The MP4 demuxer hands on the whole rest of the sample entry as extradata, boxes that describe the
// track (a 'btrt' bit rate box) included, and the MP4 muxer writes the extradata and then a 'btrt'
// of its own: each pass through MP4 grew the setup by 20 bytes (68, 88, 108), so that clips of one
// file would no longer join. What a decoder reads is the text sample entry before those boxes.

#include <cstddef>

struct AVCodecParameters;

namespace Ombrix::Tools {

// The extradata's size without the trailing 'btrt' boxes (its whole size for any other codec).
std::size_t MovTextSetupSize(const AVCodecParameters& parameters);
// Leaves those boxes out of parameters' extradata (zeroing what follows, the padding readers expect).
void TrimMovTextSetup(AVCodecParameters& parameters);

}  // namespace Ombrix::Tools
