// Every job takes every option: a plain copy, a clip, a split, a join and --keep, each with --map,
// --drop-unfit, --no-chapters and --verify, on one file the ffmpeg CLI made (H.264, AAC, a SubRip
// subtitle that MP4 cannot hold, two chapters). Each output decodes without an error, and its
// packets are the plain run's with the same option: a split's parts one after another, a join's
// the plain run's twice, a clip's and a --keep's taken from them in order.

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

// Per output stream, the payload digests of its packets in order (framemd5 of a stream copy); not
// an MP4's chapter track, which its muxer makes of the chapters.
using Packets = std::map<int, std::vector<std::string>>;

struct Job {
    const char* name;
    std::vector<std::string> arguments;  // before INPUT
    enum class Outputs { One, Parts, Twice } outputs;
    bool whole;  // every packet of the plain run (else a part of them, in order)
};

struct Choice {
    const char* name;
    std::vector<std::string> arguments;
    const char* extension;
    std::size_t streams;  // that the outputs carry
};

void PrintTo(const Job& job, std::ostream* out)
{
    *out << job.name;
}
void PrintTo(const Choice& choice, std::ostream* out)
{
    *out << choice.name;
}

const std::vector<Job>& Jobs()
{
    static const std::vector<Job> jobs = {
        {"clip", {"--start", "1", "--end", "4"}, Job::Outputs::One, false},
        {"split", {"--split", "duration:2"}, Job::Outputs::Parts, true},
        {"join", {"--join"}, Job::Outputs::Twice, true},
        {"keep", {"--keep", "0-2", "--keep", "3-5"}, Job::Outputs::One, false},
    };
    return jobs;
}

const std::vector<Choice>& Choices()
{
    static const std::vector<Choice> choices = {
        {"map", {"--map", "v"}, "mkv", 1},
        {"dropUnfit", {"--drop-unfit"}, "mp4", 2},
        {"noChapters", {"--no-chapters"}, "mkv", 3},
        {"verify", {"--verify"}, "mkv", 3},
    };
    return choices;
}

class JobOptionsTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<Job, Choice>> {
protected:
    std::string MakeInput()
    {
        std::ofstream(Path("subs.srt")) << "1\n00:00:01,000 --> 00:00:02,000\nhello\n\n"
                                           "2\n00:00:04,000 --> 00:00:05,000\nagain\n";
        std::ofstream(Path("meta.txt")) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=one\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=two\n";
        Ffmpeg({"-f",
                "lavfi",
                "-i",
                "testsrc=size=160x120:rate=25:duration=6",
                "-f",
                "lavfi",
                "-i",
                "sine=frequency=440:duration=6",
                "-i",
                Path("subs.srt"),
                "-i",
                Path("meta.txt"),
                "-map",
                "0",
                "-map",
                "1",
                "-map",
                "2",
                "-map_chapters",
                "3",
                "-c:v",
                "libx264",
                "-g",
                "25",
                "-c:a",
                "aac",
                "-c:s",
                "srt",
                Path("in.mkv")});
        return Path("in.mkv");
    }

    Packets PacketsOf(const std::string& path) const
    {
        Packets packets;
        std::istringstream lines(
            Ffmpeg({"-i", path, "-map", "0", "-map", "-0:d", "-c", "copy", "-f", "framemd5", "-"}));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            const int stream = std::stoi(line);
            packets[stream].push_back(line.substr(line.rfind(',') + 1));
        }
        return packets;
    }
};

// Whether part is whole in order, each of its packets later than the one before.
bool InOrder(const std::vector<std::string>& part, const std::vector<std::string>& whole)
{
    std::size_t at = 0;
    for (const std::string& packet : part) {
        while (at < whole.size() && whole[at] != packet)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

TEST_P(JobOptionsTest, OutputsArePlainRunsPackets)
{
    SKIP_WITHOUT_FFMPEG_CLI();
    const auto& [job, choice] = GetParam();
    const std::string input = MakeInput();
    const std::string extension = std::string(".") + choice.extension;

    std::vector<std::string> plain = choice.arguments;
    plain.insert(plain.end(), {input, Path("plain" + extension)});
    const ToolRun reference = Run(plain);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const Packets expected = PacketsOf(Path("plain" + extension));

    std::vector<std::string> arguments = choice.arguments;
    arguments.insert(arguments.end(), job.arguments.begin(), job.arguments.end());
    arguments.push_back(input);
    if (job.outputs == Job::Outputs::Twice)
        arguments.push_back(input);
    arguments.push_back(Path("out" + extension));
    const ToolRun run = Run(arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> outputs;
    if (job.outputs == Job::Outputs::Parts)
        for (int part = 1; Exists("out-00" + std::to_string(part) + extension); ++part)
            outputs.push_back(Path("out-00" + std::to_string(part) + extension));
    else
        outputs.push_back(Path("out" + extension));
    ASSERT_FALSE(outputs.empty());
    ASSERT_EQ(job.outputs == Job::Outputs::Parts, outputs.size() > 1);

    Packets got;
    for (const std::string& output : outputs) {
        EXPECT_EQ(DecodeErrors(output), "") << output;
        for (const auto& [stream, digests] : PacketsOf(output))
            got[stream].insert(got[stream].end(), digests.begin(), digests.end());
        if (choice.name == std::string("noChapters")) {
            EXPECT_EQ(Ffmpeg({"-i", output, "-f", "ffmetadata", "-"}).find("[CHAPTER]"), std::string::npos) << output;
        }
    }
    ASSERT_EQ(got.size(), choice.streams);
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [stream, digests] : expected) {
        std::vector<std::string> want = digests;
        if (job.outputs == Job::Outputs::Twice)
            want.insert(want.end(), digests.begin(), digests.end());
        if (job.whole)
            EXPECT_EQ(got[stream], want) << "stream " << stream;
        else
            EXPECT_TRUE(!got[stream].empty() && got[stream].size() <= want.size() && InOrder(got[stream], want))
                << "stream " << stream;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JobOptionsTest,
                         ::testing::Combine(::testing::ValuesIn(Jobs()), ::testing::ValuesIn(Choices())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace Ombrix::Testing
