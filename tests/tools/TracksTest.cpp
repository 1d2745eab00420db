// Tracks from several files into one (--add, --map N:SPECIFIER), each shaped (--language, --title,
// --default, --forced, --delay, --rotate, --metadata): on small media made with the ffmpeg CLI,
// every output decodes without an error, holds each input's packets unchanged, and reads back with
// ffprobe as asked; an added track stays where it belongs after a delay and after a clip; what
// cannot be done is refused with one line and nothing written.

#include <cmath>
#include <fstream>
#include <regex>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace Ombrix::Testing {
namespace {

// One AAC frame at 44.1 kHz, the added audio's: the most an added track may be off after a cut.
constexpr double AUDIO_FRAME = 1024.0 / 44100;

class TracksTest : public ToolTest {
public:
    void SetUp() override
    {
        ToolTest::SetUp();
        SKIP_WITHOUT_FFMPEG_CLI();
        // A film (H.264 with a key frame every second, AAC at 48 kHz), a second audio in German as
        // .m4a and as .mka (AAC at 44.1 kHz, a second longer), and subtitles as SRT.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
                "-shortest", Path("film.mp4")});
        Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100", "-t", "5", "-c:a", "aac",
                "-metadata:s:a:0", "language=ger", Path("german.m4a")});
        Ffmpeg({"-i", Path("german.m4a"), "-c", "copy", Path("german.mka")});
        std::ofstream(Path("chapters.txt")) << "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Opening\n"
                                               "CHAPTER02=00:00:02.500\nCHAPTER02NAME=Credits\n";
        std::ofstream(Path("film.srt")) << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n"
                                           "2\n00:00:02,000 --> 00:00:03,000\nWorld\n";
    }

    // Runs the tool with each file name among arguments (film.mp4, german.mka) inside the folder;
    // --detach's names are an attachment's, not files.
    ToolRun RunIn(std::vector<std::string> arguments) const
    {
        static const std::regex file("[A-Za-z_][A-Za-z0-9_-]*\\.[a-z0-9]+");
        for (std::size_t i = 0; i < arguments.size(); ++i)
            if (std::regex_match(arguments[i], file) && (i == 0 || arguments[i - 1] != "--detach"))
                arguments[i] = Path(arguments[i]);
        return Run(arguments);
    }

    // ffprobe's view of path: its streams (with tags, dispositions, side data) and its tags.
    Json Probe(const std::string& path) const
    {
        const ToolRun run = RunTool(
            "/usr/bin/env",
            {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-show_chapters", "-of", "json", path}, folder);
        EXPECT_EQ(run.status, 0) << run.err;
        return ParseJson(run.out);
    }
};

// Whether arguments add the SRT file while this FFmpeg has no SRT reader (a lean build's).
bool AddsUnreadableSubtitles(const std::vector<std::string>& arguments)
{
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i - 1] == "--add" && arguments[i] == "film.srt")
            return av_find_input_format("srt") == nullptr;
    return false;
}

std::vector<std::uint64_t> HashesOf(const StreamFacts& stream)
{
    std::vector<std::uint64_t> hashes;
    for (const PacketDigest& packet : stream.packets)
        hashes.push_back(packet.hash);
    return hashes;
}

// The packet of stream whose payload is hash: its time, NAN when none is.
double TimeOf(const StreamFacts& stream, std::uint64_t hash)
{
    for (std::size_t i = 0; i < stream.packets.size(); ++i)
        if (stream.packets[i].hash == hash)
            return stream.times[i].pts;
    return NAN;
}

std::string Tag(const Json& stream, const std::string& key)
{
    return stream.Has("tags") && stream["tags"].Has(key) ? stream["tags"][key].text : "";
}

bool Flag(const Json& stream, const std::string& key)
{
    return stream["disposition"][key].number != 0;
}

// The chapters ffprobe reads: their starts (seconds) and titles, in order.
void ExpectChapters(const Json& probe, const std::vector<std::pair<double, std::string>>& expected)
{
    ASSERT_EQ(probe["chapters"].items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(std::stod(probe["chapters"][i]["start_time"].text), expected[i].first, 0.001) << "chapter " << i;
        EXPECT_EQ(Tag(probe["chapters"][i], "title"), expected[i].second) << "chapter " << i;
    }
}

struct Job {
    const char* name;
    std::vector<std::string> arguments;  // after INPUT (film.mp4) and OUTPUT
    const char* output;
    std::function<void(const Json& probe, const std::vector<StreamFacts>& written)> check;
};

