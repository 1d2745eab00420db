// Track settings on the output's streams.

#include "tools/lossless-remux/chain/Tracks.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "host/FormatOwners.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/ContainerMetadata.h"
#include "tools/lossless-remux/writing/ContainerRules.h"

namespace Ombrix::Tools {

namespace {

using What = Options::TrackSetting::What;

// Gives the option's name without its dashes: Usage puts "--" in front when MatchOutputStreams
// reports a bad specifier under this name.
const char* OptionName(What what)
{
    switch (what) {
    case What::Language:
        return "language";
    case What::Title:
        return "title";
    case What::Default:
        return "default";
    case What::Forced:
        return "forced";
    case What::Disposition:
        return "disposition";
    case What::CodecTag:
        return "codec-tag";
    case What::Rotate:
        return "rotate";
    }
    // No default above, so that a compiler can warn of an enumerator without a case.
    return "";
}

// Builds the error and leaves the throw to the caller, so that the compiler sees the path end
// there.
ToolError Usage(const std::string& option, const std::string& text)
{
    return ToolError("--" + option + " " + text, EXIT_USAGE);
}

// ffmpeg's -disposition forms: "a+b" sets exactly these, "+a" and "-a" add and remove, "0" clears.
int ApplyDisposition(int disposition, const std::string& flags, const std::string& specifier)
{
    if (flags == "0")
        return 0;
    // The first character alone decides the start: "+forced" works on the stream's present flags,
    // "default+forced" on none. A later '-' still removes, so "default-forced" gives default
    // alone.
    const bool relative = flags.front() == '+' || flags.front() == '-';
    int result = relative ? disposition : 0;
    std::size_t at = 0;
    // "+default-forced" takes two rounds: '+' with the name at 1 to 7, then '-' at 8 with the name
    // from 9 to the end. Flags are applied left to right, so a later mention of a flag wins.
    while (at < flags.size()) {
        char sign = '+';
        if (flags[at] == '+' || flags[at] == '-')
            sign = flags[at++];
        // Searched from past the sign, which would otherwise end its own name. A doubled or
        // trailing sign, as in "default+", leaves an empty name and is refused below.
        const std::size_t next = flags.find_first_of("+-", at);
        const std::string name = flags.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const int flag = DispositionFlag(name);
        if (name.empty() || flag <= 0)
            throw Usage("disposition", specifier + "=" + flags + ": '" + name + "' is no flag FFmpeg knows (default, " +
                                           "forced, hearing_impaired, visual_impaired, comment, original, ...)");
        result = sign == '+' ? (result | flag) : (result & ~flag);
        at = next == std::string::npos ? flags.size() : next;
    }
    return result;
}

std::uint32_t CodecTag(const std::string& tag, const std::string& specifier)
{
    if (tag.size() != 4)
        throw Usage("codec-tag", specifier + "=" + tag + ": a codec tag has four characters (hvc1, hev1, avc1)");
    // MKTAG puts the first character in the lowest byte: "hvc1" becomes 0x31637668.
    return MKTAG(tag[0], tag[1], tag[2], tag[3]);
}

int Degrees(const std::string& text, const std::string& specifier)
{
    // Compared as text, so "090", "-90" and "90.0" are refused rather than read as numbers.
    for (const int degrees : {0, 90, 180, 270})
        if (text == std::to_string(degrees))
            return degrees;
    throw Usage("rotate", specifier + "=" + text + ": DEGREES is 0, 90, 180 or 270");
}

// Compares FFmpeg's muxer name, not the file's extension. For a name not listed here ShapeTracks
// leaves the rotation out, or fails with --strict.
bool StoresDisplayMatrix(const AVFormatContext& output)
{
    const char* name = output.oformat->name;
    for (const char* holder : {"mp4", "mov", "ipod", "3gp", "3g2", "ismv", "psp"})
        if (std::strcmp(name, holder) == 0)
            return true;
    return false;
}

// Writes the 3x3 matrix into side data that the stream owns, in place of one it already has. 0
// degrees writes a matrix too, and so overrides a rotation carried over from the input.
void Rotate(AVStream& stream, int degrees)
{
    auto* matrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (matrix == nullptr)
        throw ToolError(AvErrorText(AVERROR(ENOMEM)));
    // FFmpeg's matrix turns counterclockwise; the option says how the picture is to be seen.
    av_display_rotation_set(matrix, -degrees);
}

}  // namespace

// The indices come back ascending and never empty: a specifier that matches nothing is a usage
// error, so that a mistyped one does not pass unnoticed.
std::vector<unsigned> MatchOutputStreams(const AVFormatContext& output, const std::string& option,
                                         const std::string& specifier)
{
    // The matcher reads the context and the stream only; both series declare them non-const.
    auto& context = const_cast<AVFormatContext&>(output);
    std::vector<unsigned> matched;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        // Negative: the specifier cannot be read; 0: this stream does not match; positive: it
        // does.
        const int result = avformat_match_stream_specifier(&context, context.streams[i], specifier.c_str());
        if (result < 0)
            throw Usage(option, specifier + ": no stream specifier FFmpeg can read (" + AvErrorText(result) + ")");
        if (result > 0)
            matched.push_back(i);
    }
    if (matched.empty())
        throw Usage(option,
                    specifier + ": matches none of the output's " + std::to_string(context.nb_streams) + " streams");
    return matched;
}

