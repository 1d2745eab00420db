// The manifests' text: tidied media playlists, the master playlist, the MPD's base URL.

#include "tools/lossless-remux/writing/PackageManifests.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Ombrix::Tools {

namespace {

// Turns what libavformat's muxers wrote into the text a package publishes, working in memory and
// leaving the reading and writing of files to the caller. Package::Finish calls DescribeStreams
// first, passes each media playlist through TidyMediaPlaylist, stores the peak bit rate measured
// from the returned segments in the same ManifestStreams, and only then makes the master playlist.
// The tag constants include their colon, so a tag's value begins exactly at the constant's length.
constexpr const char* INF = "#EXTINF:";
constexpr const char* TARGET = "#EXT-X-TARGETDURATION:";
constexpr const char* TYPE = "#EXT-X-PLAYLIST-TYPE:";
constexpr const char* STREAM_INF = "#EXT-X-STREAM-INF:";

bool StartsWith(const std::string& text, const char* prefix)
{
    // Starting rfind at 0 lets it match only at the beginning, so the rest of the line is not
    // searched.
    return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline leaves the carriage return of a CRLF ending, which would otherwise become part
        // of a segment's URI and so of the file name Finish looks up.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// avc1.PPCCLL: profile, constraint flags and level of the first sequence parameter set, from an
// avcC record or from Annex B start codes.
std::string AvcName(const AVCodecParameters& codec)
{
    const std::uint8_t* data = codec.extradata;
    const int size = codec.extradata_size;
    const std::uint8_t* sps = nullptr;
    // An avcC record begins with version 1 and then holds the three bytes wanted: 01 64 00 28
    // gives avc1.640028. Four bytes are the least that can hold them.
    if (size >= 4 && data[0] == 1) {
        sps = data + 1;
    } else {
        // The bound keeps data[i + 6], the last of the three bytes after the NAL header, inside
        // the extradata. A four-byte start code is found too, at its second zero.
        for (int i = 0; i + 6 < size && sps == nullptr; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7)
                sps = data + i + 4;
    }
    if (sps == nullptr)
        return {};
    char name[16];
    std::snprintf(name, sizeof name, "avc1.%02x%02x%02x", sps[0], sps[1], sps[2]);
    return name;
}

std::string CodecName(const AVCodecParameters& codec)
{
    switch (codec.codec_id) {
    case AV_CODEC_ID_H264:
        return AvcName(codec);
    case AV_CODEC_ID_AAC: {
        // The audio object type of the AudioSpecificConfig (2: AAC LC where none is stated).
        const int type = codec.extradata_size >= 1 ? codec.extradata[0] >> 3 : 0;
        // The type is the first byte's top five bits: 0x12 >> 3 is 2. Missing extradata (0) and
        // the escape value 31 both come out as 2.
        return "mp4a.40." + std::to_string(type > 0 && type < 31 ? type : 2);
    }
    case AV_CODEC_ID_MP3:
        return "mp4a.40.34";
    case AV_CODEC_ID_AC3:
        return "ac-3";
    case AV_CODEC_ID_EAC3:
        return "ec-3";
    case AV_CODEC_ID_OPUS:
        return "opus";
    case AV_CODEC_ID_FLAC:
        return "fLaC";
    default:
        return {};
    }
}

std::string Attribute(const char* name, const std::string& value)
{
    return std::string(",") + name + "=" + value;
}

std::string FrameRateText(double framesPerSecond)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", framesPerSecond);
    return text;
}

}  // namespace

// The first video stream with a nonzero width supplies the size and frame rate, while every stream
// adds to the codec list. peakBitsPerSecond is not set here; Finish fills it in from the segment
// files.
ManifestStreams DescribeStreams(const AVFormatContext& written)
{
    ManifestStreams streams;
    bool known = true;
    std::string codecs;
    for (unsigned i = 0; i < written.nb_streams; ++i) {
        const AVStream& stream = *written.streams[i];
        const AVCodecParameters& codec = *stream.codecpar;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO && streams.width == 0) {
            streams.width = codec.width;
            streams.height = codec.height;
            // The average rate is preferred; r_frame_rate stands in when the average is unset.
            const AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
            if (rate.num > 0 && rate.den > 0)
                streams.framesPerSecond = av_q2d(rate);
        }
        const std::string name = CodecName(codec);
        known = known && !name.empty();
        codecs += (codecs.empty() ? "" : ",") + name;
    }
    // One unnamed codec withholds the whole list, since a partial CODECS would misstate what a
    // player needs; MasterPlaylist then omits the attribute.
    if (known)
        streams.codecs = codecs;
    return streams;
}

std::string UriEscape(const std::string& name)
{
    std::string escaped;
    // Bytes are taken as unsigned so that those above 0x7F print as two hex digits and fit code: a
    // space becomes %20, a UTF-8 é becomes %C3%A9. A slash is escaped as well, so callers append
    // their separator afterwards.
    for (const unsigned char c : name) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            escaped += static_cast<char>(c);
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            escaped += code;
        }
    }
    return escaped;
}

