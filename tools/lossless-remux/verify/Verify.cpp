// Reading the output back.

#include "tools/lossless-remux/verify/Verify.h"
#include "tools/lossless-remux/writing/ContainerRules.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

// The library's entry points that choose the vector unit at run time, under XXH3's own names.
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "tools/lossless-remux/reading/FileReader.h"
#include "tools/lossless-remux/writing/ContainerMetadata.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/report/PlainText.h"
#include "tools/lossless-remux/writing/StreamSpan.h"

namespace Ombrix::Tools {

namespace {

// One check in 64 packets: often enough to stop soon, seldom enough to cost nothing next to the
// reading.
constexpr std::uint64_t CANCEL_CHECK_INTERVAL = 64;

// The one time a packet is compared by: pts, else dts, else INT64_MIN for none. PacketLog::Record
// and Comparison both use it, so the two sides choose alike; a change on one side alone would
// compare pts with dts.
std::int64_t PacketTime(const AVPacket& packet)
{
    if (packet.pts != AV_NOPTS_VALUE)
        return packet.pts;
    return packet.dts != AV_NOPTS_VALUE ? packet.dts : INT64_MIN;
}

// Checks the output against the log one packet at a time. Packets are matched by their place
// within their own stream, so how streams are interleaved in the file does not matter. Feed it
// every packet in reading order through Packet, then call End, which alone can notice packets that
// never came. The log is borrowed and has to outlive the comparison.
class Comparison {
public:
    explicit Comparison(const PacketLog& log)
        : log(log),
          next(log.StreamCount(), 0),
          offsets(log.StreamCount()),
          bytesHash(log.StreamCount()),
          bytes(log.StreamCount(), 0)
    {
    }

    // Compares packet (of the written file, stream time base timeBase) with the log; answers the
    // first difference.
    std::optional<Mismatch> Packet(const AVPacket& packet, AVRational timeBase)
    {
        const auto index = static_cast<unsigned>(packet.stream_index);
        // The counters and hashers below have one element for each logged stream, so an index past
        // them has to stop here.
        if (index >= log.StreamCount())
            return std::nullopt;
        const PacketLog::Stream& stream = log.At(index);
        // Counted before any check, so number is the packet's zero-based place and next ends up as
        // the count seen, which End relies on.
        const std::uint64_t number = next[index]++;
        if (stream.asBytes)
            return Bytes(index, number, packet);
        const std::vector<PacketLog::Entry>& expected = stream.entries;
        if (number >= expected.size())
            return Mismatch{index, number, "extra packet", "the output has more packets than were written"};
        const PacketLog::Entry& entry = expected[number];
        // The cheap test comes first and gives the clearer message; the payload is hashed only
        // when the sizes agree.
        if (packet.size != entry.size)
            return Mismatch{index, number, "size",
                            Counted(static_cast<unsigned>(packet.size), "byte") + " instead of " +
                                std::to_string(entry.size)};
        if (PayloadHash(packet.data, static_cast<std::size_t>(packet.size)) != entry.hash)
            return Mismatch{index, number, "hash", "its payload differs"};
        if (((packet.flags & AV_PKT_FLAG_KEY) != 0) != entry.key)
            return Mismatch{index, number, "key flag", entry.key ? "lost its key flag" : "gained a key flag"};
        return CompareTime(index, number, PacketTime(packet), timeBase, entry.time);
    }

