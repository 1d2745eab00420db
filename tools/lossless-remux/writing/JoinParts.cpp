// Stream matching and the chapters of a piece.

#include "tools/lossless-remux/writing/JoinParts.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "host/FfmpegCompat.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/report/PlainText.h"
#include "tools/lossless-remux/writing/MovTextSetup.h"

namespace Ombrix::Tools {

namespace {

// Checks that the inputs of a join match stream for stream, and carries an input's chapters into
// an output. CheckSameStreams pairs the streams by index and has Difference compare their codec
// parameters; the first mismatch becomes a ToolError, worded with the help of the small functions
// here. AddChapters stands apart from that check: it cuts chapters to a span, shifts them and
// appends them to the output context, so it can be called for one piece after another.
std::string Named(const AVCodecParameters& parameters, unsigned index)
{
    return "stream " + std::to_string(index) + " (" + avcodec_get_name(parameters.codec_id) + ")";
}

std::string Size(const AVCodecParameters& parameters)
{
    return std::to_string(parameters.width) + "x" + std::to_string(parameters.height);
}

std::string PixelFormat(int format)
{
    // FFmpeg has no name for AV_PIX_FMT_NONE or a value it does not know and returns null, which
    // must not reach std::string.
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : "none";
}

// The first difference a decoder would meet, or empty.
std::string Difference(const AVCodecParameters& a, const AVCodecParameters& b)
{
    // The kind and the codec are compared first, since the checks after them read fields that mean
    // something only for one kind or codec. In every message b, the other input, is named first
    // and a, the first input, after "not".
    if (a.codec_type != b.codec_type) {
        const char* one = av_get_media_type_string(a.codec_type);
        const char* two = av_get_media_type_string(b.codec_type);
        return std::string("is ") + (two != nullptr ? two : "unknown") + ", not " + (one != nullptr ? one : "unknown");
    }
    if (a.codec_id != b.codec_id)
        return std::string("codec ") + avcodec_get_name(b.codec_id) + ", not " + avcodec_get_name(a.codec_id);
    if (a.codec_type == AVMEDIA_TYPE_VIDEO) {
        if (a.width != b.width || a.height != b.height)
            return "picture size " + Size(b) + ", not " + Size(a);
        if (a.format != b.format)
            return "pixel format " + PixelFormat(b.format) + ", not " + PixelFormat(a.format);
    }
    if (a.codec_type == AVMEDIA_TYPE_AUDIO) {
        if (a.sample_rate != b.sample_rate)
            return "sample rate " + std::to_string(b.sample_rate) + ", not " + std::to_string(a.sample_rate);
        if (!FfmpegCompat::SameChannelLayout(a, b))
            return "another channel layout";
        if (a.block_align != b.block_align)
            return "block size " + std::to_string(b.block_align) + ", not " + std::to_string(a.block_align);
    }
    // FLAC's setup (STREAMINFO) also states the file's length, frame sizes and checksum; a decoder
    // needs its block sizes, sample rate, channels and sample size.
    if (a.codec_id == AV_CODEC_ID_FLAC && a.extradata_size >= 18 && b.extradata_size >= 18) {
        // Bytes 0 to 3 hold the block sizes; bytes 10 to 12 and the upper half of byte 13 hold the
        // sample rate, channels and sample size. For 44100 Hz, stereo, 16 bits they read 0A C4 42
        // Fx, where x already belongs to the file's length and is masked out.
        if (std::memcmp(a.extradata, b.extradata, 4) != 0 || std::memcmp(a.extradata + 10, b.extradata + 10, 3) != 0 ||
            (a.extradata[13] & 0xF0) != (b.extradata[13] & 0xF0))
            return "other FLAC stream parameters (block size, sample rate, channels or sample size)";
        // Returns before the general comparison below, which would refuse two FLAC files merely
        // for their different lengths or checksums. FLAC extradata shorter than 18 bytes does go
        // on to it.
        return {};
    }
    // A mov_text setup is compared without the boxes an MP4 muxer adds to it (MovTextSetup.h).
    const std::size_t sizeA = MovTextSetupSize(a);
    const std::size_t sizeB = MovTextSetupSize(b);
    // The size is tested first, so memcmp never reads past the shorter setup, nor touches
    // extradata when there is none. Two setups of equal size can still differ, and the message
    // then gives the same number twice.
    if (sizeA != sizeB || (sizeA > 0 && std::memcmp(a.extradata, b.extradata, sizeA) != 0))
        return "other codec setup (extradata of " + std::to_string(sizeB) + " bytes, not the same " +
               std::to_string(sizeA) + ")";
    return {};
}

}  // namespace

// Returns quietly when all streams match. The same streams in another order are refused, because
// stream i is compared only with stream i.
void CheckSameStreams(const AVFormatContext& first, const std::string& firstPath, const AVFormatContext& other,
                      const std::string& otherPath)
{
    // Has to come before the loop, which indexes both stream arrays by the first input's count.
    if (first.nb_streams != other.nb_streams)
        throw ToolError(otherPath + ": holds " + Counted(other.nb_streams, "stream") + ", " + firstPath + " " +
                        std::to_string(first.nb_streams) + "; joined inputs match stream for stream");
    for (unsigned i = 0; i < first.nb_streams; ++i) {
        const std::string difference = Difference(*first.streams[i]->codecpar, *other.streams[i]->codecpar);
        if (!difference.empty())
            throw ToolError(otherPath + ": " + Named(*other.streams[i]->codecpar, i) + " does not match " + firstPath +
                            "'s: " + difference);
    }
}

// The span is in the input's times and the offset is added after cutting. With a span of 10 s to
// 30 s and an offset of -10 s, a chapter from 5 s to 15 s is cut to 10 s to 15 s and stored as 0 s
// to 5 s.
void AddChapters(const AVFormatContext& input, std::int64_t fromMicroseconds, std::int64_t toMicroseconds,
                 std::int64_t offsetMicroseconds, AVFormatContext& output, const std::string& path)
{
    const ToolError outOfMemory(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    for (unsigned i = 0; i < input.nb_chapters; ++i) {
        const AVChapter& from = *input.chapters[i];
        // Rescaled to microseconds before the cut, because the bounds are in them while each
        // chapter has a time base of its own. Bounds of INT64_MIN and INT64_MAX cut nothing.
        const std::int64_t start = std::max(av_rescale_q(from.start, from.time_base, AV_TIME_BASE_Q), fromMicroseconds);
        const std::int64_t end = std::min(av_rescale_q(from.end, from.time_base, AV_TIME_BASE_Q), toMicroseconds);
        // Drops chapters outside the span as well as empty ones: one from 5 s to 8 s in a span
        // from 10 s gives start 10 s and end 8 s.
        if (end <= start)
            continue;
        // The output context frees its chapters (each with av_free) and their array.
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (chapter == nullptr)
            throw outOfMemory;
        // Numbered from the output's count, not copied from the input, so that ids stay distinct
        // over several pieces: after three chapters the next one gets 4.
        chapter->id = static_cast<decltype(chapter->id)>(output.nb_chapters + 1);
        chapter->time_base = AV_TIME_BASE_Q;
        chapter->start = start + offsetMicroseconds;
        chapter->end = end + offsetMicroseconds;
        // The chapter belongs to this function until it is in the array. The "nofree" form leaves
        // the array and its count as they were on failure, so the chapters added earlier stay with
        // the output.
        if (av_dict_copy(&chapter->metadata, from.metadata, 0) < 0 ||
            av_dynarray_add_nofree(&output.chapters, reinterpret_cast<int*>(&output.nb_chapters), chapter) < 0) {
            // The tags go first, since av_free releases only the structure and not the dictionary
            // it points to.
            av_dict_free(&chapter->metadata);
            av_free(chapter);
            throw outOfMemory;
        }
    }
}

}  // namespace Ombrix::Tools
