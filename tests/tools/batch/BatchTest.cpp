// lossless-remux over many files (--output-dir, --jobs, --skip-existing) and its JSON progress
// lines: each file's packets unchanged, one file's failure stopping no other, and the exit status,
// JSON lines and summary a script relies on.

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "tests/common/Platform.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<Json> JsonLines(const std::string& text)
{
    std::vector<Json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (text[start] == '{')
            lines.push_back(ParseJson(text.substr(start, end - start)));
    return lines;
}

MediaRecipe Wav(AVCodecID codec, int blockSize = 0, double seconds = 1.0)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = seconds;
    recipe.audio = AudioTrack{codec, 2, 22050, blockSize};
    return recipe;
}

#if !defined(_WIN32)
// Opens fifo for writing once a reader has opened it; -1 when none did before the deadline.
int OpenWhenRead(const std::string& fifo, Clock::time_point deadline)
{
    for (;;) {
        // Non-blocking: fails (ENXIO) until a reader has opened its end.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0 || Clock::now() >= deadline)
            return writer;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// True when process pid holds path open (Linux: its descriptors' links).
bool HoldsOpen(pid_t pid, const std::string& path)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        if (std::filesystem::read_symlink(entry.path(), ignored) == path)
            return true;
    return false;
}

// The run of batch that reads input and holds its new output open in outputs, once it has had a
// moment to drain its pipe and block in its read; 0 when none did in time.
pid_t WaitForARunWriting(pid_t batch, const std::string& input, const std::string& outputs)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (; Clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        for (const pid_t child : ChildProcesses(batch)) {
            if (HoldsOpen(child, input) && WritesNewFile(child, outputs)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return child;
            }
        }
    }
    return 0;
}

