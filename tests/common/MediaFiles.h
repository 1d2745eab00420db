#pragma once
// Small media files for end-to-end tests, made with libavcodec's encoders and libavformat's muxers,
// and their packets read back with libavformat (payload hash, size, key flag and time, per stream,
// in order); a file's decoded sound; small file edits that damage a file on purpose.
//
// Every function throws std::runtime_error when FFmpeg refuses a step (a broken test setup).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

struct AVPacket;

namespace Ombrix::Testing {

struct AudioTrack {
    AVCodecID codec = AV_CODEC_ID_ADPCM_IMA_WAV;
    int channels = 2;
    int sampleRate = 22050;
    int blockSize = 0;  // the ADPCM encoders' block_size option; 0 leaves their default (1024)
};

struct VideoTrack {
    AVCodecID codec = AV_CODEC_ID_MPEG4;
    int width = 64;
    int height = 48;
    AVRational frameRate{25, 1};
    // Interlaced coding (+ildct+ilme, top field first); the container records field order TT.
    bool interlaced = false;
    int maxBFrames = 0;
};

struct MediaRecipe {
    std::string format;  // muxer name: "wav", "matroska", "nut", "mp4", ...
    double seconds = 1.0;
    std::optional<VideoTrack> video;  // written as stream 0 when present
    std::optional<AudioTrack> audio;
    // false: each stream is written whole, one after the other (av_write_frame), as a badly
    // interleaved file has them.
    bool interleaved = true;
};

// Encodes a tone (and a moving picture) for recipe.seconds and writes them to path.
void WriteMedia(const std::string& path, const MediaRecipe& recipe);

struct PacketDigest {
    int size = 0;
    std::uint64_t hash = 0;  // FNV-1a of the payload
    bool key = false;
    bool operator==(const PacketDigest& other) const
    {
        return size == other.size && hash == other.hash && key == other.key;
    }
};

inline void PrintTo(const PacketDigest& packet, std::ostream* out)
{
    *out << "{size " << packet.size << ", hash " << std::hex << packet.hash << std::dec
         << (packet.key ? ", key}" : "}");
}

// The digest ReadMedia makes, of a packet in hand (a source stream's, a muxer's input).
PacketDigest DigestOf(const AVPacket& packet);

// A packet's time in seconds, as read back.
struct PacketTime {
    double pts = 0;  // NAN when the packet has none
    double end = 0;  // pts + duration (pts when no duration is known)
};

struct StreamFacts {
    std::string media;  // "audio", "video"
    std::string codec;  // FFmpeg's codec name
    AVRational timeBase{0, 1};
    AVRational avgFrameRate{0, 1};
    AVRational rFrameRate{0, 1};
    int fieldOrder = 0;  // AVFieldOrder
    int frameSize = 0;   // as the demuxer states it
    std::int64_t firstPacketDuration = 0;
    std::vector<PacketDigest> packets;
    std::vector<PacketTime> times;  // one per packet
};

// Opens path with libavformat (avformat_find_stream_info) and reads every packet.
std::vector<StreamFacts> ReadMedia(const std::string& path);

// The decoded sound of the first audio stream of path: every plane's bytes, frame by frame.
std::string DecodedAudio(const std::string& path);

// Copies input to output (muxer name format) with each packet's time stamps changed by retime
// (stream index, the packet's number in its stream, the packet in the input's time base): a file
// whose time stamps are damaged in a chosen way, its payloads unchanged.
void WriteRetimed(const std::string& input, const std::string& output, const char* format,
                  const std::function<void(unsigned, std::size_t, AVPacket&)>& retime);

// The whole file at path ("" when it cannot be read).
std::string ReadBytes(const std::string& path);

// Overwrites size bytes at offset of the file at path with value.
void PatchFile(const std::string& path, long offset, unsigned char value, int size = 1);
// Cuts the file at path to length bytes.
void TruncateFile(const std::string& path, long length);
// Offset of the first payload byte of the "data" chunk of a WAV file.
long WavDataOffset(const std::string& path);

}  // namespace Ombrix::Testing
