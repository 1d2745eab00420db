// Container tags and chapters.

#include "tools/lossless-remux/writing/ContainerMetadata.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
}

#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// Rewritten by every muxer (encoder) or derived from the packets (a Matroska stream's duration).
bool IsMuxersOwn(const char* key)
{
    return av_strcasecmp(key, "encoder") == 0 || av_strcasecmp(key, "duration") == 0;
}

// A value a reader assumes where the tag is absent: Matroska's and MP4's readers give no language
// tag for "und".
bool MeansNoTag(const AVDictionaryEntry& entry)
{
    return av_strcasecmp(entry.key, "language") == 0 && av_strcasecmp(entry.value, "und") == 0;
}

void FindDroppedTags(const AVDictionary* given, const AVDictionary* written, const std::string& prefix,
                     std::vector<std::string>& dropped)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(given, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (!IsMuxersOwn(entry->key) && !MeansNoTag(*entry) && av_dict_get(written, entry->key, nullptr, 0) == nullptr)
            dropped.push_back(prefix + "tag '" + entry->key + "'");
    }
}

}  // namespace

void CopyContainerMetadata(const AVFormatContext& input, const MetadataChoice& choice, AVFormatContext& output,
                           const std::string& path)
{
    const ToolError outOfMemory(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    if (choice.tags && av_dict_copy(&output.metadata, input.metadata, 0) < 0)
        throw outOfMemory;
    for (unsigned i = 0; choice.chapters && i < input.nb_chapters; ++i) {
        const AVChapter& from = *input.chapters[i];
        if (av_compare_ts(from.end, from.time_base, choice.fromMicroseconds, AV_TIME_BASE_Q) <= 0)
            continue;
        // The output context frees its chapters (each with av_free) and their array.
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (chapter == nullptr)
            throw outOfMemory;
        chapter->id = from.id;
        chapter->time_base = from.time_base;
        const std::int64_t offset = choice.origin.In(from.time_base);
        chapter->start = std::max<std::int64_t>(from.start - offset, 0);
        chapter->end = std::max<std::int64_t>(from.end - offset, chapter->start);
        if (av_dict_copy(&chapter->metadata, from.metadata, 0) < 0 ||
            av_dynarray_add_nofree(&output.chapters, reinterpret_cast<int*>(&output.nb_chapters), chapter) < 0) {
            av_dict_free(&chapter->metadata);
            av_free(chapter);
            throw outOfMemory;
        }
    }
}

void LeaveOutStreamTags(AVFormatContext& output)
{
    for (unsigned i = 0; i < output.nb_streams; ++i) {
        AVDictionary*& tags = output.streams[i]->metadata;
        AVDictionary* kept = nullptr;
        if (output.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
            for (const char* key : {"filename", "mimetype"})
                if (const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0))
                    av_dict_set(&kept, key, entry->value, 0);
        av_dict_free(&tags);
        tags = kept;
    }
}

std::vector<std::string> FindDropped(const AVFormatContext& input, const GivenMetadata& given,
                                     const AVFormatContext& written)
{
    std::vector<std::string> dropped;
    if (given.tags)
        FindDroppedTags(input.metadata, written.metadata, "", dropped);
    if (written.nb_chapters < given.chapters)
        dropped.push_back(written.nb_chapters == 0 ? "chapters" : "chapters after the first " + std::to_string(written.nb_chapters));
    const unsigned streams = given.streams.empty() ? input.nb_streams : static_cast<unsigned>(given.streams.size());
    for (unsigned i = 0; given.tags && i < streams && i < written.nb_streams; ++i) {
        const unsigned from = given.streams.empty() ? i : given.streams[i];
        FindDroppedTags(input.streams[from]->metadata, written.streams[i]->metadata, "stream " + std::to_string(from) + " ",
                        dropped);
    }
    return dropped;
}

}  // namespace Ombrix::Tools
