// A package in the report, as JSON and as text.

#include "tools/lossless-remux/report/PackageReport.h"

#include <algorithm>
#include <cstdio>

#include "tools/lossless-remux/report/Json.h"
#include "tools/lossless-remux/report/PlainText.h"
#include "tools/lossless-remux/report/Report.h"

namespace Ombrix::Tools {

namespace {

// Formats a filled-in package report in two ways: PackageJson as one JSON object, PackageText as
// indented lines for people. Both walk the manifests and then the playlists, and both take a
// playlist's duration from MediaPlaylistReport::Seconds, so the two start from the same figure.
// JSON names go through JsonNameFields, which keeps their exact bytes; text names go through
// Printable, so that none can break a line.
std::string SecondsShown(double seconds)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Taken from this playlist's own segments, apart from the package-wide longestSeconds; a playlist
// without segments yields 0.
std::string Longest(const MediaPlaylistReport& playlist)
{
    double longest = 0;
    for (const SegmentReport& segment : playlist.segments)
        longest = std::max(longest, segment.seconds);
    return SecondsJson(longest);
}

// "stream 0", "streams 0, 1".
std::string StreamsShown(const std::vector<unsigned>& streams)
{
    std::string out = streams.size() == 1 ? "stream " : "streams ";
    for (std::size_t i = 0; i < streams.size(); ++i)
        out += (i > 0 ? ", " : "") + std::to_string(streams[i]);
    return out;
}

}  // namespace

// Summed anew at each call, so it follows any change to segments; 0 when there are none.
double MediaPlaylistReport::Seconds() const
{
    double total = 0;
    for (const SegmentReport& segment : segments)
        total += segment.seconds;
    return total;
}

std::string ManifestKind(const std::string& manifest)
{
    // By the text: a name need not be one the system's code page can convert (Windows).
    const std::string mpd = ".mpd";
    // The length test must come first: for a name shorter than ".mpd" the subtraction would wrap
    // and compare would throw. Case counts, and whatever does not end in exactly ".mpd" is "hls".
    const bool dash =
        manifest.size() >= mpd.size() && manifest.compare(manifest.size() - mpd.size(), mpd.size(), mpd) == 0;
    return dash ? "dash" : "hls";
}

std::string PackageJson(const PackageReport& package)
{
    std::string manifests;
    // The std::string around the separator is needed: two character pointers cannot be added.
    for (const std::string& manifest : package.manifests)
        manifests += std::string(manifests.empty() ? "" : ", ") + "{" + JsonNameFields("path", manifest) +
                     ", \"kind\": \"" + ManifestKind(manifest) + "\"}";
    std::string media;
    for (const MediaPlaylistReport& playlist : package.playlists) {
        std::string streams;
        for (const unsigned stream : playlist.streams)
            streams += (streams.empty() ? "" : ", ") + std::to_string(stream);
        // A playlist without a uri still gets its "playlist" field, as null, so each media object
        // keeps that key.
        media += std::string(media.empty() ? "" : ", ") + "{\"streams\": [" + streams + "], " +
                 (playlist.uri.empty() ? std::string("\"playlist\": null") : JsonNameFields("playlist", playlist.uri)) +
                 ", \"segments\": " + std::to_string(playlist.segments.size()) +
                 ", \"seconds\": " + SecondsJson(playlist.Seconds()) + ", \"longest_seconds\": " + Longest(playlist) +
                 "}";
    }
    return "{" + JsonNameFields("folder", package.mediaFolder) + ", \"manifests\": [" + manifests +
           "], \"segment_format\": " + (package.tsSegments ? "\"ts\"" : "\"cmaf\"") +
           ", \"target_seconds\": " + SecondsJson(package.targetSeconds) +
           ", \"longest_seconds\": " + SecondsJson(package.longestSeconds) +
           ", \"shortest_seconds\": " + SecondsJson(package.shortestSeconds) +
           ", \"worst_deviation_seconds\": " + SecondsJson(package.worstDeviationSeconds) + ", \"media\": [" + media +
           "]}";
}

std::string PackageText(const PackageReport& package)
{
    std::string manifests;
    for (const std::string& manifest : package.manifests)
        manifests += (manifests.empty() ? "" : ", ") + Printable(manifest) + " (" + ManifestKind(manifest) + ")";
    std::string out = "  package: " + manifests + "; media in " + Printable(package.mediaFolder) + " (" +
                      (package.tsSegments ? "MPEG-TS" : "CMAF") + " segments of " +
                      SecondsShown(package.targetSeconds) + ", longest " + SecondsShown(package.longestSeconds) + ")\n";
    for (const MediaPlaylistReport& playlist : package.playlists) {
        // Here an empty uri drops out together with its comma: "stream 0: 3 segments, 12.000 s".
        out += "    " + StreamsShown(playlist.streams) + ": " +
               (playlist.uri.empty() ? std::string() : Printable(playlist.uri) + ", ") +
               Counted(playlist.segments.size(), "segment") + ", " + SecondsShown(playlist.Seconds()) + "\n";
    }
    return out;
}

}  // namespace Ombrix::Tools
