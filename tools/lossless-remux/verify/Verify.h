#pragma once
// The finished output, read back once with libavformat: what its container did not keep (tags,
// chapters) and, with --verify, proof that every packet arrived as it was read from the input.
//
// PacketLog keeps, per stream and in order, a digest of each packet handed to the muxer (payload
// hash, size, key flag, time). ReadBack then compares the output's packets with it: stream i of
// the output is stream i of the input; streams a muxer adds of its own (a chapter track) are not
// compared. Times compare in seconds, to the coarser of the two time bases, once a constant offset
// per stream is taken out (muxers may shift a whole file so that no time stamp is negative).
//
// PCM has no packets of its own: a container's reader cuts it as it likes (WAV reads blocks of up
// to 4096 bytes whatever was written). A PCM stream is compared as one sequence of bytes: its
// length and its hash, and the number of the packet at which that sequence was found to differ.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/lossless-remux/report/Mismatch.h"
#include "tools/lossless-remux/writing/ContainerMetadata.h"

// The state's layout, so that a hasher lives inside its stream's entry.
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY
#endif
#include <xxhash.h>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace Ombrix::Tools {

// The payload hash of --verify: XXH3's 64 bits (libxxhash), the same whatever pieces the bytes
// come in. The same hash in every build, so that a figure or a log line means the same everywhere;
// on x86-64 the library picks the widest vector unit the processor has.
class PayloadHasher {
public:
    PayloadHasher();
    void Update(const std::uint8_t* data, std::size_t size);
    std::uint64_t Digest() const;

private:
    XXH3_state_t state;
};

// One packet's payload hash.
std::uint64_t PayloadHash(const std::uint8_t* data, std::size_t size);

struct LoggedStream {
    AVRational timeBase;  // of the packets as read
    int codecId;          // AVCodecID
    // Compared as one sequence of bytes, as PCM is: a join into WAV, whose reader cuts the data
    // chunk on its own grid where a piece ended on a short packet.
    bool asBytes = false;
};

class PacketLog {
public:
    explicit PacketLog(const std::vector<LoggedStream>& streams);

    // Notes packet, written to output stream index as it was read (its time in that input stream's
    // time base); timeRepaired: the muxer got it with other times, which are then not compared.
    void Record(unsigned index, const AVPacket& packet, bool timeRepaired = false);

    struct Entry {
        std::uint64_t hash;
        std::int64_t time;  // pts, else dts; INT64_MIN when the packet has neither or it was repaired
        int size;
        bool key;
    };
    struct Stream {
        AVRational timeBase;
        bool asBytes = false;  // PCM: no entries, the bytes' hash and count instead
        std::vector<Entry> entries;
        PayloadHasher bytesHash;  // over every byte, packet after packet
        std::uint64_t bytes = 0;
    };
    const Stream& At(unsigned index) const { return streams[index]; }
    unsigned StreamCount() const { return static_cast<unsigned>(streams.size()); }

private:
    std::vector<Stream> streams;
};

struct ReadBackResult {
    bool opened = false;
    std::vector<std::string> dropped;
    std::optional<Mismatch> mismatch;  // set only when a log was given
};

// Reads the finished file through io (its own descriptor; null: opens path by name), compares its
// tags and chapters with what its muxer was given (FindDropped), and with log, reads every packet
// and compares it. Without log, a file that cannot be opened answers opened = false (nothing
// known, no failure); with log that is a mismatch. cancel is polled between packets; once it is set,
// Interrupted is thrown.
// formatName is the muxer's: its demuxer of the same name reads the file (raw formats probe badly),
// else probing finds one. A WAV's stated sizes (RIFF or RF64) are checked against what it holds too.
ReadBackResult ReadBack(const std::string& path, AVIOContext* io, const char* formatName, const GivenMetadata& given,
                        const PacketLog* log, const std::atomic<bool>& cancel);

struct SyncShift;  // StreamSpan.h
struct StreamSpan;

// --verify's check of sync, beside the packets': what (a piece, a part, OUTPUT) failed when one of
// its audio and video streams moved against another between input and output by more than one
// audio frame (differs "sync"); none otherwise, or when it has no audio to measure by.
std::optional<Mismatch> SyncMismatch(const std::string& what, const SyncShift& shift);

// --verify's check of the chapters: one that the muxer of output was given and that lies outside
// what its streams span, beginning at or after endSeconds (the latest end of the packets written)
// or ending before 0 (differs "span"); none otherwise.
std::optional<Mismatch> ChapterMismatch(const AVFormatContext& output, double endSeconds);
// The latest end of spans, in seconds (0: none).
double LatestEnd(const std::vector<StreamSpan>& spans);

}  // namespace Ombrix::Tools
