// A package in the report: the summary's lines show names that cannot end a line or act on a
// terminal, count segments in right words, and say which streams a playlist carries; the JSON
// states a DASH package's missing playlists as null and a name that is not UTF-8 by its bytes.

#include <string>

#include <gtest/gtest.h>

#include "tests/tools/MiniJson.h"
#include "tools/lossless-remux/report/PackageReport.h"

namespace Ombrix::Tools {
namespace {

using Testing::Json;
using Testing::ParseJson;

// One helper builds a package of two playlists with one stream each, and the tests pass it, as
// built or changed, to PackageText and PackageJson. It is plain data: no media is written. The
// name given becomes the folder, the manifest's stem and the start of each segment path, so one
// odd name reaches all these places at once. The JSON is parsed again before its fields are
// checked.
PackageReport Cmaf(const std::string& name, bool hls)
{
    PackageReport package;
    package.mediaFolder = name;
    package.manifests = {name + (hls ? ".m3u8" : ".mpd")};
    package.targetSeconds = 6;
    package.longestSeconds = 6.5;
    for (unsigned stream = 0; stream < 2; ++stream) {
        MediaPlaylistReport playlist;
        // Without hls the uri stays unset: the summary then names no playlist for the stream, and
        // the JSON gives null.
        if (hls)
            playlist.uri = name + "/media_" + std::to_string(stream) + ".m3u8";
        playlist.streams = {stream};
        playlist.segments = {{name + "/seg-1.m4s", 6.5}};
        // Stream 1 lasts 6.5 + 1.25 = 7.75 s while its longest segment stays 6.5 s, so a sum taken
        // for a maximum shows.
        if (stream == 1)
            playlist.segments.push_back({name + "/seg-2.m4s", 1.25});
        package.playlists.push_back(playlist);
    }
    return package;
}

TEST(PackageReport, SummaryLinesNameTheManifestsAndEachPlaylistsSegments)
{
    PackageReport ts;
    ts.mediaFolder = "show";
    ts.manifests = {"show.m3u8"};
    ts.tsSegments = true;
    ts.targetSeconds = 2;
    ts.longestSeconds = 2.5;
    // One playlist carrying two streams gives one line, "streams 0, 1", of 2.5 + 0.5 = 3.000 s.
    ts.playlists = {{"show/index.m3u8", {0, 1}, {{"show/a.ts", 2.5}, {"show/b.ts", 0.5}}}};
    PackageReport both = Cmaf("film", true);
    // The list holds names alone: .m3u8 is to be shown as hls and .mpd as dash.
    both.manifests.push_back("film.mpd");
    const struct {
        const char* name;
        PackageReport package;
        std::string text;
    } cases[] = {
        {"hls and dash", both,
         "  package: film.m3u8 (hls), film.mpd (dash); media in film (CMAF segments of 6.000 s, longest 6.500 s)\n"
         "    stream 0: film/media_0.m3u8, 1 segment, 6.500 s\n"
         "    stream 1: film/media_1.m3u8, 2 segments, 7.750 s\n"},
        {"dash alone", Cmaf("film", false),
         "  package: film.mpd (dash); media in film (CMAF segments of 6.000 s, longest 6.500 s)\n"
         "    stream 0: 1 segment, 6.500 s\n"
         "    stream 1: 2 segments, 7.750 s\n"},
        {"ts", ts,
         "  package: show.m3u8 (hls); media in show (MPEG-TS segments of 2.000 s, longest 2.500 s)\n"
         "    streams 0, 1: show/index.m3u8, 2 segments, 3.000 s\n"},
        {"a name with a newline", Cmaf("a\n{\"x\": 1}", false),
         "  package: a\\n{\"x\": 1}.mpd (dash); media in a\\n{\"x\": 1} (CMAF segments of 6.000 s, longest 6.500 s)\n"
         "    stream 0: 1 segment, 6.500 s\n"
         "    stream 1: 2 segments, 7.750 s\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackageText(c.package), c.text) << c.name;
}

TEST(PackageReport, JsonStatesMissingPlaylistsAsNullAndOddNamesByTheirBytes)
{
    const Json dash = ParseJson(PackageJson(Cmaf("film", false)));
    EXPECT_EQ(dash["folder"].text, "film");
    EXPECT_EQ(dash["manifests"][0]["kind"].text, "dash");
    EXPECT_EQ(dash["segment_format"].text, "cmaf");
    // Stops on a wrong count, as the lines below index both entries.
    ASSERT_EQ(dash["media"].items.size(), 2u);
    // The type is compared because an empty string would not do for null.
    EXPECT_EQ(dash["media"][0]["playlist"].type, Json::Type::Null);
    EXPECT_EQ(dash["media"][1]["segments"].number, 2);
    EXPECT_DOUBLE_EQ(dash["media"][1]["seconds"].number, 7.75);
    EXPECT_DOUBLE_EQ(dash["media"][1]["longest_seconds"].number, 6.5);

    // Latin-1 "café": the byte 0xE9 alone is no UTF-8.
    const Json latin1 = ParseJson(PackageJson(Cmaf("caf\xe9", true)));
    // Two hex digits a byte: c, a, f are 63, 61, 66, then e9.
    EXPECT_EQ(latin1["folder_bytes"].text, "636166e9");
    // The same four bytes, then 2e6d337538 for ".m3u8".
    EXPECT_EQ(latin1["manifests"][0]["path_bytes"].text, "636166e92e6d337538");
    EXPECT_EQ(latin1["media"][0]["playlist_bytes"].text.substr(0, 8), "636166e9");
    // A name that is UTF-8 gets no bytes field.
    EXPECT_FALSE(ParseJson(PackageJson(Cmaf("film", true)))["media"][0].Has("playlist_bytes"));
}

}  // namespace
}  // namespace Ombrix::Tools
