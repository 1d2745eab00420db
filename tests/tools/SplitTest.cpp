// Splits (--split): parts NAME-001.EXT, ... that each decode completely and start on a video key
// frame (the first at or after its target), whose packets joined give back the input's, whose
// durations add up to the input's, each keeping the audio's offset to the video; chapters and
// tags go to the part they fall in; a failed split leaves no part and no temporary.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/CutMedia.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

struct SplitForm {
    const char* name;
    std::string how;
    std::vector<double> targets;  // where parts are due, from the input's start (empty: by size)
    std::size_t bytes = 0;        // size: the part size asked for
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the object's
// bytes.
void PrintTo(const SplitForm& form, std::ostream* out)
{
    *out << form.name;
}

const std::vector<SplitForm>& SplitForms()
{
    static const std::vector<SplitForm> forms = {
        {"duration", "duration:3", {3, 6, 9}},
        // Between key frames, and far enough from the next that half a second late would miss it.
        {"at", "at:1.7,00:05.7", {1.7, 5.7}},
        {"size", "size:20K", {}, 20 * 1024},
    };
    return forms;
}

// Parts count from 1, with at least three digits: extension "mkv" and number 2 give "out-002.mkv".
std::string PartName(const std::string& extension, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "out-%03d.%s", number, extension.c_str());
    return name;
}

// The span from the earliest start to the latest end over all streams, so a stream that starts
// late or ends early does not shorten it. Streams without packets are left out, and the huge
// starting values give way to the first real time.
double Duration(const std::vector<TimedStream>& streams)
{
    double first = 1e18, end = -1e18;
    for (const TimedStream& stream : streams) {
        if (stream.packets.empty())
            continue;
        // A video starts with its key frame: an open GOP's leading B-frames are not shown.
        first = std::min(first, stream.media == "video" ? stream.packets.front().pts : stream.FirstPts());
        end = std::max(end, stream.LastEnd());
    }
    return end - first;
}

std::size_t Bytes(const std::vector<TimedStream>& streams)
{
    std::size_t bytes = 0;
    for (const TimedStream& stream : streams)
        bytes += stream.payload.size();
    return bytes;
}

// The most bytes that lie between two video key frames, all streams counted (by time); without
// video, the largest packet: what a part by size may hold beyond the size asked for.
std::size_t LargestGop(const std::vector<TimedStream>& streams)
{
    std::vector<double> keys;
    for (const TimedStream& stream : streams)
        if (stream.media == "video")
            for (const TimedPacket& packet : stream.packets)
                if (packet.key)
                    keys.push_back(packet.pts);
    std::sort(keys.begin(), keys.end());
    std::vector<std::size_t> spans(keys.size() + 1, 0);
    std::size_t largestPacket = 0;
    for (const TimedStream& stream : streams)
        for (const TimedPacket& packet : stream.packets) {
            const auto span =
                static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), packet.pts) - keys.begin());
            spans[span] += static_cast<std::size_t>(packet.size);
            largestPacket = std::max(largestPacket, static_cast<std::size_t>(packet.size));
        }
    return keys.empty() ? largestPacket : *std::max_element(spans.begin(), spans.end());
}

class SplitTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<CutInput, SplitForm>> {};