    // After the last packet: a stream that ended early.
    std::optional<Mismatch> End() const
    {
        // Packet can only judge what arrived. Here a byte stream must match in total and hash, and
        // a packet stream must have reached the end of its entries: 98 packets read against 100
        // logged is a missing packet with number 98.
        for (unsigned i = 0; i < log.StreamCount(); ++i) {
            const PacketLog::Stream& stream = log.At(i);
            if (stream.asBytes && (bytes[i] != stream.bytes || bytesHash[i].Digest() != stream.bytesHash.Digest()))
                return Mismatch{i, next[i], "bytes",
                                "the output's " + Counted(bytes[i], "byte") + " differ from the " +
                                    Counted(stream.bytes, "byte") + " read"};
            if (!stream.asBytes && next[i] < stream.entries.size())
                return Mismatch{i, next[i], "missing packet",
                                "the output holds " + std::to_string(next[i]) + " of " +
                                    Counted(stream.entries.size(), "packet")};
        }
        return std::nullopt;
    }

private:
    // Compares a stream as one run of bytes, since the container may cut it into other packets
    // than those written: two packets of 1000 bytes may come back as one of 2000. Sizes, key flags
    // and times of single packets are therefore not looked at.
    std::optional<Mismatch> Bytes(unsigned index, std::uint64_t number, const AVPacket& packet)
    {
        const PacketLog::Stream& stream = log.At(index);
        bytes[index] += static_cast<std::uint64_t>(packet.size);
        bytesHash[index].Update(packet.data, static_cast<std::size_t>(packet.size));
        if (bytes[index] > stream.bytes)
            return Mismatch{index, number, "bytes",
                            "the output holds more than the " + Counted(stream.bytes, "byte") + " read"};
        // The hash can be judged only when both sides cover the same bytes, so until the count is
        // reached nothing is said. A stream that stays short is left to End.
        if (bytes[index] == stream.bytes && bytesHash[index].Digest() != stream.bytesHash.Digest())
            return Mismatch{index, number, "bytes", "its bytes differ from those read"};
        return std::nullopt;
    }

    // Compares times relative to the stream's first comparable packet, so a constant shift of the
    // whole stream passes and only a change of spacing is reported. A time missing on either side,
    // or one Record marked as repaired, is not compared.
    std::optional<Mismatch> CompareTime(unsigned index, std::uint64_t number, std::int64_t found, AVRational foundBase,
                                        std::int64_t expected)
    {
        if (found == INT64_MIN || expected == INT64_MIN)
            return std::nullopt;
        // In the finer of the two time bases, so that nothing is rounded away.
        const AVRational expectedBase = log.At(index).timeBase;
        const bool foundFiner = av_cmp_q(foundBase, expectedBase) < 0;
        const AVRational fine = foundFiner ? foundBase : expectedBase;
        const std::int64_t a = av_rescale_q(found, foundBase, fine);
        const std::int64_t b = av_rescale_q(expected, expectedBase, fine);
        // Kept as an optional because 0 is a valid offset and must not look like "not set yet".
        if (!offsets[index])
            offsets[index] = a - b;
        // One tick of the coarser base either way: the muxer rounds each time into its own base.
        const std::int64_t tolerance = av_rescale_q(1, foundFiner ? expectedBase : foundBase, fine);
        // Example: 3003 in 1/90000 s comes back as 33 in 1/1000 s. In the finer base that is 2970
        // against 3003, a difference of -33 with an offset of 0, and the tolerance is one
        // millisecond, 90 ticks, so it passes.
        const std::int64_t difference = a - b - *offsets[index];
        if (difference <= tolerance && difference >= -tolerance)
            return std::nullopt;
        char text[96];
        // Both times are printed as stored, each in its own base, without the stream's offset
        // taken out.
        std::snprintf(text, sizeof text, "at %.6f s instead of %.6f s", av_q2d(foundBase) * static_cast<double>(found),
                      av_q2d(expectedBase) * static_cast<double>(expected));
        return Mismatch{index, number, "time", text};
    }

