#pragma once
// The text of a package's manifests (Package.h): what the packagers wrote, tidied, and the
// manifests at the package's top. Pure functions of text and stream descriptions, no files.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lossless-remux/writing/Package.h"

struct AVFormatContext;

namespace Ombrix::Tools {

// What an HLS master playlist states of the presentation.
struct ManifestStreams {
    int width = 0;  // of the first video stream; 0: none
    int height = 0;
    double framesPerSecond = 0;  // 0: not known
    // RFC 6381 names of every stream's codec (avc1.64001f, mp4a.40.2, ...); empty when one of them
    // is not known, since CODECS must name them all or be left out.
    std::string codecs;
    std::uint64_t peakBitsPerSecond = 0;  // the largest segment's rate; 0: not known
};
ManifestStreams DescribeStreams(const AVFormatContext& written);

// A name as a URI's path segment: everything but RFC 3986's unreserved characters percent-encoded.
std::string UriEscape(const std::string& name);

struct MediaPlaylist {
    struct Segment {
        std::string uri;
        double seconds = 0;
    };
    std::string text;
    std::vector<Segment> segments;
};
// An HLS media playlist as a VOD package states it: #EXT-X-PLAYLIST-TYPE:VOD, a target duration
// that covers every segment's duration rounded to the nearest second, no wall-clock times.
MediaPlaylist TidyMediaPlaylist(const std::string& text);

// The dash muxer's master playlist with its URIs below prefix and the frame rate stated.
std::string TidyMasterPlaylist(const std::string& text, const std::string& prefix, const ManifestStreams& streams);
// A master playlist of one variant (the TS segments' muxed playlist at uri).
std::string MasterPlaylist(const ManifestStreams& streams, const std::string& uri);

// The MPD with prefix as its base URL, so that it names the media folder from the package's top.
std::string WithBaseUrl(const std::string& mpd, const std::string& prefix);

}  // namespace Ombrix::Tools