TEST_P(SplitTest, PartsStartOnKeyFramesAndJoinedGiveBackTheInput)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const CutInput& kind = std::get<0>(GetParam());
    const SplitForm& form = std::get<1>(GetParam());
    if (!ToolCarries(kind))
        GTEST_SKIP() << "this FFmpeg build does not carry " << kind.name;
    const std::string input = MakeCutInput(*this, kind, 10, "in");
    const ToolRun run = Run({"--split", form.how, "--verify", "--json", input, Path("out." + CutExtension(kind))});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(Exists("out." + CutExtension(kind)));
    EXPECT_TRUE(Temporaries().empty());
    const Json report = ParseJson(run.out);
    EXPECT_TRUE(report["verified"].boolean);
    const std::size_t count = report["parts"].items.size();
    ASSERT_GE(count, 2u);
    EXPECT_FALSE(Exists(PartName(CutExtension(kind), static_cast<int>(count) + 1)));

    const double inStart = FileStart(input);
    const std::vector<TimedStream> in = ReadTimed(input);
    std::vector<std::vector<TimedStream>> parts;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string name = PartName(CutExtension(kind), static_cast<int>(k) + 1);
        ASSERT_TRUE(Exists(name)) << name;
        EXPECT_EQ(report["parts"][k]["output"].text, Path(name));
        EXPECT_EQ(DecodeErrors(Path(name)), "") << name;
        parts.push_back(ReadTimed(Path(name)));
        ASSERT_EQ(parts.back().size(), in.size());
    }

    double total = 0;
    for (const auto& part : parts)
        total += Duration(part);
    EXPECT_NEAR(total, Duration(in), 0.05 * static_cast<double>(count)) << "the parts' durations do not add up";

    // size: without video a part ends before the packet that would take it past the size, so
    // every part but the last holds the size within one packet, and none more.
    if (form.targets.empty() && !kind.video) {
        const std::size_t limit = 20 * 1024;
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t bytes = 0, largest = 0;
            for (const TimedStream& stream : parts[k])
                for (const TimedPacket& packet : stream.packets) {
                    bytes += static_cast<std::size_t>(packet.size);
                    largest = std::max(largest, static_cast<std::size_t>(packet.size));
                }
            EXPECT_LE(bytes, limit) << "part " << k + 1;
            if (k + 1 < count) {
                EXPECT_GT(bytes + largest, limit) << "part " << k + 1;
            }
        }
    }

    for (std::size_t s = 0; s < in.size(); ++s) {
        std::vector<std::uint64_t> joined;
        std::string bytes;
        std::vector<std::size_t> firsts;  // each part's first packet, as an index into the input's
        for (const auto& part : parts) {
            firsts.push_back(joined.size());
            const std::vector<std::uint64_t> hashes = Hashes(part[s].packets);
            joined.insert(joined.end(), hashes.begin(), hashes.end());
            bytes += part[s].payload;
        }
        if (std::string(kind.extension) == "wav") {
            EXPECT_TRUE(bytes == in[s].payload) << "stream " << s;
        } else {
            ASSERT_EQ(joined, Hashes(in[s].packets)) << "stream " << s;
        }
        // Without video a part starts at its target, with the first packet that starts there (WAV's
        // reader cuts packets of its own: there a part starts where the ones before it end).
        if (!kind.video && !form.targets.empty()) {
            ASSERT_EQ(count, form.targets.size() + 1) << "one part per target";
            double longest = 0;
            for (const TimedPacket& packet : in[s].packets)
                longest = std::max(longest, packet.duration);
            double start = 0;
            for (std::size_t k = 1; k < count; ++k) {
                const double target = form.targets[k - 1];
                if (std::string(kind.extension) == "wav") {
                    start += parts[k - 1][s].LastEnd() - parts[k - 1][s].FirstPts();
                    EXPECT_GE(start, target - 0.002) << "part " << k + 1;
                    EXPECT_LT(start, target + longest + 0.002) << "part " << k + 1;
                    continue;
                }
                EXPECT_GE(in[s].packets[firsts[k]].pts - inStart, target - 1e-6) << "part " << k + 1;
                EXPECT_LT(in[s].packets[firsts[k] - 1].pts - inStart, target - 1e-6) << "part " << k + 1;
            }
        }
        if (in[s].media != "video")
            continue;
        // Every part starts on a key frame: the first at or after its target.
        for (std::size_t k = 1; k < count; ++k) {
            const TimedPacket& first = in[s].packets[firsts[k]];
            EXPECT_TRUE(first.key) << "part " << k + 1;
            const double at = first.pts - inStart;
            if (!form.targets.empty()) {
                const auto target =
                    std::find_if(form.targets.rbegin(), form.targets.rend(), [&](double t) { return t <= at + 1e-6; });
                ASSERT_NE(target, form.targets.rend());
                for (std::size_t i = firsts[k - 1]; i < firsts[k]; ++i)
                    EXPECT_FALSE(in[s].packets[i].key && in[s].packets[i].pts - inStart >= *target - 1e-6 &&
                                 i != firsts[k - 1])
                        << "part " << k + 1 << " starts after the key frame at " << in[s].packets[i].pts - inStart;
            }
        }
    }

    // By size: each part holds SIZE, at most one GOP more (the next part waits for a key frame).
    if (form.bytes > 0) {
        const std::size_t gop = LargestGop(in);
        std::size_t largestPacket = 0;
        for (const TimedStream& stream : in)
            for (const TimedPacket& packet : stream.packets)
                largestPacket = std::max(largestPacket, static_cast<std::size_t>(packet.size));
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t held = Bytes(parts[k]);
            if (k + 1 < count) {
                EXPECT_GE(held + largestPacket, form.bytes) << "part " << k + 1 << " ends before it holds SIZE";
            }
            EXPECT_LT(held, form.bytes + gop + largestPacket)
                << "part " << k + 1 << " of " << count << ": a GOP holds up to " << gop << " bytes";
        }
    }

    // And the tool's own join of the parts gives back the input's packets.
    std::vector<std::string> join = {"--join"};
    for (std::size_t k = 0; k < count; ++k)
        join.push_back(Path(PartName(CutExtension(kind), static_cast<int>(k) + 1)));
    const std::string rejoined =
        Path(std::string("rejoined.") + (std::string(kind.extension) == "flac" ? "mka" : kind.extension));
    join.push_back(rejoined);
    const ToolRun joined = Run(join);
    ASSERT_EQ(joined.status, 0) << joined.err;
    const std::vector<TimedStream> back = ReadTimed(rejoined);
    for (std::size_t s = 0; s < in.size(); ++s) {
        if (std::string(kind.extension) == "wav") {
            EXPECT_TRUE(back[s].payload == in[s].payload) << "stream " << s;
        } else {
            EXPECT_EQ(Hashes(back[s].packets), Hashes(in[s].packets)) << "stream " << s;
        }
    }

    // The audio keeps its offset to the video at the start of every part.
    int audio = -1, video = -1;
    for (std::size_t s = 0; s < in.size(); ++s) {
        if (in[s].media == "audio")
            audio = static_cast<int>(s);
        if (in[s].media == "video")
            video = static_cast<int>(s);
    }
    if (video >= 0 && audio >= 0) {
        std::size_t audioAt = 0, videoAt = 0;
        for (const auto& part : parts) {
            const double inOffset = in[audio].packets[audioAt].pts - in[video].packets[videoAt].pts;
            const double outOffset = part[audio].packets.front().pts - part[video].packets.front().pts;
            EXPECT_NEAR(outOffset, inOffset, in[audio].packets.front().duration + 1e-6);
            audioAt += part[audio].packets.size();
            videoAt += part[video].packets.size();
        }
    }
}

