// Streaming packages (OUTPUT NAME.m3u8, NAME.mpd) and fragmented MP4: every packet of the input in
// the package as it was read, each segment starting at a key frame and lasting at most the target
// plus one GOP (never empty), times continuous from segment to segment, target durations that
// cover every segment; all or nothing (a folder not of this tool's is never touched, an older
// package replaced whole, nothing left of a refused run).

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;

namespace Ombrix::Testing {
namespace {

constexpr double TARGET = 1.0;  // --segment-duration of the table's runs
constexpr double GOP = 0.96;    // the inputs' key frame distance: 24 pictures at 25 per second
constexpr double TICK = 0.002;  // slack for the segment's stated durations (rounded to 6 digits)

struct PackageForm {
    const char* name;
    std::string output;  // the manifest (or file) asked for
    std::vector<std::string> arguments;
    std::vector<std::string> manifests;  // what must stand at the top afterwards
    bool ts = false;
};
void PrintTo(const PackageForm& form, std::ostream* out)
{
    *out << form.name;
}

const std::vector<PackageForm>& PackageForms()
{
    static const std::vector<PackageForm> forms = {
        {"hls_cmaf", "film.m3u8", {}, {"film.m3u8"}},
        {"dash", "film.mpd", {}, {"film.mpd"}},
        {"hls_and_dash", "film.m3u8", {"--hls-and-dash"}, {"film.m3u8", "film.mpd"}},
        {"hls_ts", "film.m3u8", {"--segment-format", "ts"}, {"film.m3u8"}, true},
    };
    return forms;
}

struct Segment {
    std::string uri;
    double seconds;
};
struct Playlist {
    long target = 0;
    bool vod = false;
    bool ended = false;
    std::string map;  // EXT-X-MAP's URI
    std::vector<Segment> segments;
};

Playlist ReadPlaylist(const std::string& path)
{
    std::ifstream in(path);
    Playlist playlist;
    double pending = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#EXT-X-TARGETDURATION:", 0) == 0)
            playlist.target = std::atol(line.c_str() + 22);
        else if (line == "#EXT-X-PLAYLIST-TYPE:VOD")
            playlist.vod = true;
        else if (line == "#EXT-X-ENDLIST")
            playlist.ended = true;
        else if (line.rfind("#EXT-X-MAP:URI=\"", 0) == 0)
            playlist.map = line.substr(16, line.size() - 17);
        else if (line.rfind("#EXTINF:", 0) == 0)
            pending = std::atof(line.c_str() + 8);
        else if (!line.empty() && line[0] != '#' && pending >= 0) {
            playlist.segments.push_back({line, pending});
            pending = -1;
        }
    }
    return playlist;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One segment as a file of its own: the init segment before it where there is one.
std::string SegmentAlone(const std::string& folder, const Playlist& playlist, const Segment& segment,
                         const std::string& to)
{
    std::ofstream out(to, std::ios::binary);
    if (!playlist.map.empty())
        out << ReadFile(folder + "/" + playlist.map);
    out << ReadFile(folder + "/" + segment.uri);
    return to;
}

// The segment files of one stream in a CMAF package's media folder ("seg-0-00001.m4s", ...).
std::size_t SegmentFiles(const std::string& folder, unsigned stream)
{
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().rfind("seg-" + std::to_string(stream) + "-", 0) == 0;
    return count;
}

class PackageTest : public ToolTest, public ::testing::WithParamInterface<PackageForm> {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // The tool packages through libavformat's dash and hls muxers and reads back through its
        // hls demuxer: a trimmed FFmpeg (the FFmpeg 4 build of the host's series) may lack them.
        if (av_guess_format("dash", nullptr, nullptr) == nullptr ||
            av_guess_format("hls", nullptr, nullptr) == nullptr || av_find_input_format("hls") == nullptr)
            GTEST_SKIP() << "this FFmpeg has no dash and hls muxers or no hls demuxer";
    }

