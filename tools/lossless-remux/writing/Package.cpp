// The streaming package: its private folder, the packagers' options, the manifests at its top, and
// the move into OUTPUT's folder.

#include "tools/lossless-remux/writing/Package.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/platform/Platform.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/writing/PackageManifests.h"

namespace fs = std::filesystem;

namespace Ombrix::Tools {

namespace {

// A media folder this tool wrote holds this file, which names the package's manifests one per line:
// only such a folder is ever replaced, and with it the manifests it names.
constexpr const char* PACKAGE_MARK = ".lossless-remux-package";
// The dash muxer's own master playlist, and the one the read-back opens, inside the media folder.
constexpr const char* MUXER_MASTER = "master.m3u8";
constexpr const char* READ_BACK_MASTER = ".read-back.m3u8";

std::string Extension(const std::string& path)
{
    return fs::path(path).extension().string();
}

std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(path.string() + ": cannot read what the packager wrote");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWhole(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw ToolError(path.string() + ": cannot write");
}

// A name no one else has in folder: the folder is made here, so it is this process's alone.
fs::path MakePrivateFolder(const fs::path& folder, const std::string& name)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        const fs::path made = folder / ("." + name + "." + suffix + ".part");
        std::error_code error;
        if (fs::create_directory(made, error)) {
            fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, error);
            if (error)
                throw ToolError(made.string() + ": cannot make it private: " + error.message());
            return made;
        }
        if (error && error != std::errc::file_exists)
            throw ToolError(folder.string() + ": cannot make the package's folder: " + error.message());
    }
    throw ToolError(folder.string() + ": cannot make the package's folder");
}

// --fsync: every file and folder of the tree on the disk, the folders after what they hold.
void SyncTree(const fs::path& root)
{
    std::vector<fs::path> folders{root};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory())
            folders.push_back(entry.path());
        else
            SyncPath(entry.path().string());
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        SyncPath(folder->string());
}

}  // namespace

bool IsPackage(const std::string& output, const std::string& formatName)
{
    if (!formatName.empty())
        return formatName == "hls" || formatName == "dash";
    const std::string extension = Extension(output);
    return extension == ".m3u8" || extension == ".mpd";
}

Package::Package(const std::string& output, const std::string& formatName, const PackageChoice& choice)
    : output(output), choice(choice)
{
    const std::string extension = Extension(output);
    hls = extension == ".m3u8" || formatName == "hls" || choice.hlsAndDash;
    dash = extension == ".mpd" || formatName == "dash" || choice.hlsAndDash;
    if (output == "-")
        throw ToolError("-: a package is many files; name its manifest (NAME.m3u8 or NAME.mpd)", EXIT_USAGE);
    if (extension != ".m3u8" && extension != ".mpd")
        throw ToolError(output + ": a package's manifest is named NAME.m3u8 (HLS) or NAME.mpd (DASH)", EXIT_USAGE);
    if (choice.tsSegments && dash)
        throw ToolError(output + ": --segment-format ts is for HLS alone; DASH takes CMAF segments (fmp4)", EXIT_USAGE);
    const fs::path path(output);
    folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    name = path.stem().string();
    if (name.empty() || name[0] == '.')
        throw ToolError(output + ": a package needs a NAME that does not begin with '.'", EXIT_USAGE);

    // What the package will replace must be a package of this tool's: never a folder or file of
    // someone else's that happens to have the name.
    std::error_code error;
    const fs::path media = fs::path(folder) / name;
    const fs::file_status mediaStatus = fs::symlink_status(media, error);
    if (fs::exists(mediaStatus) &&
        (!fs::is_directory(mediaStatus) || !fs::is_regular_file(fs::symlink_status(media / PACKAGE_MARK, error))))
        throw ToolError(output + ": " + media.string() +
                        " exists and holds no package of this tool; choose another OUTPUT or move it away");
    for (const char* manifest : {".m3u8", ".mpd"}) {
        const fs::path top = fs::path(folder) / (name + manifest);
        const fs::file_status status = fs::symlink_status(top, error);
        if (fs::exists(status) && !fs::is_regular_file(status))
            throw ToolError(output + ": " + top.string() + " exists and is no manifest file");
    }
    if (!fs::is_directory(folder, error))
        throw ToolError(output + ": the folder " + folder + " does not exist");

    privateDir = MakePrivateFolder(folder, name).string();
    try {
        fs::create_directory(fs::path(privateDir) / name);
        WriteWhole(fs::path(privateDir) / name / PACKAGE_MARK,
                   std::string(hls ? name + ".m3u8\n" : "") + (dash ? name + ".mpd\n" : ""));
    } catch (...) {
        fs::remove_all(privateDir, error);
        throw;
    }
    muxerUrl = (fs::path(privateDir) / name / (choice.tsSegments ? "index.m3u8" : name + ".mpd")).string();
}