bool WriteAll(int fd, const std::string& bytes)
{
    // Blocking from here on: the reader drains the pipe.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}
#endif

class BatchTest : public ToolTest {
protected:
    std::string Make(const std::string& name, const MediaRecipe& recipe)
    {
        WriteMedia(Path(name), recipe);
        return Path(name);
    }
    void ExpectSamePackets(const std::string& input, const std::string& output)
    {
        SCOPED_TRACE(output);
        const std::vector<StreamFacts> in = ReadMedia(input);
        const std::vector<StreamFacts> out = ReadMedia(output);
        ASSERT_EQ(out.size(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(out[i].packets, in[i].packets) << "stream " << i;
    }
};

TEST_F(BatchTest, EveryInputIsRemuxedAndFailuresStopNoOther)
{
    MediaRecipe nut;
    nut.format = "nut";
    nut.video = VideoTrack{};
    nut.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
    const std::vector<std::string> good{Make("ima.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV)), Make("av.nut", nut),
                                        Make("ms.wav", Wav(AV_CODEC_ID_ADPCM_MS, 512))};
    std::ofstream(Path("junk.wav")) << "no media here";
    const std::vector<std::string> bad{Path("junk.wav"), Path("missing.wav")};

    const ToolRun run = Run({"--output-dir", Path("out"), "--jobs", "3", "--json", "--progress=json", good[0], bad[0],
                             good[1], bad[1], good[2]});
    EXPECT_EQ(run.status, 1) << run.err;

    std::map<std::string, Json> byInput;
    for (const Json& line : JsonLines(run.out))
        byInput[line["input"].text] = line;
    ASSERT_EQ(byInput.size(), 5u) << run.out;
    for (const std::string& input : good) {
        const Json& line = byInput.at(input);
        ASSERT_TRUE(line.Has("streams")) << input;
        const std::string name = input.substr(input.rfind('/') + 1);
        EXPECT_EQ(line["output"].text, Path("out/" + name.substr(0, name.rfind('.')) + ".mkv"));
        ExpectSamePackets(input, line["output"].text);
    }
    for (const std::string& input : bad) {
        const Json& line = byInput.at(input);
        ASSERT_TRUE(line.Has("error")) << input;
        EXPECT_EQ(line["error"].text.rfind(input + ": ", 0), 0u) << line["error"].text;
        EXPECT_FALSE(Exists(line["output"].text.substr(folder.size() + 1)));
    }

    // The failures are listed at the end, after everything else.
    const std::size_t list = run.err.find("lossless-remux: 2 of 5 files failed:\n");
    ASSERT_NE(list, std::string::npos) << run.err;
    for (const std::string& input : bad)
        EXPECT_NE(run.err.find("\n  " + input + ": ", list), std::string::npos) << run.err;
    // Each good file's runs sent their progress lines up through the batch.
    std::map<std::string, int> progressLines;
    for (const Json& line : JsonLines(run.err))
        ++progressLines[line["input"].text];
    for (const std::string& input : good)
        EXPECT_GE(progressLines[input], 1) << input;
}

// The hardest way a run can end, in the middle of a batch: the others finish as if it had not run.
TEST_F(BatchTest, ARunKilledBySignalTakesNoOtherFileWithIt)
{
    const std::vector<std::string> good{Make("a.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV)),
                                        Make("b.wav", Wav(AV_CODEC_ID_ADPCM_MS))};
    const std::string dies = Make("pcm.wav", Wav(AV_CODEC_ID_PCM_S16LE));
    const ToolRun run = Run({"--output-dir", Path("out"), "--jobs", "3", "--json", "--plugin",
                             BuildDir() + "/" OMBRIX_CRASHING_PLUGIN_FILE, good[0], dies, good[1]},
                            {"OMBRIX_TEST_REAL_PLUGIN=" + PluginPath()});
    EXPECT_EQ(run.status, 1) << run.err;
    ExpectSamePackets(good[0], Path("out/a.mkv"));
    ExpectSamePackets(good[1], Path("out/b.mkv"));
    EXPECT_FALSE(Exists("out/pcm.mkv"));
    std::map<std::string, Json> byInput;
    for (const Json& line : JsonLines(run.out))
        byInput[line["input"].text] = line;
    ASSERT_EQ(byInput.size(), 3u) << run.out;
    const std::string error = byInput.at(dies)["error"].text;
    EXPECT_EQ(error.rfind(dies + ": the run was ended by ", 0), 0u) << error;
    // How each system ends a process the hardest way: an access violation's code, or SIGKILL.
    EXPECT_NE(error.find(kWindows ? "exception 0xC0000005" : "(signal 9)"), std::string::npos) << error;
    EXPECT_NE(run.err.find("1 of 3 files failed:\n  " + error + "\n"), std::string::npos) << run.err;
}

TEST_F(BatchTest, AllDoneExitsZeroAndFormatChoosesTheExtension)
{
    const std::vector<std::string> inputs{Make("a.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV)),
                                          Make("b.wav", Wav(AV_CODEC_ID_PCM_S16LE))};
    const ToolRun run = Run({"--output-dir", Path("out/nested"), "--format", "nut", inputs[0], inputs[1]});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("2 files: 2 done, 0 skipped, 0 failed\n"), std::string::npos) << run.err;
    ExpectSamePackets(inputs[0], Path("out/nested/a.nut"));
    ExpectSamePackets(inputs[1], Path("out/nested/b.nut"));
}

// One of anything is said in the singular: "1 file", "1 stream", "1 packet".
TEST_F(BatchTest, OneOfAnythingIsSaidInTheSingular)
{
    const std::string input = Make("one.wav", Wav(AV_CODEC_ID_PCM_S16LE, 0, 0.01));
    const ToolRun batch = Run({"--output-dir", Path("out"), input});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_NE(batch.err.find("\n1 file: 1 done, 0 skipped, 0 failed\n"), std::string::npos) << batch.err;
    const ToolRun failed = Run({"--output-dir", Path("out"), Path("absent.wav")});
    EXPECT_NE(failed.err.find("lossless-remux: 1 of 1 file failed:\n"), std::string::npos) << failed.err;
    const ToolRun one = Run({"--progress=none", input, Path("one.mkv")});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.err.find(" (matroska), 1 stream\n"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find(", 1 packet, "), std::string::npos) << one.err;
}

TEST_F(BatchTest, SkipExistingLeavesOutputsThatExistAndMakesTheRest)
{
    const std::vector<std::string> inputs{Make("a.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV)),
                                          Make("b.wav", Wav(AV_CODEC_ID_ADPCM_MS))};
    ASSERT_EQ(Run({"-q", "--output-dir", Path("out"), inputs[0], inputs[1]}).status, 0);
    // An interrupted batch: one output made, the other not.
    std::ofstream(Path("out/a.mkv"), std::ios::trunc) << "kept";
    ASSERT_TRUE(std::filesystem::remove(Path("out/b.mkv")));

    const ToolRun run = Run({"--output-dir", Path("out"), "--skip-existing", "--json", inputs[0], inputs[1]});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, Json> byInput;
    for (const Json& line : JsonLines(run.out))
        byInput[line["input"].text] = line;
    ASSERT_EQ(byInput.size(), 2u) << run.out;
    EXPECT_TRUE(byInput.at(inputs[0]).Has("skipped"));
    EXPECT_TRUE(byInput.at(inputs[1]).Has("streams"));
    EXPECT_EQ(ReadBytes(Path("out/a.mkv")), "kept");
    ExpectSamePackets(inputs[1], Path("out/b.mkv"));
    EXPECT_NE(run.err.find("2 files: 1 done, 1 skipped, 0 failed\n"), std::string::npos) << run.err;

    // One file, the same way.
    const ToolRun single = Run({"--skip-existing", "--json", inputs[0], Path("out/a.mkv")});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_TRUE(ParseJson(single.out).Has("skipped")) << single.out;
    EXPECT_EQ(ReadBytes(Path("out/a.mkv")), "kept");
}

// -n fails on anything at OUTPUT's name (a link naming nothing too) and leaves it; without it the
// run replaces OUTPUT, as ffmpeg -y does. A batch hands it to each file's run.
TEST_F(BatchTest, NoOverwriteFailsOnAnExistingOutputAndLeavesIt)
{
    const std::vector<std::string> inputs{Make("a.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV)),
                                          Make("b.wav", Wav(AV_CODEC_ID_ADPCM_MS))};
    std::filesystem::create_directories(Path("out"));
    std::ofstream(Path("out/a.mkv"), std::ios::trunc) << "kept";
    for (const char* flag : {"-n", "--no-overwrite"}) {
        const ToolRun run = Run({flag, inputs[0], Path("out/a.mkv")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "lossless-remux: " + Path("out/a.mkv") + ": exists, not replaced (--no-overwrite)\n");
        EXPECT_EQ(ReadBytes(Path("out/a.mkv")), "kept");
    }
#if !defined(_WIN32)
    std::filesystem::create_symlink(Path("nowhere.mkv"), Path("out/link.mkv"));
    EXPECT_EQ(Run({"-n", inputs[0], Path("out/link.mkv")}).status, 1);
    EXPECT_TRUE(std::filesystem::is_symlink(Path("out/link.mkv")));
    EXPECT_FALSE(std::filesystem::exists(Path("nowhere.mkv")));
#endif

    const ToolRun batch = Run({"-n", "--output-dir", Path("out"), inputs[0], inputs[1]});
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(ReadBytes(Path("out/a.mkv")), "kept");
    ExpectSamePackets(inputs[1], Path("out/b.mkv"));
    EXPECT_NE(batch.err.find("exists, not replaced (--no-overwrite)"), std::string::npos) << batch.err;

    // A split's parts are its outputs: one of them there, and nothing is written.
    std::ofstream(Path("out/part-002.mkv")) << "kept";
    const ToolRun split = Run({"-n", "--split", "duration:0.2", inputs[0], Path("out/part.mkv")});
    EXPECT_EQ(split.status, 1);
    EXPECT_EQ(split.err, "lossless-remux: " + Path("out/part-002.mkv") + ": exists, not replaced (--no-overwrite)\n");
    EXPECT_FALSE(std::filesystem::exists(Path("out/part-001.mkv")));
    EXPECT_EQ(ReadBytes(Path("out/part-002.mkv")), "kept");

    ASSERT_EQ(Run({"-q", inputs[0], Path("out/a.mkv")}).status, 0);
    ExpectSamePackets(inputs[0], Path("out/a.mkv"));
}

// With --verify an existing output stands only when it holds its input's packets: one that was made
// from another file (a valid file, the wrong content) is made again.
TEST_F(BatchTest, SkipExistingWithVerifyRedoesAnOutputThatDoesNotHoldItsInput)
{
    const std::vector<std::string> inputs{Make("a.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV)),
                                          Make("b.wav", Wav(AV_CODEC_ID_ADPCM_MS))};
    ASSERT_EQ(Run({"-q", "--output-dir", Path("out"), inputs[0], inputs[1]}).status, 0);
    std::ofstream(Path("out/b.mkv"), std::ios::binary | std::ios::trunc) << ReadBytes(Path("out/a.mkv"));
    const auto madeAt = std::filesystem::last_write_time(Path("out/a.mkv"));

    const ToolRun run =
        Run({"--output-dir", Path("out"), "--skip-existing", "--verify", "--json", inputs[0], inputs[1]});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, Json> byInput;
    for (const Json& line : JsonLines(run.out))
        byInput[line["input"].text] = line;
    ASSERT_EQ(byInput.size(), 2u) << run.out;
    EXPECT_TRUE(byInput.at(inputs[0]).Has("skipped"));
    EXPECT_TRUE(byInput.at(inputs[0])["verified"].boolean);
    EXPECT_FALSE(byInput.at(inputs[1]).Has("skipped")) << "b.mkv holds a.wav's packets";
    EXPECT_TRUE(byInput.at(inputs[1])["verified"].boolean);
    EXPECT_EQ(std::filesystem::last_write_time(Path("out/a.mkv")), madeAt);
    ExpectSamePackets(inputs[0], Path("out/a.mkv"));
    ExpectSamePackets(inputs[1], Path("out/b.mkv"));
}

// Two inputs that deliver nothing until written to: both are opened before either is fed, so two
// files run at once.
TEST_F(BatchTest, JobsFilesRunAtOnce)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no named pipe a file name can open as the tool does";
#else
    const std::string bytes = ReadBytes(Make("source.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV)));
    const std::vector<std::string> fifos{Path("one.wav"), Path("two.wav")};
    for (const std::string& fifo : fifos)
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ToolProcess tool(ToolPath(), {"-q", "--json", "--output-dir", Path("out"), "--jobs", "2", fifos[0], fifos[1]},
                     folder);

    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::vector<int> writers;
    for (const std::string& fifo : fifos)
        writers.push_back(OpenWhenRead(fifo, deadline));
    const bool bothOpened = writers[0] >= 0 && writers[1] >= 0;
    for (const int writer : writers) {
        if (writer >= 0) {
            EXPECT_TRUE(WriteAll(writer, bytes));
            close(writer);
        }
    }
    const ToolRun run = tool.Wait(std::chrono::seconds(60));
    KeepReports(run);
    ASSERT_TRUE(bothOpened) << "the second file did not start while the first one waited";
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(JsonLines(run.out).size(), 2u) << run.out;
    ExpectSamePackets(Path("source.wav"), Path("out/one.mkv"));
    ExpectSamePackets(Path("source.wav"), Path("out/two.mkv"));
#endif
}

// Ctrl-C (or a scheduler's SIGTERM) with one file done and one stuck in its read: the stuck run is
// interrupted and leaves no output, the finished one stays, the next is never started, and the batch
// exits 128 + the signal's number.
class BatchStopTest : public BatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(BatchStopTest, AStopRequestEndsTheBatchLeavingOnlyCompleteOutputs)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows sends Ctrl-C to a whole console, not to one process, and has no named pipe "
                    "a file name can open as the tool does";
#else
    const std::string done = Make("done.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV));
    const std::string later = Make("later.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV));
    const std::string bytes = ReadBytes(Make("long.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV, 0, 12.0)));
    const std::string fifo = Path("live.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ToolProcess tool(ToolPath(), {"--json", "--output-dir", Path("out"), "--jobs", "1", done, fifo, later}, folder);

    const int writer = OpenWhenRead(fifo, Clock::now() + std::chrono::seconds(60));
    ASSERT_GE(writer, 0) << "the batch never opened its second input";
    // Most of the file, and the pipe stays open: the run copies what came and waits for the rest.
    std::string part = bytes.substr(0, bytes.size() * 2 / 3);
    ASSERT_TRUE(WriteAll(writer, part));
    ASSERT_NE(WaitForARunWriting(tool.Pid(), fifo, Path("out")), 0) << "the stuck run never started its output";

    // Only the batch itself is told: it passes the stop on to its runs.
    ASSERT_EQ(kill(tool.Pid(), GetParam()), 0);
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    close(writer);
    EXPECT_EQ(run.status, 128 + GetParam()) << run.err;
    // Every line names the signal that stopped the batch, not the one the batch stopped its run with.
    const std::string name = GetParam() == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(run.err.find("lossless-remux: stopped by " + name + "; 2 files not done"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] STOPPED " + fifo + ": stopped by " + name + "; "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(GetParam() == SIGINT ? "SIGTERM" : "SIGINT"), std::string::npos) << run.err;
    // The stopped run is counted as stopped, not as a failure, and the figures agree with the lines,
    // on stderr and on stdout alike: the file never started is stopped too.
    EXPECT_NE(run.err.find("3 files: 1 done, 0 skipped, 0 failed, 2 stopped"), std::string::npos) << run.err;
    const std::vector<Json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    int stopped = 0;
    for (const Json& line : lines)
        if (line.Has("stopped")) {
            ++stopped;
            EXPECT_EQ(line["stopped"].text, name);
            EXPECT_NE(line["error"].text.find(": stopped by " + name), std::string::npos) << run.out;
        }
    EXPECT_EQ(stopped, 2) << run.out;
    ExpectSamePackets(done, Path("out/done.mkv"));
    EXPECT_FALSE(Exists("out/live.mkv"));
    EXPECT_FALSE(Exists("out/later.mkv"));
#endif
}

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Signals, BatchStopTest, ::testing::Values(2));
#else
INSTANTIATE_TEST_SUITE_P(Signals, BatchStopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "Sigint" : "Sigterm";
                         });
#endif

// A stop request sent to one run alone (a scheduler or an operator ending that process) leaves its
// file undone: the batch counts it as failed, exits 1 and goes on with the others.
class BatchChildStopTest : public BatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(BatchChildStopTest, ARunStoppedAloneIsAFailure)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no signal to send one process and no named pipe a file name can open";
#else
    std::vector<std::string> inputs;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
        inputs.push_back(Make(name, Wav(AV_CODEC_ID_ADPCM_IMA_WAV)));
    const std::string bytes = ReadBytes(Make("long.wav", Wav(AV_CODEC_ID_ADPCM_IMA_WAV, 0, 12.0)));
    const std::string fifo = Path("live.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> arguments{"--output-dir", Path("out"), "--jobs", "2", fifo};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    ToolProcess tool(ToolPath(), arguments, folder);

    const int writer = OpenWhenRead(fifo, Clock::now() + std::chrono::seconds(60));
    ASSERT_GE(writer, 0) << "the batch never opened the pipe";
    ASSERT_TRUE(WriteAll(writer, bytes.substr(0, bytes.size() * 2 / 3)));
    const pid_t stuck = WaitForARunWriting(tool.Pid(), fifo, Path("out"));
    ASSERT_NE(stuck, 0) << "the stuck run never started its output";
    ASSERT_EQ(kill(stuck, GetParam()), 0);
    const ToolRun run = tool.Wait(std::chrono::seconds(60));
    close(writer);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("6 files: 5 done, 0 skipped, 1 failed\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] FAILED interrupted ("), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("out/live.mkv"));
    for (const char* name : {"a", "b", "c", "d", "e"})
        EXPECT_TRUE(Exists(std::string("out/") + name + ".mkv")) << name;
#endif
}

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Signals, BatchChildStopTest, ::testing::Values(2));
#else
INSTANTIATE_TEST_SUITE_P(Signals, BatchChildStopTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "Sigint" : info.param == SIGTERM ? "Sigterm" : "Sighup";
                         });
#endif

TEST_F(ToolTest, ProgressJsonPrintsOneObjectPerLineOnStderr)
{
    // Many small packets, so that lines come while the file is copied and not only at its end.
    const std::string input = Path("many.wav");
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 4.0;
    recipe.audio = AudioTrack{AV_CODEC_ID_ADPCM_IMA_WAV, 1, 22050, 256};
    WriteMedia(input, recipe);
    const std::vector<StreamFacts> facts = ReadMedia(input);
    std::uint64_t bytes = 0;
    for (const PacketDigest& packet : facts[0].packets)
        bytes += static_cast<std::uint64_t>(packet.size);

    const ToolRun run = Run({"--quiet", "--progress=json", input, Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Json> lines = JsonLines(run.err);
    ASSERT_EQ(static_cast<int>(lines.size()), LineCount(run.err)) << "every stderr line is one JSON object:\n"
                                                                  << run.err;
    ASSERT_FALSE(lines.empty());
    double previous = -1;
    for (const Json& line : lines) {
        EXPECT_EQ(line["input"].text, input);
        EXPECT_GE(line["position"].number, previous);
        previous = line["position"].number;
        EXPECT_NEAR(line["duration"].number, 4.0, 0.1);
        EXPECT_LE(line["position"].number, line["duration"].number);
    }
    EXPECT_EQ(lines.back()["packets"].number, static_cast<double>(facts[0].packets.size()));
    EXPECT_EQ(lines.back()["bytes"].number, static_cast<double>(bytes));
}

}  // namespace
}  // namespace Ombrix::Testing
