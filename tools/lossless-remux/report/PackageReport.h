#pragma once
// What a streaming package holds once written (OUTPUT NAME.m3u8 or NAME.mpd, its media in the folder
// NAME beside it): filled in by the packager (writing/Package.h) once its manifests are written,
// printed here as the report's "package" object (docs/report.schema.json) and as a few plain lines.

#include <string>
#include <vector>

namespace Ombrix::Tools {

// One segment of one media playlist, as the package states it.
struct SegmentReport {
    std::string uri;  // relative to the package's top (the folder its manifests are in)
    double seconds = 0;
};

// The segments of one playlist's streams: one stream's (CMAF segments) or all of them muxed
// together (MPEG-TS segments).
struct MediaPlaylistReport {
    // The HLS media playlist, relative to the package's top; empty when the package keeps none (a
    // DASH package alone states the same segments in its MPD).
    std::string uri;
    std::vector<unsigned> streams;  // the output streams its segments carry
    std::vector<SegmentReport> segments;

    double Seconds() const;  // the segments' durations together
};

struct PackageReport {
    std::vector<std::string> manifests;  // what took a name at the package's top, OUTPUT first
    std::string mediaFolder;
    bool tsSegments = false;                     // MPEG-TS segments, else CMAF (fragmented MP4)
    std::vector<MediaPlaylistReport> playlists;  // in the order of their streams
    double targetSeconds = 0;
    double longestSeconds = 0;
    double shortestSeconds = 0;
    double worstDeviationSeconds = 0;  // the largest |duration - target| of all but each playlist's last
};

// "hls" for a .m3u8 manifest, "dash" for a .mpd one.
std::string ManifestKind(const std::string& manifest);

// {"folder": ..., "manifests": [{"path": ..., "kind": "hls"}, ...], "segment_format": "cmaf",
//  "target_seconds": ..., ..., "media": [{"streams": [0], "playlist": ... or null, "segments": N,
//  "seconds": ...}, ...]}
std::string PackageJson(const PackageReport& package);
// The summary's lines: the manifests and the media folder, then one line per media playlist with its
// streams, its segments and their duration. Names are shown through Printable.
std::string PackageText(const PackageReport& package);

}  // namespace Ombrix::Tools