Package::~Package()
{
    std::error_code ignored;
    if (!privateDir.empty())
        fs::remove_all(privateDir, ignored);
}

const char* Package::MuxerName() const
{
    return choice.tsSegments ? "hls" : "dash";
}

std::vector<std::pair<std::string, std::string>> Package::MuxerOptions(bool hasVideo) const
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", choice.segmentSeconds);
    if (choice.tsSegments) {
        std::vector<std::pair<std::string, std::string>> options = {
            {"hls_time", seconds},
            {"hls_list_size", "0"},
            {"hls_playlist_type", "vod"},
            {"hls_segment_type", "mpegts"},
            {"hls_segment_filename", (fs::path(privateDir) / name / "seg-%05d.ts").string()},
        };
        if (hasVideo)
            options.push_back({"hls_flags", "independent_segments"});
        return options;
    }
    return {
        {"seg_duration", seconds},
        {"use_template", "1"},
        {"use_timeline", "1"},
        {"dash_segment_type", "mp4"},
        {"init_seg_name", "init-$RepresentationID$.$ext$"},
        {"media_seg_name", "seg-$RepresentationID$-$Number%05d$.$ext$"},
        // The wall clock would make two runs on the same input differ.
        {"write_prft", "0"},
        // Its HLS playlists serve the read-back too (Finish), whether HLS was asked for or not.
        {"hls_playlist", "1"},
        {"hls_master_name", MUXER_MASTER},
    };
}

void Package::Finish(const AVFormatContext& written)
{
    const fs::path top(privateDir);
    const fs::path media = top / name;
    const std::string prefix = UriEscape(name) + "/";
    ManifestStreams streams = DescribeStreams(written);
    report.targetSeconds = choice.segmentSeconds;
    // The report names them as OUTPUT was named: "film", not "./film".
    const fs::path named = fs::path(output).parent_path();
    report.mediaFolder = (named / name).string();
    report.tsSegments = choice.tsSegments;

    // The media playlists: VOD, their target duration covering every rounded segment, no wall clock.
    std::vector<fs::path> playlists;
    if (choice.tsSegments) {
        playlists.push_back(media / "index.m3u8");
    } else {
        // Every stream's playlist a variant of its own, in the order of the streams: libavformat's
        // HLS reader then gives the streams in that order, every packet of each (its DASH reader
        // leaves out a stream's first packet when it lies before 0).
        std::string readBack = "#EXTM3U\n";
        for (unsigned i = 0; i < written.nb_streams; ++i) {
            const std::string playlist = "media_" + std::to_string(i) + ".m3u8";
            playlists.push_back(media / playlist);
            readBack += "#EXT-X-STREAM-INF:BANDWIDTH=1\n" + playlist + "\n";
        }
        WriteWhole(media / READ_BACK_MASTER, readBack);
    }
    for (std::size_t p = 0; p < playlists.size(); ++p) {
        const fs::path& playlist = playlists[p];
        MediaPlaylist parsed = TidyMediaPlaylist(ReadWhole(playlist));
        WriteWhole(playlist, parsed.text);
        MediaPlaylistReport described;
        // Without HLS the playlists serve the read-back alone (Place removes them).
        if (hls)
            described.uri = name + "/" + playlist.filename().string();
        // CMAF: playlist i holds stream i; MPEG-TS: the one playlist holds them all.
        for (unsigned i = 0; i < written.nb_streams; ++i)
            if (choice.tsSegments || i == p)
                described.streams.push_back(i);
        std::vector<SegmentReport>& segments = described.segments;
        std::uint64_t peakBitsPerSecond = 0;
        for (const MediaPlaylist::Segment& segment : parsed.segments) {
            segments.push_back({name + "/" + segment.uri, segment.seconds});
            std::error_code error;
            const std::uintmax_t bytes = fs::file_size(media / segment.uri, error);
            if (!error && segment.seconds > 0)
                peakBitsPerSecond = std::max<std::uint64_t>(peakBitsPerSecond,
                                                            static_cast<std::uint64_t>(8.0 * bytes / segment.seconds));
        }
        streams.peakBitsPerSecond = std::max(streams.peakBitsPerSecond, peakBitsPerSecond);
        report.playlists.push_back(std::move(described));
    }
    bool any = false;
    for (const MediaPlaylistReport& playlist : report.playlists)
        for (std::size_t i = 0; i < playlist.segments.size(); ++i) {
            const double seconds = playlist.segments[i].seconds;
            report.longestSeconds = any ? std::max(report.longestSeconds, seconds) : seconds;
            report.shortestSeconds = any ? std::min(report.shortestSeconds, seconds) : seconds;
            any = true;
            // Each playlist's last segment holds what is left: shorter by nature.
            if (i + 1 < playlist.segments.size())
                report.worstDeviationSeconds =
                    std::max(report.worstDeviationSeconds, std::fabs(seconds - choice.segmentSeconds));
        }

    // The manifests at the top, naming the media folder.
    if (hls) {
        const std::string master = choice.tsSegments
                                       ? MasterPlaylist(streams, prefix + "index.m3u8")
                                       : TidyMasterPlaylist(ReadWhole(media / MUXER_MASTER), prefix, streams);
        WriteWhole(top / (name + ".m3u8"), master);
        report.manifests.push_back((named / (name + ".m3u8")).string());
    }
    if (!choice.tsSegments) {
        fs::remove(media / MUXER_MASTER);
        if (dash) {
            WriteWhole(top / (name + ".mpd"), WithBaseUrl(ReadWhole(media / (name + ".mpd")), prefix));
            report.manifests.push_back((named / (name + ".mpd")).string());
        }
    }
    // OUTPUT first.
    std::stable_partition(report.manifests.begin(), report.manifests.end(),
                          [&](const std::string& manifest) { return Extension(manifest) == Extension(output); });
}