    const PacketLog& log;
    std::vector<std::uint64_t> next;
    std::vector<std::optional<std::int64_t>> offsets;
    std::vector<PayloadHasher> bytesHash;  // PCM streams: what the output held so far
    std::vector<std::uint64_t> bytes;
};

// Reads count bytes, lowest first, by starting from the highest: 24 08 00 00 (hex) gives 0x0824,
// 2084. The result does not depend on the machine's byte order; count may be at most 8.
std::uint64_t LittleEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// The sizes a WAV file states (RIFF's, RF64's ds64 chunk, each chunk's) against the bytes it holds:
// a file past 4 GiB whose 32-bit fields cannot hold them reads back as a shorter one elsewhere. Read
// once every packet was, so that moving about in io disturbs no demuxer.
std::optional<Mismatch> CheckWavSizes(AVIOContext& io)
{
    const auto wrong = [](const std::string& detail) { return Mismatch{0, 0, "stated size", detail}; };
    const std::int64_t fileSize = avio_size(&io);
    std::uint8_t header[12];
    if (fileSize < 12 || avio_seek(&io, 0, SEEK_SET) != 0 || avio_read(&io, header, 12) != 12)
        return wrong("the output holds no WAV header");
    // RF64 is laid out like RIFF, but its 64-bit sizes stand in a ds64 chunk, so both signatures
    // are accepted and the choice is remembered.
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(header, "RIFF", 4) != 0) || std::memcmp(header + 8, "WAVE", 4) != 0)
        return wrong("the output holds no WAV header");
    std::uint64_t riffSize = LittleEndian(header + 4, 4);
    std::uint64_t ds64Data = 0;
    bool dataSeen = false;
    for (std::int64_t at = 12; at < fileSize;) {
        std::uint8_t chunk[8];
        if (at + 8 > fileSize || avio_seek(&io, at, SEEK_SET) != at || avio_read(&io, chunk, 8) != 8)
            return wrong("a chunk header at byte " + std::to_string(at) + " is cut off");
        std::uint64_t size = LittleEndian(chunk + 4, 4);
        // The ds64 chunk counts only in an RF64 file and only as the first chunk, at byte 12. Its
        // payload follows the chunk header just read, so no seek is needed; the first 8 bytes are
        // the RIFF size, the next 8 the data size.
        if (std::memcmp(chunk, "ds64", 4) == 0 && rf64 && at == 12) {
            std::uint8_t sizes[16];
            if (size < 16 || avio_read(&io, sizes, 16) != 16)
                return wrong("its ds64 chunk is too short");
            riffSize = LittleEndian(sizes, 8);
            ds64Data = LittleEndian(sizes + 8, 8);
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            dataSeen = true;
            // All bits set in the 32-bit field means that the real size is the one from ds64. Any
            // other value is taken as it stands.
            if (rf64 && size == 0xFFFFFFFFu)
                size = ds64Data;
        }
        // Chunks start on even bytes, so an odd size is followed by a pad byte that the size does
        // not count. A chunk at byte 12 of 16 bytes ends at 36; one of 5 bytes ends at 26, not 25.
        const std::uint64_t end = static_cast<std::uint64_t>(at) + 8 + size + (size & 1);
        // The last chunk's pad byte may be missing.
        if (end > static_cast<std::uint64_t>(fileSize) + 1)
            return wrong(std::string(reinterpret_cast<const char*>(chunk), 4) + " chunk states " +
                         std::to_string(size) + " bytes, the file holds " + std::to_string(fileSize - at - 8) +
                         " after its header");
        at = static_cast<std::int64_t>(end);
    }
    if (!dataSeen)
        return wrong("the output has no data chunk");
    // The stated size leaves out the first 8 bytes, the signature and the size field itself: a
    // file of 1044 bytes states 1036.
    if (riffSize + 8 != static_cast<std::uint64_t>(fileSize))
        return wrong(std::string(rf64 ? "RF64" : "RIFF") + " states " + std::to_string(riffSize + 8) +
                     " bytes, the file holds " + std::to_string(fileSize));
    return std::nullopt;
}

// Containers that store each packet as one unit, with its key flag: read back without libavformat's
// parsers, they give exactly the packets the muxer stored. A parser would only redo work on bytes
// already compared (a fifth of the read-back of H.264 in Matroska), and could add a key flag the
// file does not hold. Containers that store a byte stream (MPEG-TS, raw streams) need their
// parsers to find the packets.
bool StoresPackets(const char* formatName)
{
    return RulesOf(formatName).storesPackets;
}