TEST_F(TracksTest, EachJobWritesWhatItAsksAndDecodes)
{
    const std::vector<StreamFacts> film = ReadMedia(Path("film.mp4"));
    const std::vector<StreamFacts> german = ReadMedia(Path("german.m4a"));
    const auto carriesGerman = [&](const std::vector<StreamFacts>& written, std::size_t at) {
        ASSERT_GT(written.size(), at);
        EXPECT_EQ(HashesOf(written[at]), HashesOf(german[0])) << "the added audio, packet for packet";
    };
    const std::vector<Job> jobs{
        {"a second audio, default and named",
         {"--add", "german.m4a", "--map", "1:a", "--default", "a:1", "--title", "a:1=Deutsch"},
         "out.mkv",
         [&](const Json& probe, const std::vector<StreamFacts>& written) {
             ASSERT_EQ(probe["streams"].items.size(), 3u);
             EXPECT_EQ(HashesOf(written[0]), HashesOf(film[0]));
             EXPECT_EQ(HashesOf(written[1]), HashesOf(film[1]));
             carriesGerman(written, 2);
             EXPECT_EQ(Tag(probe["streams"][2], "language"), "ger") << "the added file's own tag";
             EXPECT_EQ(Tag(probe["streams"][2], "title"), "Deutsch");
             EXPECT_TRUE(Flag(probe["streams"][2], "default"));
             EXPECT_FALSE(Flag(probe["streams"][1], "default")) << "one default audio";
         }},
        {"the same into MP4, the output ordered as asked",
         {"--add", "german.mka", "--map", "1:a", "--map", "0:v", "--language", "a=deu"},
         "out.mp4",
         [&](const Json& probe, const std::vector<StreamFacts>& written) {
             ASSERT_EQ(probe["streams"].items.size(), 2u);
             EXPECT_EQ(probe["streams"][0]["codec_type"].text, "audio");
             carriesGerman(written, 0);
             EXPECT_EQ(HashesOf(written[1]), HashesOf(film[0]));
             EXPECT_EQ(Tag(probe["streams"][0], "language"), "deu");
         }},
        {"subtitles from an SRT file, forced",
         {"--add", "film.srt", "--language", "s=eng", "--forced", "s:0", "--metadata", "title=Film", "--disposition",
          "a=0", "--disposition", "s=+hearing_impaired"},
         "out.mkv",
         [&](const Json& probe, const std::vector<StreamFacts>& written) {
             ASSERT_EQ(probe["streams"].items.size(), 3u);
             const Json& subtitle = probe["streams"][2];
             EXPECT_EQ(subtitle["codec_name"].text, "subrip");
             EXPECT_EQ(Tag(subtitle, "language"), "eng");
             EXPECT_TRUE(Flag(subtitle, "forced"));
             EXPECT_TRUE(Flag(subtitle, "hearing_impaired")) << "added to the forced flag";
             EXPECT_FALSE(Flag(probe["streams"][1], "default")) << "cleared";
             EXPECT_EQ(probe["format"]["tags"]["title"].text, "Film");
             ASSERT_EQ(written[2].times.size(), 2u);
             // On the film's time line: the first cue 0.5 s after the film's first picture.
             EXPECT_NEAR(written[2].times[0].pts - written[0].times[0].pts, 0.5 - film[0].times[0].pts, 0.001);
         }},
        {"chapters from an OGM file into MKV, written out as XML",
         {"--chapters", "chapters.txt", "--export-chapters", "out.xml"},
         "out.mkv",
         [&](const Json& probe, const std::vector<StreamFacts>&) {
             ExpectChapters(probe, {{0, "Opening"}, {2.5, "Credits"}});
         }},
        {"chapters every 1.5 s into MP4's chapter track",
         {"--chapters-every", "1.5"},
         "out.mp4",
         [&](const Json& probe, const std::vector<StreamFacts>&) {
             ExpectChapters(probe, {{0, "Chapter 01"}, {1.5, "Chapter 02"}, {3, "Chapter 03"}});
         }},
        {"a flag MOV cannot hold, named once written",
         {"--forced", "a"},
         "out.mov",
         [&](const Json& probe, const std::vector<StreamFacts>&) {
             EXPECT_FALSE(Flag(probe["streams"][1], "forced"));
         }},
        {"an SRT file MP4 cannot hold, left out alone",
         {"--add", "film.srt", "--drop-unfit"},
         "unfit.mp4",
         [&](const Json& probe, const std::vector<StreamFacts>& written) {
             ASSERT_EQ(probe["streams"].items.size(), 2u);
             EXPECT_EQ(HashesOf(written[0]), HashesOf(film[0])) << "INPUT's stream 0 stays";
             EXPECT_EQ(HashesOf(written[1]), HashesOf(film[1]));
         }},
        {"a display rotation in MP4",
         {"--rotate", "v=90"},
         "rotated.mp4",
         [&](const Json& probe, const std::vector<StreamFacts>&) {
             const Json& video = probe["streams"][0];
             ASSERT_TRUE(video.Has("side_data_list"));
             EXPECT_EQ(video["side_data_list"][0]["rotation"].number, 90);
         }},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        if (AddsUnreadableSubtitles(job.arguments))
            continue;
        // Each job's packets are compared here with its inputs'; what a container did not keep the
        // read-back that every run makes finds.
        std::vector<std::string> arguments{"film.mp4", job.output};
        arguments.insert(arguments.end(), job.arguments.begin(), job.arguments.end());
        arguments.push_back("--json");
        const ToolRun run = RunIn(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeErrors(Path(job.output)), "");
        // What the container did not keep is named.
        const std::string output = job.output;
        const std::string expected = output == "out.mov"     ? "stream 1 flag 'forced';"
                                     : output == "unfit.mp4" ? Path("film.srt") + ": stream 0 (subrip);"
                                                             : "";
        std::string dropped;
        const Json report = ParseJson(run.out);
        for (const Json& what : report["dropped"].items)
            dropped += what.text + ";";
        // (A series of libavformat may name a tag of its own an MP4 does not keep: only those asked.)
        EXPECT_NE(dropped.find(expected), std::string::npos) << dropped;
        EXPECT_EQ(dropped.find(" flag '") != std::string::npos, output == "out.mov") << dropped;
        EXPECT_EQ(dropped.find("stream 0 (") != std::string::npos, output == "unfit.mp4") << dropped;
        job.check(Probe(Path(job.output)), ReadMedia(Path(job.output)));
    }
    // The exported chapters go into another output as they came.
    ASSERT_EQ(RunIn({"film.mp4", "again.mkv", "--chapters", "out.xml"}).status, 0);
    ExpectChapters(Probe(Path("again.mkv")), {{0, "Opening"}, {2.5, "Credits"}});
}

