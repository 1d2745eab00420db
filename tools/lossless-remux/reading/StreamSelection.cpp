// --map, by libavformat's stream specifiers.

#include "tools/lossless-remux/reading/StreamSelection.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// Turns the --map words into an ordered list of input streams, and refused streams back into --map
// words. All words are parsed before one is applied, because whether an input's streams are
// present by default depends on the words as a whole. The words then work, in the order given, on
// two lists: one starts with input 0's default streams and takes the streams asked for, the other
// holds the added inputs' default streams. The lists are joined and attachments moved to the back
// only at the end, so removals see both. The single-input form runs the same code and keeps the
// indexes alone.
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
        // Zero means the kind has no letter; RemovalHint then names such a stream by its index.
        return 0;
    }
}

}  // namespace

namespace {

// One parsed word. The defaults are those of a plain word, which adds from input 0 and must match
// something; "-1:a?" gives input 1, removes, optional and the specifier "a".
struct Map {
    unsigned input = 0;
    bool removes = false;
    bool optional = false;
    std::string specifier;
};

// "[-][N:]SPECIFIER[?]": a number before the first colon names the input.
Map ReadMap(const std::string& text, std::size_t inputs)
{
    Map map;
    map.removes = text.rfind('-', 0) == 0;
    map.specifier = map.removes ? text.substr(1) : text;
    const std::size_t colon = map.specifier.find(':');
    // Specifiers hold colons too, so only digits before the first one count as an input: "1:a:0"
    // is "a:0" of input 1, while "a:1" stays whole for input 0. Without a colon this is the whole
    // text, and the npos test below keeps "3" a stream index.
    const std::string number = map.specifier.substr(0, colon);
    if (colon != std::string::npos && !number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
        // A number of more than six digits is replaced by the first number out of range, so
        // std::stoul is never given one too large to convert, and the message still quotes what
        // was typed.
        const unsigned long input = number.size() > 6 ? inputs : std::stoul(number);
        if (input >= inputs)
            throw ToolError("--map " + text + ": there is no input " + number +
                                (inputs == 1 ? " (--add FILE adds input 1)"
                                             : " (the inputs are 0 to " + std::to_string(inputs - 1) + ")"),
                            EXIT_USAGE);
        map.input = static_cast<unsigned>(input);
        map.specifier = map.specifier.substr(colon + 1);
    }
    // The '?' is this parser's own mark and must be gone before the specifier reaches libavformat.
    // The test for empty comes first because back() on an empty string, as "-" or "1:" leaves it,
    // is undefined.
    map.optional = !map.specifier.empty() && map.specifier.back() == '?';
    if (map.optional)
        map.specifier.pop_back();
    return map;
}

}  // namespace

std::vector<ChosenStream> SelectStreams(const std::vector<const AVFormatContext*>& inputs,
                                        const std::vector<std::string>& maps, const std::vector<std::string>& paths)
{
    // Has the same order and length as maps, so read[m] and maps[m] are the same word; the failure
    // message below relies on that.
    std::vector<Map> read;
    std::vector<bool> adds(inputs.size(), false);
    for (const std::string& map : maps) {
        read.push_back(ReadMap(map, inputs.size()));
        // Once true it stays true. A removal alone leaves it false, so "-s" on its own starts from
        // every stream of its input.
        adds[read.back().input] = adds[read.back().input] || !read.back().removes;
    }
    // INPUT's streams when no SPECIFIER adds any of them come first, an added input's such streams
    // after everything asked for; a removal applies to both.
    std::vector<ChosenStream> chosen;
    std::vector<ChosenStream> rest;
    for (unsigned input = 0; input < inputs.size(); ++input)
        if (!adds[input])
            for (unsigned i = 0; i < inputs[input]->nb_streams; ++i)
                (input == 0 ? chosen : rest).push_back({input, i});
    // The order of the words matters: "a" then "-a:0" drops the first audio stream, while "-a:0"
    // then "a" removes from an empty choice and then adds all the audio.
    for (std::size_t m = 0; m < read.size(); ++m) {
        const Map& map = read[m];
        const AVFormatContext& input = *inputs[map.input];
        const std::string& path = paths[map.input];
        if (map.removes) {
            const auto removed = [&](const ChosenStream& stream) {
                // The input is compared first because stream.index has a meaning only within its
                // own input; testing it against another input's context could reach past that
                // one's streams.
                return stream.input == map.input && Matches(input, stream.index, map.specifier, path);
            };
            chosen.erase(std::remove_if(chosen.begin(), chosen.end(), removed), chosen.end());
            rest.erase(std::remove_if(rest.begin(), rest.end(), removed), rest.end());
            // A removal that matches nothing is accepted, with or without '?'.
            continue;
        }
        bool matched = false;
        for (unsigned i = 0; i < input.nb_streams; ++i) {
            if (!Matches(input, i, map.specifier, path))
                continue;
            // Set before the duplicate test, so a word whose streams are all chosen already does
            // not fail. A repeated stream keeps its first place: "a:1" then "a" gives the second
            // audio stream, then the first.
            matched = true;
            const ChosenStream stream{map.input, i};
            if (std::find(chosen.begin(), chosen.end(), stream) == chosen.end())
                chosen.push_back(stream);
        }
        if (!matched && !map.optional)
            throw ToolError(path + ": --map " + maps[m] + " matches no stream (--map " + maps[m] + "? allows that)");
    }
    chosen.insert(chosen.end(), rest.begin(), rest.end());
    // Must be stable, or the order built above would be lost within each group: a cover picture at
    // index 0 with audio at 1 and 2 comes out as 1, 2, 0.
    std::stable_partition(chosen.begin(), chosen.end(), [&](const ChosenStream& stream) {
        return !IsAttachmentLike(*inputs[stream.input]->streams[stream.index]);
    });
    return chosen;
}

std::vector<unsigned> SelectStreams(const AVFormatContext& input, const std::vector<std::string>& maps,
                                    const std::string& path)
{
    std::vector<unsigned> indexes;
    for (const ChosenStream& stream : SelectStreams({&input}, maps, {path}))
        indexes.push_back(stream.index);
    return indexes;
}

std::string RemovalHint(const AVFormatContext& input, const std::vector<unsigned>& chosen,
                        const std::vector<unsigned>& refused)
{
    std::string hint;
    std::vector<char> named;
    for (const unsigned index : refused) {
        const AVMediaType type = input.streams[index]->codecpar->codec_type;
        const char letter = KindLetter(type);
        // With subtitles 2 and 3 chosen and both refused, index 2 yields "-s" and index 3 is
        // skipped below as already named. With only 3 refused, stream 2 fails the test and the
        // hint is "-3".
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
