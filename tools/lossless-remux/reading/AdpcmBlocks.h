#pragma once
// ADPCM IMA WAV and ADPCM MS come in blocks of block_align bytes that each decode to a fixed
// number of samples; a WAV packet holds several. Muxers take a frame size as the samples of one
// block, seeks must land on a block's start.

struct AVCodecParameters;

namespace Ombrix::Tools {

// True for the codecs above with a usable block_align.
bool IsBlockAdpcm(const AVCodecParameters& parameters);

// The samples of one block as the codec defines them (from block_align and the channel count);
// 0 unless IsBlockAdpcm.
int SamplesPerBlockOf(const AVCodecParameters& parameters);

// The samples a decoder reads from bytes of whole blocks and a last partial one (a file that ends
// inside a block); 0 unless IsBlockAdpcm.
int SamplesOfBytes(const AVCodecParameters& parameters, int bytes);

// The samples per block from a published frame size (the samples of the first packet) and that
// packet's size in bytes; the codec's own figure where the two do not divide evenly (a packet
// holding a partial block). 0 unless IsBlockAdpcm.
int SamplesPerBlock(const AVCodecParameters& parameters, int frameSize, int firstPacketBytes);

}  // namespace Ombrix::Tools