// Each packet of the added audio lands at its own time plus the delay, on the film's time line (the
// video's packets say where that is): within one tick of the output's time base (Matroska's 1 ms);
// a negative delay leaves out whole frames before 0 and moves the rest exactly.
TEST_F(TracksTest, ADelayMovesTheTrackByExactlyThatAndNeverCutsAFrame)
{
    const std::vector<StreamFacts> film = ReadMedia(Path("film.mp4"));
    const std::vector<StreamFacts> german = ReadMedia(Path("german.mka"));
    for (const auto& [delay, seconds] : {std::pair{"200ms", 0.2}, std::pair{"-120ms", -0.12}, std::pair{"0", 0.0}}) {
        SCOPED_TRACE(delay);
        const ToolRun run = RunIn({"film.mp4", "moved.mkv", "--add", "german.mka", "--map", "0:v", "--map", "1:a",
                                   "--delay", std::string("a:0=") + delay, "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeErrors(Path("moved.mkv")), "");
        const std::vector<StreamFacts> out = ReadMedia(Path("moved.mkv"));
        ASSERT_EQ(out.size(), 2u);
        const double line = out[0].times[0].pts - film[0].times[0].pts;  // the film's 0 in the output
        std::size_t leftOut = 0;
        for (std::size_t i = 0; i < german[0].packets.size(); ++i) {
            const double at = TimeOf(out[1], german[0].packets[i].hash);
            if (german[0].times[i].pts + seconds < 0) {
                EXPECT_TRUE(std::isnan(at)) << "packet " << i << " starts before 0";
                ++leftOut;
                continue;
            }
            ASSERT_FALSE(std::isnan(at)) << "packet " << i << " is missing";
            EXPECT_NEAR(at, german[0].times[i].pts + seconds + line, 0.001) << "packet " << i;
        }
        EXPECT_EQ(leftOut, seconds < 0 ? 6u : 0u) << "-120 ms holds 5.2 frames of 23 ms: 6 go whole";
        const Json report = ParseJson(run.out);
        EXPECT_NEAR(report["streams"][1]["delay_seconds"].number, seconds, 1e-9);
        EXPECT_EQ(report["streams"][1]["input"].number, 1);
        EXPECT_EQ(report["streams"][1].Has("left_out") ? report["streams"][1]["left_out"].number : 0.0,
                  static_cast<double>(leftOut));
        EXPECT_EQ(run.err.find("left out whole") != std::string::npos, leftOut > 0) << run.err;
    }
}

// A clip cuts every input on INPUT's time line: the added track restarts where the film did, and
// each of its packets keeps its offset to the film's pictures, within one audio frame.
TEST_F(TracksTest, AClipCutsEveryInputOnOneTimeLine)
{
    const std::vector<StreamFacts> film = ReadMedia(Path("film.mp4"));
    const std::vector<StreamFacts> german = ReadMedia(Path("german.m4a"));
    for (const char* output : {"clip.mkv", "clip.mp4"}) {
        SCOPED_TRACE(output);
        const ToolRun run = RunIn({"film.mp4", output, "--add", "german.m4a", "--map", "0:v", "--map", "1:a", "--start",
                                   "1.5", "--end", "3", "--delay", "a=200ms", "--verify"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeErrors(Path(output)), "");
        const std::vector<StreamFacts> out = ReadMedia(Path(output));
        ASSERT_EQ(out.size(), 2u);
        // The film restarts at its key frame at 1 s; where that picture is now gives the offset.
        const double picture = TimeOf(out[0], film[0].packets[25].hash);
        ASSERT_FALSE(std::isnan(picture));
        const double offset = picture - film[0].times[25].pts;
        ASSERT_FALSE(out[1].packets.empty());
        double first = INFINITY, last = -INFINITY;
        for (std::size_t i = 0; i < german[0].packets.size(); ++i) {
            const double at = TimeOf(out[1], german[0].packets[i].hash);
            if (std::isnan(at))
                continue;
            const double belongs = german[0].times[i].pts + 0.2 + offset;
            EXPECT_NEAR(at, belongs, AUDIO_FRAME) << "packet " << i;
            first = std::min(first, german[0].times[i].pts + 0.2);
            last = std::max(last, german[0].times[i].end + 0.2);
        }
        // It covers the clip on the film's time line, from the restart to the end asked for.
        EXPECT_NEAR(first, 1.2, AUDIO_FRAME) << "restarted with the film, moved by its delay";
        EXPECT_NEAR(last, 3.0, AUDIO_FRAME) << "ends with the clip";
    }
}

// A film with a font and a cover attached (the cover reads back as an attached picture): --detach
// takes out those of a name or a MIME type, and the rest stays.
TEST_F(TracksTest, DetachLeavesOutTheAttachmentsNamed)
{
    std::ofstream(Path("font.ttf"), std::ios::binary) << std::string("\0\1\0\0font", 8);
    Ffmpeg({"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1", Path("cover.jpg")});
    Ffmpeg({"-i", Path("film.mp4"), "-attach", Path("font.ttf"), "-attach", Path("cover.jpg"), "-metadata:s:t:0",
            "mimetype=font/ttf", "-metadata:s:t:1", "mimetype=image/jpeg", "-c", "copy", Path("attached.mkv")});
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{}, {"font.ttf", "cover.jpg"}},
        {{"--detach", "font.ttf"}, {"cover.jpg"}},
        {{"--detach", "image/*"}, {"font.ttf"}},
        {{"--detach", "font/ttf", "--detach", "cover.jpg"}, {}},
        {{"--detach", "other.ttf"}, {"font.ttf", "cover.jpg"}},
    };
    for (const auto& [detach, kept] : cases) {
        std::vector<std::string> arguments{"attached.mkv", "out.mkv", "--verify"};
        arguments.insert(arguments.end(), detach.begin(), detach.end());
        SCOPED_TRACE(arguments.size() > 3 ? arguments[4] : "nothing detached");
        const ToolRun run = RunIn(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> names;
        const Json probe = Probe(Path("out.mkv"));
        for (const Json& stream : probe["streams"].items)
            if (!Tag(stream, "filename").empty())
                names.push_back(Tag(stream, "filename"));
        EXPECT_EQ(names, kept);
        EXPECT_EQ(probe["streams"].items.size(), 2 + kept.size()) << "the film's streams stay";
    }
}

// --attach: each file goes in under its own name with the MIME type its content shows, in a
// container that holds attachments; MP4 holds none, which the report names.
TEST_F(TracksTest, AttachCarriesFilesByTheirContent)
{
    std::ofstream(Path("subtitle.font"), std::ios::binary) << std::string("\0\1\0\0font", 8);
    Ffmpeg({"-f", "lavfi", "-i", "color=red:size=16x16", "-frames:v", "1", Path("cover.jpg")});
    const ToolRun run = RunIn({"film.mp4", "out.mkv", "--attach", "subtitle.font", "--attach", "cover.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(DecodeErrors(Path("out.mkv")), "");
    const Json probe = Probe(Path("out.mkv"));
    ASSERT_EQ(probe["streams"].items.size(), 4u);
    EXPECT_EQ(Tag(probe["streams"][2], "filename"), "subtitle.font");
    EXPECT_EQ(Tag(probe["streams"][2], "mimetype"), "font/ttf") << "by its content, not its name";
    EXPECT_EQ(Tag(probe["streams"][3], "mimetype"), "image/jpeg");

    const ToolRun mp4 = RunIn({"film.mp4", "out.mp4", "--attach", "subtitle.font", "--json"});
    ASSERT_EQ(mp4.status, 0) << mp4.err;
    const Json report = ParseJson(mp4.out);
    ASSERT_EQ(report["dropped"].items.size(), 1u);
    EXPECT_EQ(report["dropped"][0].text, "attachment subtitle.font");
    EXPECT_EQ(mp4.err.find("warning:"), mp4.err.rfind("warning:")) << "one warning: " << mp4.err;
    EXPECT_NE(mp4.err.find("holds no attachments; left out: subtitle.font"), std::string::npos) << mp4.err;
}

TEST_F(TracksTest, WhatCannotBeDoneIsRefusedWithOneLineAndNothingWritten)
{
    std::ofstream(Path("broken.srt")) << "1\n00:00:0x,500 --> garbage\n\xff\xfe\x00\x01\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals{
        {{"film.mp4", "out.mkv", "--rotate", "v=90", "--strict"}, "cannot hold stream 0 rotation"},
        {{"film.mp4", "out.mkv", "--add", "german.mka", "--delay", "a:1=-120ms", "--strict"},
         "moves it before the output's start (--strict)"},
        {{"film.mp4", "out.mkv", "--delay", "v=-120ms"}, "its frames cannot be left out"},
        {{"film.mp4", "out.mkv", "--add", "broken.srt"}, "broken.srt"},
        {{"film.mp4", "out.mkv", "--add", "missing.mka"}, "missing.mka"},
        {{"film.mp4", "out.mp4", "--add", "film.srt"}, "--map -1:0 (or --drop-unfit) carries the rest"},
        {{"film.mp4", "out.mkv", "--attach", "missing.ttf"}, "missing.ttf: cannot read the file to attach"},
        {{"film.mp4", "out.mp4", "--attach", "film.srt", "--strict"}, "holds no attachments"},
        {{"film.mp4", "out.mkv", "--chapters", "film.srt"}, "holds no chapters in FFmpeg's metadata format"},
        {{"film.mp4", "out.mkv", "--language", "a:3=ger"}, "--language a:3: matches none"},
        {{"film.mp4", "out.mkv", "--add", "german.mka", "--map", "2:a"}, "there is no input 2"},
        {{"film.mp4", "out.mkv", "--disposition", "a=+loud"}, "'loud' is no flag"},
        {{"film.mp4", "out.mkv", "--delay", "a=soon"}, "--delay"},
        {{"film.mp4", "german.mka", "--add", "german.mka"}, "is INPUT itself"},
        {{"--join", "film.mp4", "film.mp4", "out.mkv", "--add", "german.mka"}, "--add takes one OUTPUT"},
    };
    for (const auto& [arguments, reason] : refusals) {
        std::string line;
        for (const std::string& argument : arguments)
            line += " " + argument;
        SCOPED_TRACE(line);
        if (AddsUnreadableSubtitles(arguments))
            continue;
        const ToolRun run = RunIn(arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_FALSE(Exists("out.mkv"));
        EXPECT_FALSE(Exists("out.mp4"));
        EXPECT_TRUE(Temporaries().empty());
    }
}

}  // namespace
}  // namespace Ombrix::Testing