std::string Package::ReadBackUrl() const
{
    // One presentation whose streams come in the order they were written (the top's manifests name
    // the same files through the media folder).
    return choice.tsSegments ? muxerUrl : (fs::path(privateDir) / name / READ_BACK_MASTER).string();
}

const char* Package::ReadBackFormat() const
{
    return "hls";
}

void Package::Place(bool sync)
{
    const fs::path top(privateDir);
    const fs::path media = fs::path(folder) / name;
    // The packager's own manifest served its read-back; the package names its media from the top.
    std::error_code ignored;
    if (!choice.tsSegments) {
        fs::remove(top / name / (name + ".mpd"), ignored);
        fs::remove(top / name / READ_BACK_MASTER, ignored);
        // Without HLS, its playlists served the read-back alone.
        for (std::size_t i = 0; !hls && i < report.playlists.size(); ++i)
            fs::remove(top / name / ("media_" + std::to_string(i) + ".m3u8"), ignored);
    }
    if (sync)
        SyncTree(top);
    const fs::path older = top / ".older";
    bool movedOlder = false;
    bool movedMedia = false;
    try {
        if (fs::exists(fs::symlink_status(media))) {
            fs::rename(media, older);
            movedOlder = true;
        }
        fs::rename(top / name, media);
        movedMedia = true;
        for (const char* manifest : {".m3u8", ".mpd"})
            if (fs::exists(top / (name + manifest)))
                fs::rename(top / (name + manifest), fs::path(folder) / (name + manifest));
    } catch (const fs::filesystem_error& error) {
        // Back as it was: the new media out again, the older ones in.
        if (movedMedia)
            fs::rename(media, top / name, ignored);
        if (movedOlder)
            fs::rename(older, media, ignored);
        throw ToolError(output + ": cannot place the package: " + error.code().message());
    }
    // An older package's manifest that this one does not have would name media that are gone.
    if (movedOlder) {
        std::istringstream manifests(ReadWhole(older / PACKAGE_MARK));
        for (std::string manifest; std::getline(manifests, manifest);) {
            const fs::path stale = fs::path(folder) / manifest;
            const bool notNow = (manifest == name + ".m3u8" && !hls) || (manifest == name + ".mpd" && !dash);
            if (notNow && fs::is_regular_file(fs::symlink_status(stale, ignored)))
                fs::remove(stale, ignored);
        }
    }
    placed = true;
    if (sync)
        SyncPath(folder);
    fs::remove_all(top, ignored);
    privateDir.clear();
}

}  // namespace Ombrix::Tools
