#pragma once
// The layout of one probe fuzz input: an 8-byte format header, then the first packet's payload.
// Shared by the probe fuzzer (which reads it) and the seed corpus maker (which writes it).
//
//   byte 0      bit 0: 0 ADPCM IMA WAV, 1 ADPCM MS; bit 1: extradata follows; other bits unused
//   byte 1      channels - 1, taken modulo 8 (so 1 to 8 channels)
//   bytes 2-4   sample rate, little endian, 24 bits
//   bytes 5-6   block align, little endian
//   byte 7      bits per coded sample
//   with bit 1: byte 8 holds the extradata size n, bytes 9 to 8 + n the extradata (cut short by the
//               end of the input)
//   the rest    the packet

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace Ombrix::Fuzz {

struct ProbeInput {
    AVCodecID codecId = AV_CODEC_ID_ADPCM_IMA_WAV;
    int channels = 1;
    int sampleRate = 0;
    int blockAlign = 0;
    int bitsPerCodedSample = 0;
    const std::uint8_t* extradata = nullptr;  // null: none
    std::size_t extradataSize = 0;
    const std::uint8_t* packet = nullptr;
    std::size_t packetSize = 0;
};

constexpr std::size_t PROBE_HEADER_SIZE = 8;

// False when data is too short to hold the header.
inline bool ParseProbeInput(const std::uint8_t* data, std::size_t size, ProbeInput& input)
{
    if (size < PROBE_HEADER_SIZE)
        return false;
    input.codecId = (data[0] & 1) ? AV_CODEC_ID_ADPCM_MS : AV_CODEC_ID_ADPCM_IMA_WAV;
    input.channels = data[1] % 8 + 1;
    input.sampleRate = data[2] | data[3] << 8 | data[4] << 16;
    input.blockAlign = data[5] | data[6] << 8;
    input.bitsPerCodedSample = data[7];
    std::size_t offset = PROBE_HEADER_SIZE;
    input.extradata = nullptr;
    input.extradataSize = 0;
    if ((data[0] & 2) && offset < size) {
        const std::size_t wanted = data[offset++];
        input.extradata = data + offset;
        input.extradataSize = wanted < size - offset ? wanted : size - offset;
        offset += input.extradataSize;
    }
    input.packet = data + offset;
    input.packetSize = size - offset;
    return true;
}

// The input that ParseProbeInput reads back as these values; extradata longer than 255 bytes is
// cut to 255.
inline std::vector<std::uint8_t> MakeProbeInput(AVCodecID codecId, int channels, int sampleRate, int blockAlign,
                                                int bitsPerCodedSample, const std::uint8_t* extradata,
                                                std::size_t extradataSize, const std::uint8_t* packet,
                                                std::size_t packetSize)
{
    const bool withExtradata = extradata != nullptr;
    std::vector<std::uint8_t> bytes{
        static_cast<std::uint8_t>((codecId == AV_CODEC_ID_ADPCM_MS ? 1 : 0) | (withExtradata ? 2 : 0)),
        static_cast<std::uint8_t>((channels - 1) % 8),
        static_cast<std::uint8_t>(sampleRate & 0xff),
        static_cast<std::uint8_t>(sampleRate >> 8 & 0xff),
        static_cast<std::uint8_t>(sampleRate >> 16 & 0xff),
        static_cast<std::uint8_t>(blockAlign & 0xff),
        static_cast<std::uint8_t>(blockAlign >> 8 & 0xff),
        static_cast<std::uint8_t>(bitsPerCodedSample),
    };
    if (withExtradata) {
        const std::size_t kept = extradataSize < 255 ? extradataSize : 255;
        bytes.push_back(static_cast<std::uint8_t>(kept));
        bytes.insert(bytes.end(), extradata, extradata + kept);
    }
    bytes.insert(bytes.end(), packet, packet + packetSize);
    return bytes;
}

}  // namespace Ombrix::Fuzz