    // H.264 with B-frames (a key frame every 24 pictures, so that targets fall inside GOPs) and AAC.
    std::string MakeInput(double seconds = 4.2)
    {
        Ffmpeg({"-f",
                "lavfi",
                "-i",
                "testsrc2=size=160x120:rate=25",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=48000",
                "-t",
                std::to_string(seconds),
                "-c:v",
                "libx264",
                "-g",
                "24",
                "-keyint_min",
                "24",
                "-sc_threshold",
                "0",
                "-bf",
                "2",
                "-pix_fmt",
                "yuv420p",
                "-c:a",
                "aac",
                "-shortest",
                Path("in.mp4")});
        return Path("in.mp4");
    }
};

TEST_P(PackageTest, HoldsEveryPacketInSegmentsThatKeepTheirPromises)
{
    const PackageForm& form = GetParam();
    const std::vector<TimedStream> input = ReadTimed(MakeInput());
    // --verify of H.264 into MPEG-TS compares the payloads as read with what the TS muxer made of
    // them (Annex B): not yet the same, so the TS form is checked here against the input alone.
    std::vector<std::string> arguments = {"--json", "--segment-duration", "1"};
    if (!form.ts)
        arguments.push_back("--verify");
    arguments.insert(arguments.end(), form.arguments.begin(), form.arguments.end());
    arguments.push_back(Path("in.mp4"));
    arguments.push_back(Path(form.output));
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& manifest : form.manifests)
        EXPECT_TRUE(Exists(manifest)) << manifest;
    EXPECT_TRUE(Exists("film/.lossless-remux-package"));
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_EQ(DecodeErrors(Path(form.manifests[0])), "");

    // The media playlists, one per stream (CMAF) or one muxed (TS).
    std::vector<std::string> playlists;
    if (form.ts)
        playlists.push_back(Path("film/index.m3u8"));
    else
        for (std::size_t i = 0; i < input.size(); ++i)
            playlists.push_back(Path("film/media_" + std::to_string(i) + ".m3u8"));

