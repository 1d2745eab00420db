#pragma once
// A streaming package for the web: OUTPUT NAME.m3u8 (HLS) or NAME.mpd (DASH) is its manifest, and
// its media go into the folder NAME beside it (init and media segments, the media playlists).
//
// The segments are cut by libavformat's own packagers: the dash muxer for CMAF (fragmented MP4)
// segments, which HLS and DASH then share (its HLS playlists name the same files), and the hls
// muxer for MPEG-TS segments. Both cut every stream at the first video key frame at or after each
// multiple of the target duration (audio alone: at its packets), so a segment starts with a key
// frame, lasts at most the target plus one GOP, and is never empty.
//
// All or nothing: those muxers write every file by name, so they write into a private folder that
// this process makes beside OUTPUT (mode 0700: no one else can put or swap anything in it). Finish
// writes the manifests at the package's top (the HLS master playlist with CODECS, BANDWIDTH,
// RESOLUTION and FRAME-RATE, its media playlists marked VOD with a target duration that covers every
// rounded segment; the MPD with the media folder as its base URL). Place then moves the package out:
// an older media folder of this tool's aside, the new one in, the manifests over OUTPUT, the older
// media removed. Until Place, the destructor removes the private folder and all it holds. A folder
// NAME that this tool did not write (it lacks the package's mark) is never replaced: the run is
// refused before anything is written.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/lossless-remux/report/PackageReport.h"

struct AVFormatContext;

namespace Ombrix::Tools {

struct PackageChoice {
    double segmentSeconds = 6;  // --segment-duration
    bool tsSegments = false;    // --segment-format ts: MPEG-TS segments (HLS only)
    bool hlsAndDash = false;    // --hls-and-dash: both manifests over the same segments
};

// True when output (or formatName) asks for a package: a name ending in .m3u8 or .mpd, or the
// format hls or dash.
bool IsPackage(const std::string& output, const std::string& formatName);

class Package {
public:
    // Checks OUTPUT (a package name, a folder NAME beside it that is absent or this tool's) and
    // makes the private folder. Throws ToolError naming OUTPUT (usage status for a bad choice).
    Package(const std::string& output, const std::string& formatName, const PackageChoice& choice);
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    // Removes the private folder and everything in it unless Place succeeded.
    ~Package();

    // The muxer that cuts the segments ("dash" or "hls"), the name it writes its own manifest at (in
    // the private folder), and its options, in FFmpeg's key/value form.
    const char* MuxerName() const;
    const std::string& MuxerUrl() const { return muxerUrl; }
    std::vector<std::pair<std::string, std::string>> MuxerOptions(bool hasVideo) const;

    // Once the muxer's trailer is written: the package's manifests at its top, from what the muxer
    // wrote and the streams of written (its context). Throws ToolError.
    void Finish(const AVFormatContext& written);
    // The manifest a reader of the finished package opens (in the private folder until Place), and
    // the demuxer that reads it.
    std::string ReadBackUrl() const;
    const char* ReadBackFormat() const;
    // What Finish found: the segments and their durations.
    const PackageReport& Report() const { return report; }
    // Moves the finished package into OUTPUT's folder; sync: flushed to the disk first. Throws
    // ToolError (the package is then removed, an older one left as it was).
    void Place(bool sync);

private:
    std::string output;      // OUTPUT as named
    std::string folder;      // OUTPUT's folder
    std::string name;        // NAME: OUTPUT's file name without its extension
    std::string privateDir;  // the private folder, a path
    std::string muxerUrl;
    PackageChoice choice;
    bool hls = false;   // an HLS master playlist at the top
    bool dash = false;  // an MPD at the top
    bool placed = false;
    PackageReport report;
};

}  // namespace Ombrix::Tools