// Codecs whose packets are only a cut of a byte sequence.
bool IsPcm(int codecId)
{
    // FFmpeg numbers its PCM codecs in one block at the head of the audio ids, just before the
    // ADPCM ones. ADPCM thus falls outside and is compared packet by packet, unless its
    // LoggedStream asks for bytes.
    return codecId >= AV_CODEC_ID_FIRST_AUDIO && codecId < AV_CODEC_ID_ADPCM_IMA_QT;
}

}  // namespace

// The state has to be reset before the first update; XXH3 does not accept one that is
// uninitialised.
PayloadHasher::PayloadHasher()
{
    XXH3_64bits_reset(&state);
}

void PayloadHasher::Update(const std::uint8_t* data, std::size_t size)
{
    // An empty packet may have a null data pointer and adds nothing to the hash, so the library is
    // not called for it.
    if (size > 0)
        XXH3_64bits_update(&state, data, size);
}

// Leaves the state as it is, so more bytes can be added afterwards. The value depends on the bytes
// alone and not on how they were cut into updates, which is what lets differently cut PCM compare
// equal.
std::uint64_t PayloadHasher::Digest() const
{
    return XXH3_64bits_digest(&state);
}

std::uint64_t PayloadHash(const std::uint8_t* data, std::size_t size)
{
    return XXH3_64bits(size > 0 ? data : nullptr, size);
}

// Makes one stream for each entry, in the order given. That position is the index which Record
// takes and which Comparison expects as the stream index in the output.
PacketLog::PacketLog(const std::vector<LoggedStream>& logged)
{
    for (const LoggedStream& one : logged) {
        Stream stream;
        stream.timeBase = one.timeBase;
        stream.asBytes = IsPcm(one.codecId) || one.asBytes;
        streams.push_back(std::move(stream));
    }
}

// Call it for each packet in the order written, because Comparison pairs packets by their place in
// the stream. The index must be below the number of streams given to the constructor. Payloads are
// not kept: a byte stream costs one hash state and a count, any other stream one small entry per
// packet.
void PacketLog::Record(unsigned index, const AVPacket& packet, bool timeRepaired)
{
    Stream& stream = streams[index];
    const auto size = static_cast<std::size_t>(packet.size);
    if (stream.asBytes) {
        stream.bytesHash.Update(packet.data, size);
        stream.bytes += size;
        return;
    }
    // A repaired time is logged as none, so CompareTime leaves that packet's time alone while
    // size, hash and key flag are still checked.
    stream.entries.push_back(Entry{PayloadHash(packet.data, size), timeRepaired ? INT64_MIN : PacketTime(packet),
                                   packet.size, (packet.flags & AV_PKT_FLAG_KEY) != 0});
}

