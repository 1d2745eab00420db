// Container tags and chapters.

#include "tools/lossless-remux/writing/ContainerMetadata.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
}

#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/JoinParts.h"

namespace Ombrix::Tools {

namespace {

// Rewritten by every muxer (encoder) or derived from the packets (a Matroska stream's duration).
bool IsMuxersOwn(const char* key)
{
    // The comparison ignores ASCII case, so Matroska's "ENCODER" and "DURATION" count as these
    // keys too.
    return av_strcasecmp(key, "encoder") == 0 || av_strcasecmp(key, "duration") == 0;
}

// A value a reader assumes where the tag is absent: Matroska's and MP4's readers give no language
// tag for "und".
bool MeansNoTag(const std::string& key, const std::string& value)
{
    // Both key and value must match: "LANGUAGE" with "UND" is passed over, while a language of
    // "eng", or a title of "und", is still looked for in the written file.
    return av_strcasecmp(key.c_str(), "language") == 0 && av_strcasecmp(value.c_str(), "und") == 0;
}

// Copies each key and value into strings of its own, so the list stays as it was when the muxer
// later renames or frees the dictionary's entries. A null dictionary, FFmpeg's form of an empty
// one, gives an empty list.
GivenMetadata::Tags TagsOf(const AVDictionary* tags)
{
    GivenMetadata::Tags list;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry back
    // in continues after it.
    while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        list.emplace_back(entry->key, entry->value);
    return list;
}

// Appends a line for each given tag whose key is absent from written. Only the key is looked up,
// without regard to case, so a tag kept with a changed value is not reported. With prefix "stream
// 1 " a lost "title" reads "stream 1 tag 'title'".
void FindDroppedTags(const GivenMetadata::Tags& given, const AVDictionary* written, const std::string& prefix,
                     std::vector<std::string>& dropped)
{
    for (const auto& [key, value] : given)
        if (!IsMuxersOwn(key.c_str()) && !MeansNoTag(key, value) &&
            av_dict_get(written, key.c_str(), nullptr, 0) == nullptr)
            dropped.push_back(prefix + "tag '" + key + "'");
}

struct Disposition {
    const char* name;
    int flag;
};

constexpr Disposition DISPOSITIONS[] = {
    {"default", AV_DISPOSITION_DEFAULT},
    {"dub", AV_DISPOSITION_DUB},
    {"original", AV_DISPOSITION_ORIGINAL},
    {"comment", AV_DISPOSITION_COMMENT},
    {"lyrics", AV_DISPOSITION_LYRICS},
    {"karaoke", AV_DISPOSITION_KARAOKE},
    {"forced", AV_DISPOSITION_FORCED},
    {"hearing_impaired", AV_DISPOSITION_HEARING_IMPAIRED},
    {"visual_impaired", AV_DISPOSITION_VISUAL_IMPAIRED},
    {"clean_effects", AV_DISPOSITION_CLEAN_EFFECTS},
    {"attached_pic", AV_DISPOSITION_ATTACHED_PIC},
    {"timed_thumbnails", AV_DISPOSITION_TIMED_THUMBNAILS},
    {"captions", AV_DISPOSITION_CAPTIONS},
    {"descriptions", AV_DISPOSITION_DESCRIPTIONS},
    {"metadata", AV_DISPOSITION_METADATA},
    {"dependent", AV_DISPOSITION_DEPENDENT},
    {"still_image", AV_DISPOSITION_STILL_IMAGE},
};

}  // namespace

// The match is exact and minds case: "Forced" gives 0, which no row of the table uses as its flag.
int DispositionFlag(const std::string& name)
{
    for (const Disposition& disposition : DISPOSITIONS)
        if (name == disposition.name)
            return disposition.flag;
    return 0;
}

// Expects a single bit. A combination such as default and forced together equals no row and gives
// nullptr, so callers split a mask first, as FindDropped does.
const char* DispositionName(int flag)
{
    for (const Disposition& disposition : DISPOSITIONS)
        if (flag == disposition.flag)
            return disposition.name;
    return nullptr;
}

void CopyContainerMetadata(const AVFormatContext& input, const MetadataChoice& choice, AVFormatContext& output,
                           const std::string& path)
{
    const ToolError outOfMemory(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    if (choice.tags && av_dict_copy(&output.metadata, input.metadata, 0) < 0)
        throw outOfMemory;
    // The span is in the input's own times, and AddChapters adds its offset after cutting, so the
    // origin goes in negated: with an origin of 2 s the offset is -2000000, and a chapter starting
    // at 5 s starts at 3 s in the output.
    if (choice.chapters)
        AddChapters(input, choice.fromMicroseconds, choice.toMicroseconds, -choice.origin.In(AV_TIME_BASE_Q), output,
                    path);
}

void LeaveOutStreamTags(AVFormatContext& output)
{
    for (unsigned i = 0; i < output.nb_streams; ++i) {
        // A reference to the stream's own pointer, so that freeing and replacing it below changes
        // the stream itself.
        AVDictionary*& tags = output.streams[i]->metadata;
        AVDictionary* kept = nullptr;
        if (output.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
            for (const char* key : {"filename", "mimetype"})
                if (const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0))
                    av_dict_set(&kept, key, entry->value, 0);
        // Freed only now, because the values copied into kept were read from this dictionary. For
        // any stream but an attachment kept is still null, which leaves the stream with no tags.
        av_dict_free(&tags);
        tags = kept;
    }
}

// Fills every list but askedFlags, which stays empty for the caller to set. The three stream lists
// grow together, one entry per stream.
GivenMetadata GivenMetadata::Of(const AVFormatContext& context, std::vector<unsigned> names)
{
    GivenMetadata given;
    given.tags = TagsOf(context.metadata);
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        given.streamTags.push_back(TagsOf(context.streams[i]->metadata));
        given.streamCodecs.push_back(avcodec_get_name(context.streams[i]->codecpar->codec_id));
        // Fills up a short list with the streams' own indexes: names {4} for three streams becomes
        // {4, 1, 2}. FindDropped relies on there being a name for each stream.
        if (names.size() <= i)
            names.push_back(i);
    }
    given.streamNames = std::move(names);
    given.chapters = context.nb_chapters;
    return given;
}

// Streams are paired by position: stream i of the written file is taken for stream i of what was
// given, and only its name in the messages comes from streamNames.
std::vector<std::string> FindDropped(const GivenMetadata& given, const AVFormatContext& written)
{
    std::vector<std::string> dropped;
    FindDroppedTags(given.tags, written.metadata, "", dropped);
    // Only the counts are compared: 5 given and 3 written reads "chapters after the first 3", and
    // extra chapters are not reported.
    if (written.nb_chapters < given.chapters)
        dropped.push_back(written.nb_chapters == 0 ? "chapters"
                                                   : "chapters after the first " + std::to_string(written.nb_chapters));
    for (unsigned i = 0; i < given.streamTags.size(); ++i) {
        const std::string name = "stream " + std::to_string(given.streamNames[i]);
        if (i < written.nb_streams) {
            FindDroppedTags(given.streamTags[i], written.streams[i]->metadata, name + " ", dropped);
            // The flags asked for that the written stream lacks: asked 0x41 (default and forced),
            // written 0x1, leaves 0x40. A stream past the end of askedFlags had none asked.
            const int lost = i < given.askedFlags.size() ? given.askedFlags[i] & ~written.streams[i]->disposition : 0;
            // Takes the lost flags one bit at a time from the lowest, since DispositionName knows
            // single flags only; a bit without a row is shown as "?".
            for (int flag = 1; flag > 0 && flag <= lost; flag <<= 1)
                if ((lost & flag) != 0)
                    dropped.push_back(name + " flag '" + (DispositionName(flag) ? DispositionName(flag) : "?") + "'");
        } else
            dropped.push_back(name + " (" + given.streamCodecs[i] + ")");
    }
    return dropped;
}

}  // namespace Ombrix::Tools
