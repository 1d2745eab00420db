// --map, by libavformat's stream specifiers.

#include "tools/lossless-remux/reading/StreamSelection.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

bool IsAttachmentLike(const AVStream& stream)
{
    return stream.codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Whether specifier matches stream index of input; throws for a specifier libavformat cannot read.
bool Matches(const AVFormatContext& input, unsigned index, const std::string& specifier, const std::string& path)
{
    // The matcher reads the context and the stream only; both series declare them non-const.
    auto& context = const_cast<AVFormatContext&>(input);
    const int result = avformat_match_stream_specifier(&context, context.streams[index], specifier.c_str());
    if (result < 0)
        throw ToolError(path + ": --map: '" + specifier + "' is no stream specifier FFmpeg can read (" +
                            AvErrorText(result) + ")",
                        EXIT_USAGE);
    return result > 0;
}

char KindLetter(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return 'v';
    case AVMEDIA_TYPE_AUDIO:
        return 'a';
    case AVMEDIA_TYPE_SUBTITLE:
        return 's';
    case AVMEDIA_TYPE_DATA:
        return 'd';
    case AVMEDIA_TYPE_ATTACHMENT:
        return 't';
    default:
        return 0;
    }
}

}  // namespace

std::vector<unsigned> SelectStreams(const AVFormatContext& input, const std::vector<std::string>& maps,
                                    const std::string& path)
{
    std::vector<unsigned> chosen;
    const bool adds =
        std::any_of(maps.begin(), maps.end(), [](const std::string& map) { return map.rfind('-', 0) != 0; });
    if (!adds)
        for (unsigned i = 0; i < input.nb_streams; ++i)
            chosen.push_back(i);
    for (const std::string& map : maps) {
        const bool removes = map.rfind('-', 0) == 0;
        std::string specifier = removes ? map.substr(1) : map;
        const bool optional = !specifier.empty() && specifier.back() == '?';
        if (optional)
            specifier.pop_back();
        if (removes) {
            chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                        [&](unsigned index) { return Matches(input, index, specifier, path); }),
                         chosen.end());
            continue;
        }
        bool matched = false;
        for (unsigned i = 0; i < input.nb_streams; ++i) {
            if (!Matches(input, i, specifier, path))
                continue;
            matched = true;
            if (std::find(chosen.begin(), chosen.end(), i) == chosen.end())
                chosen.push_back(i);
        }
        if (!matched && !optional)
            throw ToolError(path + ": --map " + map + " matches no stream (--map " + map + "? allows that)");
    }
    std::stable_partition(chosen.begin(), chosen.end(),
                          [&](unsigned index) { return !IsAttachmentLike(*input.streams[index]); });
    return chosen;
}

std::string RemovalHint(const AVFormatContext& input, const std::vector<unsigned>& chosen,
                        const std::vector<unsigned>& refused)
{
    std::string hint;
    std::vector<char> named;
    for (const unsigned index : refused) {
        const AVMediaType type = input.streams[index]->codecpar->codec_type;
        const char letter = KindLetter(type);
        const bool wholeKind = letter != 0 && std::all_of(chosen.begin(), chosen.end(), [&](unsigned other) {
                                   return input.streams[other]->codecpar->codec_type != type ||
                                          std::find(refused.begin(), refused.end(), other) != refused.end();
                               });
        if (wholeKind && std::find(named.begin(), named.end(), letter) != named.end())
            continue;
        if (wholeKind)
            named.push_back(letter);
        hint += (hint.empty() ? "--map -" : " --map -") + (wholeKind ? std::string(1, letter) : std::to_string(index));
    }
    return hint;
}

}  // namespace Ombrix::Tools