// Opens the written file, notes which metadata is gone and, given a log, compares every packet and
// returns at the first difference. Without a log it stops after the metadata, and a file that
// cannot be opened is then told only by opened not being set. Cancelling throws Interrupted rather
// than returning a result.
ReadBackResult ReadBack(const std::string& path, AVIOContext* io, const char* formatName, const GivenMetadata& given,
                        const PacketLog* log, const std::atomic<bool>& cancel)
{
    ReadBackResult result;
    // Read through the caller's context (the new file's own descriptor), else through a buffer of the
    // tool's own size; the reader outlives the context that borrows it.
    std::optional<FileReader> reader;
    if (io == nullptr)
        reader.emplace(path);
    // Without a reader there is no error to ask for, and 0 lets the opening go ahead. A failed
    // reader skips it, and its code ends up in the message below.
    int code = reader ? reader->Error() : 0;
    Proc::Ffmpeg::InputFormatPtr written;
    if (code == 0) {
        Proc::Ffmpeg::InputOptions options;
        options.format = av_find_input_format(formatName);
        options.io = io != nullptr ? io : reader->Context();
        options.protocols = "file";
        written = Proc::Ffmpeg::OpenInput("file:" + path, code, options);
    }
    if (!written) {
        if (log != nullptr)
            result.mismatch = Mismatch{0, 0, "unreadable", "the output cannot be opened: " + AvErrorText(code)};
        return result;
    }
    // The flag has to be set before the first av_read_frame, which is where parsers would start to
    // work on the packets.
    if (log != nullptr && StoresPackets(formatName))
        written->flags |= AVFMT_FLAG_NOPARSE;
    result.opened = true;
    result.dropped = FindDropped(given, *written);
    if (log == nullptr)
        return result;

    const Proc::Ffmpeg::PacketPtr packet = Proc::Ffmpeg::AllocPacket();
    Comparison comparison(*log);
    for (std::uint64_t read = 0;; ++read) {
        // The remainder is 0 for the first packet too, so a cancel that came before the loop stops
        // it before anything is read.
        if (read % CANCEL_CHECK_INTERVAL == 0 && cancel.load(std::memory_order_relaxed))
            throw Interrupted();
        code = av_read_frame(written.get(), packet.get());
        if (code == AVERROR_EOF)
            break;
        if (code < 0) {
            result.mismatch = Mismatch{0, 0, "unreadable", "reading the output failed: " + AvErrorText(code)};
            return result;
        }
        const AVRational timeBase = written->streams[packet->stream_index]->time_base;
        result.mismatch = comparison.Packet(*packet, timeBase);
        // Released only after the comparison, which reads the payload, and before the return
        // below, so that the packet is empty for the next read.
        av_packet_unref(packet.get());
        if (result.mismatch)
            return result;
    }
    result.mismatch = comparison.End();
    // Only for a file that has passed everything else: an earlier mismatch says more, and the
    // check moves the read position, after which no packet could be read in order.
    if (!result.mismatch && written->pb != nullptr && std::strcmp(written->iformat->name, "wav") == 0)
        result.mismatch = CheckWavSizes(*written->pb);
    return result;
}

std::optional<Mismatch> SyncMismatch(const std::string& what, const SyncShift& shift)
{
    // A microsecond for the times' own rounding.
    if (shift.audioFrame <= 0 || shift.seconds <= shift.audioFrame + 1e-6)
        return std::nullopt;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: its streams moved %.3f s against each other in the output (more than one audio frame, "
                  "%.3f s)",
                  what.c_str(), shift.seconds, shift.audioFrame);
    return Mismatch{0, 0, "sync", text};
}

// Reports the first chapter that lies wholly outside the streams; one that merely sticks out
// passes. With streams ending at 10 s, a chapter of 9.5-12 s is accepted and one of 10-12 s is
// not. Each chapter has a time base of its own, so its times are turned into seconds first.
std::optional<Mismatch> ChapterMismatch(const AVFormatContext& output, double endSeconds)
{
    for (unsigned i = 0; i < output.nb_chapters; ++i) {
        const AVChapter& chapter = *output.chapters[i];
        const double start = static_cast<double>(chapter.start) * av_q2d(chapter.time_base);
        const double end = static_cast<double>(chapter.end) * av_q2d(chapter.time_base);
        if (start >= endSeconds || end < 0) {
            char text[200];
            std::snprintf(text, sizeof text, "chapter %u (%.3f-%.3f s) lies outside the streams, which end at %.3f s",
                          i + 1, start, end, endSeconds);
            return Mismatch{0, 0, "span", text};
        }
    }
    return std::nullopt;
}

// The latest end of all streams that wrote something. The result is never below 0, and 0 is also
// the answer when every span is empty.
double LatestEnd(const std::vector<StreamSpan>& spans)
{
    double end = 0;
    for (const StreamSpan& span : spans)
        if (!span.Empty())
            end = std::max(end, span.EndSeconds(0));
    return end;
}

}  // namespace Ombrix::Tools