// One delay in microseconds per entry of streams, in the same order, 0 where no --delay names it.
// The last match wins and nothing is added up: with video and two audios, "a" at 200000 and then
// "a:1" at 500000 give 0, 200000, 500000.
std::vector<std::int64_t> StreamDelays(const Options& options, const std::vector<const AVStream*>& streams)
{
    std::vector<std::int64_t> delays(streams.size(), 0);
    if (options.delays.empty())
        return delays;
    // The streams as the output will have them, to match the specifiers against.
    int error = 0;
    // FFmpeg matches specifiers against a format context, so one is filled with the streams. It
    // serves the matching alone: no header or packet is written to it here.
    Proc::Ffmpeg::OutputFormatPtr scratch = Proc::Ffmpeg::OpenOutput("matroska", "", error);
    if (!scratch)
        throw ToolError("--delay: " + AvErrorText(error));
    // Streams are appended in order, so an index matched in the scratch context is also the index
    // into streams and delays. Type, tags and disposition are copied because specifiers can select
    // by them ("a", "m:language:eng", "V", which passes over attached pictures).
    for (const AVStream* stream : streams) {
        AVStream* copy = avformat_new_stream(scratch.get(), nullptr);
        if (copy == nullptr || avcodec_parameters_copy(copy->codecpar, stream->codecpar) < 0 ||
            av_dict_copy(&copy->metadata, stream->metadata, 0) < 0)
            throw ToolError("--delay: " + AvErrorText(AVERROR(ENOMEM)));
        copy->disposition = stream->disposition;
    }
    for (const Options::Delay& delay : options.delays)
        for (const unsigned index : MatchOutputStreams(*scratch, "delay", delay.specifier))
            delays[index] = delay.microseconds;
    return delays;
}

// Applies the settings in the order given, then the file's own tags. Returns, per output stream,
// the disposition flags the settings asked for, apart from those it merely had before. A rotation
// the container cannot hold goes into dropped once per stream, and into one warning for them all.
std::vector<int> ShapeTracks(const Options& options, AVFormatContext& output, const std::string& path,
                             std::vector<std::string>& dropped, std::vector<std::string>& warnings)
{
    std::vector<int> asked(output.nb_streams, 0);
    const ToolError outOfMemory(path + ": " + AvErrorText(AVERROR(ENOMEM)));
    std::string unheld;
    for (const Options::TrackSetting& setting : options.trackSettings) {
        // Matched anew for each setting, since an earlier one may have changed what a specifier
        // sees (a language tag, say), but before this setting changes a stream, so that its own
        // work does not alter its list.
        const std::vector<unsigned> streams = MatchOutputStreams(output, OptionName(setting.what), setting.specifier);
        for (const unsigned index : streams) {
            AVStream& stream = *output.streams[index];
            switch (setting.what) {
            case What::Language:
            case What::Title:
                // An empty value is stored as an empty tag here, unlike --metadata below, where it
                // removes the key.
                if (av_dict_set(&stream.metadata, setting.what == What::Language ? "language" : "title",
                                setting.value.c_str(), 0) < 0)
                    throw outOfMemory;
                break;
            case What::Default:
                // One default per kind: the others of this kind lose it.
                for (unsigned other = 0; other < output.nb_streams; ++other)
                    if (output.streams[other]->codecpar->codec_type == stream.codecpar->codec_type)
                        output.streams[other]->disposition &= ~AV_DISPOSITION_DEFAULT;
                break;
            case What::Forced:
                stream.disposition |= AV_DISPOSITION_FORCED;
                asked[index] |= AV_DISPOSITION_FORCED;
                break;
            case What::Disposition: {
                const int before = stream.disposition;
                stream.disposition = ApplyDisposition(stream.disposition, setting.value, setting.specifier);
                // Adds the flags this setting newly turned on and drops those no longer set. With
                // default (1) present, "+forced" gives 0x41 and asked becomes 0x40; a following
                // "-forced" gives 1 and asked returns to 0. A flag named but already set is not
                // recorded.
                asked[index] = (asked[index] | (stream.disposition & ~before)) & stream.disposition;
                break;
            }
            case What::CodecTag:
                stream.codecpar->codec_tag = CodecTag(setting.value, setting.specifier);
                break;
            case What::Rotate: {
                // Read before the container is looked at, so that a wrong DEGREES is a usage error
                // whatever the output is.
                const int degrees = Degrees(setting.value, setting.specifier);
                if (StoresDisplayMatrix(output)) {
                    Rotate(stream, degrees);
                    break;
                }
                const std::string what = "stream " + std::to_string(index) + " rotation";
                if (options.strict)
                    throw ToolError(path + ": the " + std::string(output.oformat->name) + " container cannot hold " +
                                    what + " (--rotate " + setting.specifier + "=" + setting.value +
                                    "; MP4 and MOV can) (--strict)");
                dropped.push_back(what);
                unheld += (unheld.empty() ? "" : ", ") + what;
                break;
            }
            }
        }
        // Set after the others lost it, so that "--default a" keeps every audio it names.
        if (setting.what == What::Default)
            for (const unsigned index : streams) {
                output.streams[index]->disposition |= AV_DISPOSITION_DEFAULT;
                asked[index] |= AV_DISPOSITION_DEFAULT;
            }
    }
    if (!unheld.empty())
        warnings.push_back(path + ": the " + std::string(output.oformat->name) + " container cannot hold " + unheld +
                           "; left out");
    // A null value makes av_dict_set delete the key, so an empty value removes a tag the output
    // would otherwise carry.
    for (const auto& [key, value] : options.metadata)
        if (av_dict_set(&output.metadata, key.c_str(), value.empty() ? nullptr : value.c_str(), 0) < 0)
            throw outOfMemory;
    return asked;
}

