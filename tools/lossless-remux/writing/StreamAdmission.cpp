// Trial headers written into memory, and the refusal message.

#include "tools/lossless-remux/writing/StreamAdmission.h"
#include "tools/lossless-remux/writing/ContainerRules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FormatOwners.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// A seekable output that keeps nothing: some muxers (MP4) insist on seeking even in a header.
struct NullSink {
    std::int64_t position = 0;
    std::int64_t size = 0;
};

int SinkWrite(void* opaque, std::uint8_t*, int length)
{
    auto* sink = static_cast<NullSink*>(opaque);
    sink->position += length;
    sink->size = std::max(sink->size, sink->position);
    return length;
}

std::int64_t SinkSeek(void* opaque, std::int64_t offset, int whence)
{
    auto* sink = static_cast<NullSink*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return sink->size;
    case SEEK_SET:
        sink->position = offset;
        break;
    case SEEK_CUR:
        sink->position += offset;
        break;
    case SEEK_END:
        sink->position = sink->size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    return sink->position;
}

// An AVIO context of ours with the buffer it was made with (which FFmpeg may have replaced).
struct SinkDeleter {
    void operator()(AVIOContext* io) const noexcept
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

bool CopyStream(const AVStream& from, AVFormatContext& to)
{
    AVStream* stream = avformat_new_stream(&to, nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, from.codecpar) < 0)
        return false;
    ChooseCodecTag(*to.oformat, *stream->codecpar);
    stream->time_base = from.time_base;
    stream->avg_frame_rate = from.avg_frame_rate;
    stream->r_frame_rate = from.r_frame_rate;
    stream->sample_aspect_ratio = from.sample_aspect_ratio;
    stream->disposition = from.disposition;
    return av_dict_copy(&stream->metadata, from.metadata, 0) >= 0;
}

// Writes a header of format with the given streams of prepared into memory; true when the muxer
// takes them. An allocation failure counts as a refusal, which only makes a message less precise.
bool TrialHeader(const AVOutputFormat& format, const AVFormatContext& prepared, const std::vector<unsigned>& streams)
{
    constexpr int BUFFER_SIZE = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BUFFER_SIZE));
    if (buffer == nullptr)
        return false;
    NullSink sink;
    // Outlives the context, which only borrows it (AVFMT_FLAG_CUSTOM_IO).
    const std::unique_ptr<AVIOContext, SinkDeleter> io(
        avio_alloc_context(buffer, BUFFER_SIZE, 1, &sink, nullptr, &SinkWrite, &SinkSeek));
    if (!io) {
        av_free(buffer);
        return false;
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    int result = 0;
    const Proc::Ffmpeg::OutputFormatPtr trial = Proc::Ffmpeg::OpenOutput(format, result);
    if (!trial)
        return false;
    trial->flags |= AVFMT_FLAG_CUSTOM_IO;
    trial->pb = io.get();
    for (const unsigned index : streams)
        if (!CopyStream(*prepared.streams[index], *trial))
            return false;
    return avformat_write_header(trial.get(), nullptr) >= 0;
}

std::string ShortName(const AVOutputFormat& format)
{
    if (format.extensions == nullptr || *format.extensions == '\0')
        return format.name;
    const char* comma = std::strchr(format.extensions, ',');
    return comma == nullptr ? std::string(format.extensions) : std::string(format.extensions, comma);
}

}  // namespace

void ChooseCodecTag(const AVOutputFormat& format, AVCodecParameters& parameters)
{
    if (parameters.codec_tag == 0 || format.codec_tag == nullptr)
        return;
    if (av_codec_get_id(format.codec_tag, parameters.codec_tag) == parameters.codec_id)
        return;
    // A data stream's codec (bin_data) says little: its tag is what tells a reader what it holds,
    // so it stays where the container has no tag of its own for the codec.
    unsigned int own = 0;
    if (parameters.codec_type == AVMEDIA_TYPE_DATA && !av_codec_get_tag2(format.codec_tag, parameters.codec_id, &own))
        return;
    parameters.codec_tag = 0;
}

bool NeedsTrialHeader(const AVStream& stream)
{
    const AVMediaType type = stream.codecpar->codec_type;
    return type == AVMEDIA_TYPE_DATA || type == AVMEDIA_TYPE_ATTACHMENT;
}

bool CodecTablesAccept(const AVOutputFormat& format, const AVStream& stream)
{
    // A streaming package carries pictures in motion and sound: its players take no subtitle track
    // in the segments (nor a cover, data or attachment).
    if (std::strcmp(format.name, "dash") == 0 || std::strcmp(format.name, "hls") == 0)
        return (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
               stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (NeedsTrialHeader(stream))
        return true;
    const std::vector<int>& own = RulesOf(format.name).ownCodecs;
    if (!own.empty())
        return std::find(own.begin(), own.end(), static_cast<int>(stream.codecpar->codec_id)) != own.end();
    return avformat_query_codec(&format, stream.codecpar->codec_id, FF_COMPLIANCE_EXPERIMENTAL) != 0;
}

bool TakesStream(const AVFormatContext& prepared, unsigned index)
{
    return (prepared.oformat->flags & AVFMT_NOFILE) || TrialHeader(*prepared.oformat, prepared, {index});
}

std::vector<unsigned> StreamsRefusedByHeader(const AVFormatContext& prepared, const std::vector<unsigned>& all)
{
    std::vector<unsigned> refused;
    // A muxer that writes files of its own (segments, images) cannot be tried in memory.
    if (prepared.oformat->flags & AVFMT_NOFILE)
        return refused;
    if (TrialHeader(*prepared.oformat, prepared, all))
        return refused;
    for (const unsigned index : all)
        if (!TrialHeader(*prepared.oformat, prepared, {index}))
            refused.push_back(index);
    return refused;
}

std::string RefusalMessage(const AVFormatContext& prepared, const std::vector<unsigned>& refused,
                           const std::vector<unsigned>& names)
{
    return std::string("the ") + prepared.oformat->name + " container cannot hold " +
           RefusedStreams(prepared, refused, names);
}

std::string RefusedStreams(const AVFormatContext& prepared, const std::vector<unsigned>& refused,
                           const std::vector<unsigned>& names)
{
    std::string message;
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const AVStream& stream = *prepared.streams[refused[i]];
        std::string could;
        for (const char* name : SuggestedContainers()) {
            const AVOutputFormat* format = av_guess_format(name, nullptr, nullptr);
            if (format == nullptr || std::strcmp(format->name, prepared.oformat->name) == 0)
                continue;
            // MPEG-TS takes an attachment only as an anonymous data stream: its file name is lost.
            if (stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && std::strcmp(format->name, "mpegts") == 0)
                continue;
            if (CodecTablesAccept(*format, stream) && TrialHeader(*format, prepared, {refused[i]}))
                could += (could.empty() ? "" : ", ") + ShortName(*format);
        }
        message += (i > 0 ? ", stream " : "stream ") + std::to_string(names[refused[i]]) + " (" +
                   avcodec_get_name(stream.codecpar->codec_id) + (could.empty() ? "" : "; " + could + " could") + ")";
    }
    return message;
}

void CheckCutFits(const AVOutputFormat& format, const std::string& output, bool cut)
{
    if (cut && !RulesOf(format.name).joinable)
        throw ToolError(output + ": the " + format.name +
                            " container times its frames by the numbers they carry and states the whole input's "
                            "length: a cut of it would keep both; write it into Matroska (.mka) instead",
                        EXIT_USAGE);
}

}  // namespace Ombrix::Tools
