#pragma once
// Real ADPCM IMA WAV and ADPCM MS media for tests, made with libavcodec's own encoders (or, for a
// block size the linked libavcodec cannot make, by a block coder of ours writing the same layout),
// and the same media carried through libavformat's WAV muxer and demuxer.
//
// Oracles: EncodedAdpcm::samplesPerBlock is the number of samples per channel the encoder was fed
// for every block, so a packet of n blocks decodes to n * samplesPerBlock samples per channel; the
// WAV demuxer's packet durations are libavformat's own count for the packets it cuts.
//
// Every function throws std::runtime_error when FFmpeg refuses a step (a broken test setup).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/codec_par.h>
}

#include "host/DataPacket.h"

namespace Ombrix::Testing {

using Bytes = std::vector<std::uint8_t>;
// Shared, because the media structs are copied freely; made from an owner of FfmpegOwners.h, whose
// deleter it keeps.
using SharedCodecParameters = std::shared_ptr<AVCodecParameters>;

struct EncodedAdpcm {
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int channels = 0;
    int sampleRate = 0;
    int blockAlign = 0;       // bytes of one encoded block
    int samplesPerBlock = 0;  // samples per channel in one block
    // What a container states for the stream: the encoder's own description (block align, bits
    // per coded sample, ADPCM MS coefficients as extradata) with frame_size left 0, as a WAV
    // demuxer leaves it.
    SharedCodecParameters parameters;
    std::vector<Bytes> blocks;  // one encoded block each, in order
};

// Whether libavcodec's own encoder for codecId makes blocks of blockAlign bytes.
bool LibavcodecMakesAdpcmBlocksOf(AVCodecID codecId, int blockAlign);

// Encodes blockCount blocks of a tone (a different one per channel) with libavcodec's encoder for
// codecId (AV_CODEC_ID_ADPCM_IMA_WAV or AV_CODEC_ID_ADPCM_MS), blockAlign bytes per block (a power
// of two the encoder accepts, e.g. 256 to 4096).
EncodedAdpcm EncodeAdpcm(AVCodecID codecId, int channels, int blockAlign, int blockCount, int sampleRate = 22050);

// The blocks [first, first + count) of media, concatenated: one packet holding several blocks.
Bytes JoinBlocks(const EncodedAdpcm& media, std::size_t first, std::size_t count);

// A host packet owning a copy of payload (with FFmpeg's input padding), stamped pts and duration.
boost::intrusive_ptr<Proc::DataPacket> MakePacket(const Bytes& payload, std::int64_t pts, std::int64_t duration);

// media written as a WAV file by libavformat (to a temporary file, removed again) and read back by
// its WAV demuxer: the demuxer's codec parameters and its packets, as host packets.
struct WavReadBack {
    SharedCodecParameters parameters;
    std::vector<boost::intrusive_ptr<Proc::DataPacket>> packets;
};
WavReadBack WriteAndReadWav(const EncodedAdpcm& media);

// A fresh copy of parameters (extradata included), owned by the result.
SharedCodecParameters CopyParameters(const AVCodecParameters& parameters);

}  // namespace Ombrix::Testing