// Works in two passes because the target duration stands ahead of the segments it must cover: the
// first collects the segments and the longest rounded duration, the second writes the text. With 6
// stated and segments of 6.006 and 7.5 seconds, the target becomes 8.
MediaPlaylist TidyMediaPlaylist(const std::string& text)
{
    MediaPlaylist playlist;
    std::vector<std::string> kept;
    // Negative means no EXTINF is waiting for its URI; other tags may stand between the two
    // without losing the duration.
    double pending = -1;
    long target = 0;
    for (const std::string& line : Lines(text)) {
        // The old type line is dropped because the second pass writes VOD right after the target
        // duration; keeping it would state the type twice.
        if (StartsWith(line, "#EXT-X-PROGRAM-DATE-TIME:") || StartsWith(line, TYPE))
            continue;
        if (StartsWith(line, INF)) {
            // strtod stops at the comma that ends the duration, so a title after it does no harm.
            pending = std::strtod(line.c_str() + std::char_traits<char>::length(INF), nullptr);
            target = std::max(target, std::lround(pending));
        } else if (!line.empty() && line[0] != '#' && pending >= 0) {
            playlist.segments.push_back({line, pending});
            pending = -1;
        }
        kept.push_back(line);
    }
    for (const std::string& line : kept) {
        if (StartsWith(line, TARGET)) {
            // Never below what the packager stated, never below any rounded segment.
            const long stated = std::strtol(line.c_str() + std::char_traits<char>::length(TARGET), nullptr, 10);
            playlist.text += TARGET + std::to_string(std::max({stated, target, 1L})) + "\n";
            playlist.text += std::string(TYPE) + "VOD\n";
        } else {
            playlist.text += line + "\n";
        }
    }
    return playlist;
}

// The muxer wrote its URIs relative to the media folder, but this playlist is placed one level
// above it, so each needs the folder's prefix.
std::string TidyMasterPlaylist(const std::string& text, const std::string& prefix, const ManifestStreams& streams)
{
    std::string out;
    for (std::string line : Lines(text)) {
        if (!line.empty() && line[0] != '#') {
            line = prefix + line;
        } else if (const std::size_t uri = line.find("URI=\""); uri != std::string::npos) {
            // The 5 skips URI=" so the prefix lands inside the quotes: URI="a.m3u8" with prefix
            // film/ becomes URI="film/a.m3u8".
            line.insert(uri + 5, prefix);
        }
        if (StartsWith(line, STREAM_INF) && streams.framesPerSecond > 0 &&
            line.find("FRAME-RATE=") == std::string::npos)
            line += Attribute("FRAME-RATE", FrameRateText(streams.framesPerSecond));
        out += line + "\n";
    }
    return out;
}

std::string MasterPlaylist(const ManifestStreams& streams, const std::string& uri)
{
    // BANDWIDTH is mandatory in this tag, so it is written as at least 1 even when no segment's
    // size could be measured.
    std::string info =
        std::string(STREAM_INF) + "BANDWIDTH=" + std::to_string(std::max<std::uint64_t>(streams.peakBitsPerSecond, 1));
    if (streams.width > 0)
        info += Attribute("RESOLUTION", std::to_string(streams.width) + "x" + std::to_string(streams.height));
    if (streams.framesPerSecond > 0)
        info += Attribute("FRAME-RATE", FrameRateText(streams.framesPerSecond));
    // The quotes are needed because the list itself contains commas, which otherwise separate
    // attributes.
    if (!streams.codecs.empty())
        info += Attribute("CODECS", "\"" + streams.codecs + "\"");
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n" + info + "\n" + uri + "\n";
}

// Relative segment names in the MPD resolve against this element, so they need no rewriting. Text
// with neither insertion point is returned unchanged.
std::string WithBaseUrl(const std::string& mpd, const std::string& prefix)
{
    // BaseURL comes after ProgramInformation, before the periods.
    std::size_t at = mpd.find("</ProgramInformation>");
    if (at != std::string::npos) {
        at += std::char_traits<char>::length("</ProgramInformation>");
    } else if (const std::size_t open = mpd.find("<MPD"); open != std::string::npos) {
        // Searching from the MPD tag passes over the > that closes an XML declaration.
        at = mpd.find('>', open);
        // npos must stay as it is: adding 1 would wrap it to 0 and put the element before
        // everything else.
        at = at == std::string::npos ? at : at + 1;
    }
    if (at == std::string::npos)
        return mpd;
    // prefix is percent-encoded: no character of it needs XML's escapes.
    return mpd.substr(0, at) + "\n\t<BaseURL>" + prefix + "</BaseURL>" + mpd.substr(at);
}

}  // namespace Ombrix::Tools