// Judges by the leading bytes, never by the file's name. The signatures come before the text test,
// because a file such as a PDF may begin with, or consist of, bytes that pass as text.
std::string MimeTypeOf(const std::string& bytes)
{
    // The size is passed along because a signature may hold NUL bytes, where a C string would end.
    // Input shorter than the signature compares unequal.
    const auto starts = [&](const char* magic, std::size_t size) { return bytes.compare(0, size, magic, size) == 0; };
    if (starts("\0\1\0\0", 4) || starts("true", 4))
        return "font/ttf";
    if (starts("OTTO", 4))
        return "font/otf";
    if (starts("ttcf", 4))
        return "font/collection";
    if (starts("wOFF", 4))
        return "font/woff";
    if (starts("wOF2", 4))
        return "font/woff2";
    if (starts("\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return "image/png";
    if (starts("GIF8", 4))
        return "image/gif";
    // RIFF wraps other formats too, such as WAV and AVI, so the form name at byte 8 decides; those
    // fall through to the tests below.
    if (starts("RIFF", 4) && bytes.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    if (starts("%PDF", 4))
        return "application/pdf";
    // Bytes from 0x80 up pass, so UTF-8 counts as text, while a NUL rules it out. Without the
    // cast, 0xC3 would be negative where char is signed and would fail the comparison with 0x20.
    const bool text = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 || byte == '\n' || byte == '\r' || byte == '\t';
    });
    // all_of is true for no bytes at all, so an empty file needs its own check to come out as
    // application/octet-stream.
    return text && !bytes.empty() ? "text/plain" : "application/octet-stream";
}

// Reads each file before asking whether the container takes attachments, so an unreadable or
// oversized one fails the run in either case. Where none are held, the file is left out and
// reported, or with --strict the run fails.
void AttachFiles(const Options& options, Muxer& muxer, std::vector<std::string>& dropped,
                 std::vector<std::string>& warnings)
{
    // A file attached is held whole in the header: anything larger is no font or cover.
    constexpr std::streamsize MAX_ATTACHMENT = 64 << 20;
    std::string unheld;
    for (const std::string& path : options.attach) {
        std::ifstream in(path, std::ios::binary);
        // One byte more than the limit tells a file of exactly 64 MiB (67108864 bytes, accepted)
        // from a larger one without asking for its size or reading the rest.
        std::string bytes(static_cast<std::size_t>(MAX_ATTACHMENT) + 1, '\0');
        in.read(bytes.data(), MAX_ATTACHMENT + 1);
        // A file shorter than the buffer sets both failbit and eofbit, which is the usual case
        // here; a failure without end of file, as when the file did not open, is an error.
        if (!in && !in.eof())
            throw ToolError(path + ": cannot read the file to attach");
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (static_cast<std::streamsize>(bytes.size()) > MAX_ATTACHMENT)
            throw ToolError(path + ": is too large to attach (at most 64 MiB)");
        // The attachment carries the last path component alone: "fonts/a.ttf" is stored as
        // "a.ttf".
        const std::string name = std::filesystem::path(path).filename().string();
        if (RulesOf(muxer.FormatName()).coverAsAttachment) {
            muxer.AddAttachment(name, MimeTypeOf(bytes), bytes);
            continue;
        }
        if (options.strict)
            throw ToolError(muxer.Path() + ": the " + std::string(muxer.FormatName()) +
                            " container holds no attachments (--attach " + path + "; mkv does) (--strict)");
        dropped.push_back("attachment " + name);
        unheld += (unheld.empty() ? "" : ", ") + name;
    }
    if (!unheld.empty())
        warnings.push_back(muxer.Path() + ": the " + std::string(muxer.FormatName()) +
                           " container holds no attachments; left out: " + unheld);
}

}  // namespace Ombrix::Tools