    // The report states what was written: the manifests, the media folder, and per playlist its
    // streams and the segments on disk.
    const bool hls = form.manifests[0] == "film.m3u8";
    const Json package = ParseJson(run.out)["package"];
    EXPECT_EQ(package["folder"].text, Path("film"));
    ASSERT_EQ(package["manifests"].items.size(), form.manifests.size());
    for (std::size_t i = 0; i < form.manifests.size(); ++i) {
        EXPECT_EQ(package["manifests"][i]["path"].text, Path(form.manifests[i]));
        EXPECT_EQ(package["manifests"][i]["kind"].text,
                  form.manifests[i].find(".mpd") != std::string::npos ? "dash" : "hls");
    }
    EXPECT_EQ(package["segment_format"].text, form.ts ? "ts" : "cmaf");
    EXPECT_EQ(package["target_seconds"].number, TARGET);
    const Json& media = package["media"];
    ASSERT_EQ(media.items.size(), playlists.size());
    for (std::size_t p = 0; p < playlists.size(); ++p) {
        SCOPED_TRACE(playlists[p]);
        const Json& entry = media[p];
        ASSERT_EQ(entry["streams"].items.size(), form.ts ? input.size() : 1u);
        EXPECT_EQ(entry["streams"][0].number, form.ts ? 0 : static_cast<double>(p));
        std::string summary = "    " + std::string(form.ts ? "streams 0, 1" : "stream " + std::to_string(p)) + ": ";
        if (!hls) {
            // DASH alone keeps no media playlist: its MPD names the segment files.
            EXPECT_EQ(entry["playlist"].type, Json::Type::Null);
            EXPECT_EQ(entry["segments"].number,
                      static_cast<double>(SegmentFiles(Path("film"), static_cast<unsigned>(p))));
        } else {
            const std::string relative = "film/" + fs::path(playlists[p]).filename().string();
            EXPECT_EQ(entry["playlist"].text, relative);
            summary += relative + ", ";
            const Playlist playlist = ReadPlaylist(playlists[p]);
            double seconds = 0;
            for (const Segment& segment : playlist.segments)
                seconds += segment.seconds;
            EXPECT_EQ(entry["segments"].number, static_cast<double>(playlist.segments.size()));
            EXPECT_NEAR(entry["seconds"].number, seconds, 1e-5);
            if (!form.ts) {
                EXPECT_EQ(playlist.segments.size(), SegmentFiles(Path("film"), static_cast<unsigned>(p)));
            }
        }
        // The summary's line for the playlist.
        summary += std::to_string(static_cast<long>(entry["segments"].number)) + " segments, ";
        EXPECT_NE(run.err.find(summary), std::string::npos) << summary << "\n" << run.err;
    }
    std::string manifests = "  package: ";
    for (std::size_t i = 0; i < form.manifests.size(); ++i)
        manifests += (i > 0 ? ", " : "") + Path(form.manifests[i]) + " (" + package["manifests"][i]["kind"].text + ")";
    EXPECT_NE(run.err.find(manifests), std::string::npos) << run.err;
    if (form.name == std::string("dash")) {
        // DASH alone: no HLS playlist is left beside its segments; the MPD states the same segments.
        for (const std::string& playlist : playlists)
            EXPECT_FALSE(fs::exists(playlist)) << playlist;
        const std::vector<TimedStream> read = ReadTimed(Path("film.mpd"));
        ASSERT_EQ(read.size(), input.size());
        return;
    }
    for (std::size_t p = 0; p < playlists.size(); ++p) {
        SCOPED_TRACE(playlists[p]);
        const Playlist playlist = ReadPlaylist(playlists[p]);
        EXPECT_TRUE(playlist.vod);
        EXPECT_TRUE(playlist.ended);
        ASSERT_GE(playlist.segments.size(), 3u);
        // The payloads, packet for packet (TS carries H.264 as Annex B and AAC with ADTS headers:
        // there the packets are counted).
        const std::vector<TimedStream> read = ReadTimed(playlists[p]);
        ASSERT_FALSE(read.empty());
        for (const TimedStream& stream : read) {
            const TimedStream* original = nullptr;
            for (const TimedStream& candidate : input)
                if (candidate.media == stream.media)
                    original = &candidate;
            ASSERT_NE(original, nullptr);
            EXPECT_EQ(stream.packets.size(), original->packets.size()) << stream.media;
            if (!form.ts) {
                EXPECT_EQ(Hashes(stream.packets), Hashes(original->packets)) << stream.media;
            }
        }
        double previousEnd = -1;
        for (std::size_t s = 0; s < playlist.segments.size(); ++s) {
            const Segment& segment = playlist.segments[s];
            SCOPED_TRACE(segment.uri);
            EXPECT_GT(segment.seconds, 0);
            EXPECT_LE(std::lround(segment.seconds), playlist.target);
            if (s + 1 < playlist.segments.size()) {
                EXPECT_LE(segment.seconds, TARGET + GOP + TICK);
            }
            const std::vector<TimedStream> alone = ReadTimed(
                SegmentAlone(fs::path(playlists[p]).parent_path().string(), playlist, segment, Path("segment.bin")));
            for (const TimedStream& stream : alone) {
                ASSERT_FALSE(stream.packets.empty());
                if (stream.media == "video") {
                    EXPECT_TRUE(stream.packets.front().key) << "a segment that starts without a key frame";
                    // No gap and no overlap between one segment and the next (CMAF: tfdt).
                    if (!form.ts && previousEnd >= 0) {
                        EXPECT_NEAR(stream.packets.front().dts, previousEnd, 0.001);
                    }
                    const TimedPacket& last = stream.packets.back();
                    previousEnd = last.dts + last.duration;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PackageTest, ::testing::ValuesIn(PackageForms()),
                         [](const ::testing::TestParamInfo<PackageForm>& info) {
                             return std::string(info.param.name);
                         });

class PackageSafetyTest : public PackageTest {};

// A folder named like the package's media that this tool did not write is never replaced, and a
// refused run leaves nothing; an older package of the tool's is replaced whole.
TEST_F(PackageSafetyTest, ReplacesOnlyItsOwnPackagesAndThoseWhole)
{
    MakeInput();
    fs::create_directory(Path("film"));
    std::ofstream(Path("film/holiday.jpg")) << "mine";
    ToolRun run = Run({"--quiet", Path("in.mp4"), Path("film.m3u8")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("holds no package of this tool"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(Path("film/holiday.jpg")), "mine");
    EXPECT_FALSE(Exists("film.m3u8"));
    EXPECT_TRUE(Temporaries().empty());

    // DASH takes CMAF segments only: refused before anything is made.
    run = Run({"--quiet", "--segment-format", "ts", Path("in.mp4"), Path("other.mpd")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--segment-format ts is for HLS alone"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("other"));
    EXPECT_TRUE(Temporaries().empty());

    // Short segments first, then longer ones: none of the first set is left.
    ASSERT_EQ(Run({"--quiet", "--segment-duration", "1", Path("in.mp4"), Path("show.m3u8")}).status, 0);
    const std::size_t first = ReadPlaylist(Path("show/media_0.m3u8")).segments.size();
    ASSERT_EQ(Run({"--quiet", "--segment-duration", "3", Path("in.mp4"), Path("show.m3u8")}).status, 0);
    const Playlist second = ReadPlaylist(Path("show/media_0.m3u8"));
    ASSERT_LT(second.segments.size(), first);
    std::size_t segmentFiles = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(Path("show")))
        segmentFiles += entry.path().filename().string().rfind("seg-0-", 0) == 0;
    EXPECT_EQ(segmentFiles, second.segments.size());
    EXPECT_TRUE(Temporaries().empty());

    // Both manifests, then DASH alone: the HLS manifest of the older package goes with its media.
    ASSERT_EQ(Run({"--quiet", "--hls-and-dash", Path("in.mp4"), Path("show.m3u8")}).status, 0);
    ASSERT_EQ(Run({"--quiet", Path("in.mp4"), Path("show.mpd")}).status, 0);
    EXPECT_TRUE(Exists("show.mpd"));
    EXPECT_FALSE(Exists("show.m3u8"));
    EXPECT_FALSE(Exists("show/media_0.m3u8"));
}

// Every job packages in one pass: a clip's and a --keep's package hold the packets of the same job
// into MP4, stream for stream; a split is refused (a package is cut into segments already).
TEST_F(PackageSafetyTest, ClipsAndKeepsArePackagedInOnePass)
{
    MakeInput(6);
    const std::vector<std::vector<std::string>> jobs = {{"--start", "1.5", "--end", "4.2"},
                                                        {"--keep", "0.5-1.5", "--keep", "3-4.5"}};
    for (const std::vector<std::string>& job : jobs) {
        SCOPED_TRACE(job[0]);
        std::vector<std::string> file = {"--quiet"};
        file.insert(file.end(), job.begin(), job.end());
        std::vector<std::string> package = file;
        package.push_back("--verify");
        file.insert(file.end(), {Path("in.mp4"), Path("job.mp4")});
        package.insert(package.end(), {Path("in.mp4"), Path("job.m3u8")});
        ASSERT_EQ(Run(file).status, 0);
        const ToolRun run = Run(package);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<TimedStream> expected = ReadTimed(Path("job.mp4"));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::vector<TimedStream> read = ReadTimed(Path("job/media_" + std::to_string(i) + ".m3u8"));
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(Hashes(read[0].packets), Hashes(expected[i].packets)) << expected[i].media;
        }
        EXPECT_EQ(DecodeErrors(Path("job.m3u8")), "");
    }
    const ToolRun split = Run({"--quiet", "--split", "duration:2", Path("in.mp4"), Path("parts.m3u8")});
    EXPECT_EQ(split.status, 2);
    EXPECT_NE(split.err.find("--split writes files"), std::string::npos) << split.err;
    EXPECT_TRUE(Temporaries().empty());
}

#if !defined(_WIN32)
// The report goes out before the package takes its place: a report that cannot be written (a full
// disk, here /dev/full) leaves no package, as it leaves no file.
TEST_F(PackageSafetyTest, AReportThatCannotBeWrittenPlacesNoPackage)
{
    MakeInput();
    const ToolRun run = RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$@\" > /dev/full", ToolPath(), "--quiet", "--json",
                                               Path("in.mp4"), Path("film.m3u8")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("standard output: cannot write the report"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("film.m3u8"));
    EXPECT_FALSE(Exists("film"));
    EXPECT_TRUE(Temporaries().empty());
}
#endif

// --fragment: one fragmented MP4, every packet as read, fragments at key frames.
TEST_F(PackageSafetyTest, FragmentedMp4HoldsEveryPacketInFragmentsAtKeyFrames)
{
    const std::vector<TimedStream> input = ReadTimed(MakeInput());
    const ToolRun run = Run({"--quiet", "--verify", "--fragment", "1", Path("in.mp4"), Path("frag.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = ReadFile(Path("frag.mp4"));
    std::size_t fragments = 0;
    for (std::size_t at = bytes.find("moof"); at != std::string::npos; at = bytes.find("moof", at + 4))
        ++fragments;
    // A fragment at each key frame (every 0.96 s) that comes a second or more after the last
    // fragment's start: at 0, 1.92 and 3.84 s.
    EXPECT_EQ(fragments, 3u);
    const std::vector<TimedStream> read = ReadTimed(Path("frag.mp4"));
    ASSERT_EQ(read.size(), input.size());
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(Hashes(read[i].packets), Hashes(input[i].packets)) << read[i].media;
    EXPECT_EQ(DecodeErrors(Path("frag.mp4")), "");
    // Only MP4 has fragments.
    EXPECT_EQ(Run({"--quiet", "--fragment", "1", Path("in.mp4"), Path("frag.mkv")}).status, 2);
}

}  // namespace
}  // namespace Ombrix::Testing