// Every input is run with every form, and the generated name joins both, so a failure shows the
// pair at once.
INSTANTIATE_TEST_SUITE_P(Kinds, SplitTest,
                         ::testing::Combine(::testing::ValuesIn(CutInputs()), ::testing::ValuesIn(SplitForms())),
                         [](const ::testing::TestParamInfo<SplitTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// One part per chapter: each holds its own chapter alone, moved to the part's time line, and the
// input's tags; beside mkvmerge's --split chapters:all, whose parts' starts are printed for
// comparison. The chapters start at key frames, so that each part is exactly one chapter long.
TEST_F(ToolTest, SplitByChaptersGivesEachPartItsChapter)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const std::string plain = MakeCutInput(*this, CutInputs()[1], 9, "plain");
    const std::vector<TimedStream> in = ReadTimed(plain);
    ASSERT_EQ(in[0].media, "video");
    // The key frames near 4 s and 6 s (every 2 s from the video's first).
    std::vector<long> keys;
    for (const TimedPacket& packet : in[0].packets)
        if (packet.key)
            keys.push_back(std::lround(packet.pts * 1000));
    ASSERT_GE(keys.size(), 4u);
    const long end = std::lround(std::max(in[0].LastEnd(), in[1].LastEnd()) * 1000);
    const std::vector<TimedChapter> chapters = {{"One", 0, keys[2] / 1000.0},
                                                {"Two", keys[2] / 1000.0, keys[3] / 1000.0},
                                                {"Three", keys[3] / 1000.0, end / 1000.0}};
    std::ofstream(Path("meta.txt")) << ";FFMETADATA1\ntitle=Three acts\n"
                                    << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=" << keys[2] << "\ntitle=One\n"
                                    << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" << keys[2] << "\nEND=" << keys[3]
                                    << "\ntitle=Two\n"
                                    << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" << keys[3] << "\nEND=" << end
                                    << "\ntitle=Three\n";
    Ffmpeg({"-i", plain, "-i", Path("meta.txt"), "-map", "0", "-map_metadata", "1", "-map_chapters", "1", "-c", "copy",
            Path("in.mkv")});
    const ToolRun run = Run({"--split", "chapters", Path("in.mkv"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(Exists(PartName("mkv", 4)));
    for (std::size_t k = 0; k < chapters.size(); ++k) {
        const std::string part = Path(PartName("mkv", static_cast<int>(k) + 1));
        ASSERT_TRUE(Exists(PartName("mkv", static_cast<int>(k) + 1)));
        // Where the part's video starts, on the input's time line and on its own.
        const std::vector<TimedStream> out = ReadTimed(part);
        const double inStart = k == 0 ? in[0].packets.front().pts : keys[k + 1] / 1000.0;
        const double offset = out[0].packets.front().pts - inStart;
        const std::vector<TimedChapter> got = ReadChapters(part);
        ASSERT_EQ(got.size(), 1u) << "part " << k + 1 << " holds " << got.size() << " chapters";
        EXPECT_EQ(got[0].title, chapters[k].title) << "part " << k + 1;
        EXPECT_NEAR(got[0].start, std::max(chapters[k].start, k == 0 ? -1e9 : inStart) + offset, 0.002)
            << "part " << k + 1;
        EXPECT_NEAR(got[0].end, chapters[k].end + offset, 0.002) << "part " << k + 1;
        const ToolRun tags =
            RunTool("/usr/bin/env",
                    {"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0", part}, folder);
        EXPECT_EQ(tags.out, "Three acts\n") << "part " << k + 1;
    }
    const ToolRun merged = RunTool(
        "/usr/bin/env", {"mkvmerge", "-q", "-o", Path("m.mkv"), "--split", "chapters:all", Path("in.mkv")}, folder);
    if (merged.status <= 1) {
        std::string starts;
        for (int k = 0; k < 3 && Exists("m-00" + std::to_string(k + 1) + ".mkv"); ++k) {
            const std::vector<TimedStream> ours = ReadTimed(Path(PartName("mkv", k + 1)));
            const std::vector<TimedStream> theirs = ReadTimed(Path("m-00" + std::to_string(k + 1) + ".mkv"));
            char line[160];
            std::snprintf(line, sizeof line,
                          " part %d: audio-video at the start %+.3f s (lossless-remux), %+.3f s (mkvmerge);", k + 1,
                          ours[1].FirstPts() - ours[0].packets.front().pts,
                          theirs[1].FirstPts() - theirs[0].packets.front().pts);
            starts += line;
        }
        std::printf("split by chapters:%s\n", starts.c_str());
    }
}

// Each part starts at 0; with --keep-times at its time in the input.
TEST_F(ToolTest, SplitPartsStartAtZeroUnlessKeepTimes)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const std::string input = MakeCutInput(*this, CutInputs()[1], 6, "in");
    const std::vector<TimedStream> in = ReadTimed(input);
    // The two runs differ only in --keep-times, and their different output names keep both second
    // parts for comparison.
    ASSERT_EQ(Run({"--split", "at:3", input, Path("zero.mkv")}).status, 0);
    ASSERT_EQ(Run({"--split", "at:3", "--keep-times", input, Path("kept.mkv")}).status, 0);
    const std::vector<TimedStream> zero = ReadTimed(Path("zero-002.mkv"));
    const std::vector<TimedStream> kept = ReadTimed(Path("kept-002.mkv"));
    // The second part starts at the key frame at 4 s (the video's first frame in the file is 0).
    const double key = in[0].packets[100].pts;
    // Guards the index: if the input's frame rate or key frame spacing changes, packet 100 is no
    // longer the key frame the second part starts on, and the expected time would be wrong.
    EXPECT_TRUE(in[0].packets[100].key);
    EXPECT_NEAR(zero[0].packets.front().pts, 0, 0.001) << DescribeTimes(zero);
    EXPECT_NEAR(kept[0].packets.front().pts, key, 0.001) << DescribeTimes(kept);
    // Keeping the times must move audio and video by the same amount, so the distance between them
    // is equal in both files.
    EXPECT_NEAR(kept[1].FirstPts() - kept[0].packets.front().pts, zero[1].FirstPts() - zero[0].packets.front().pts,
                0.001);
}

TEST_F(ToolTest, FailedSplitLeavesNoPartAndNoTemporary)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it";
#endif
    const std::string input = MakeCutInput(*this, CutInputs()[1], 10, "in");
    // The third part's name is taken by a folder: the split fails there, after two parts were made.
    std::filesystem::create_directory(Path(PartName("mkv", 3)));
    const ToolRun run = Run({"--split", "duration:3", input, Path("out.mkv")});
    EXPECT_NE(run.status, 0);
    // The one line of error output must name the file that could not be made, so that the user can
    // find the obstacle.
    EXPECT_NE(run.err.find(PartName("mkv", 3)), std::string::npos) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    // Both parts were complete before the third failed, and still have to go.
    EXPECT_FALSE(Exists(PartName("mkv", 1)));
    EXPECT_FALSE(Exists(PartName("mkv", 2)));
    EXPECT_TRUE(Temporaries().empty());
    // The same input has no chapters to split by. That shows only once the file is read, so the
    // status is 1, not the 2 of a bad command line.
    const ToolRun none = Run({"--split", "chapters", input, Path("out.mkv")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("holds no chapters"), std::string::npos) << none.err;
    // In order: a length of zero, an unknown unit, times that run backwards, an unknown way to
    // split, and a value for a form that takes none.
    for (const char* bad : {"duration:0", "size:12Q", "at:5,3", "lines:3", "chapters:2"})
        EXPECT_EQ(Run({"--split", bad, input, Path("out.mkv")}).status, 2) << bad;
}

}  // namespace
}  // namespace Ombrix::Testing
