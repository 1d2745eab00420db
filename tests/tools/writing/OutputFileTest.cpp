// Where the output goes, whatever stands in or comes into its folder: the tool writes only into a
// file it made, puts that very file at OUTPUT or fails, replaces a link instead of writing through
// it, hands a replaced OUTPUT's mode and owner on, takes names as long as the folder takes, and
// reads INPUT as a file name ("pipe:0.wav" is a file) unless asked for a URL. Then a WAV past 4 GiB,
// which must be RF64 to state its sizes.

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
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

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

MediaRecipe PcmWav(double seconds = 1.0)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = seconds;
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    return recipe;
}

[[maybe_unused]] bool IsLink(const std::string& path)
{
    std::error_code ignored;
    return fs::is_symlink(fs::symlink_status(path, ignored));
}

bool SamePackets(const std::string& a, const std::string& b)
{
    const std::vector<StreamFacts> one = ReadMedia(a);
    const std::vector<StreamFacts> two = ReadMedia(b);
    if (one.size() != two.size() || one.empty())
        return false;
    for (std::size_t i = 0; i < one.size(); ++i)
        if (one[i].packets != two[i].packets)
            return false;
    return true;
}

#if !defined(_WIN32)
// Swaps every new entry of a folder but OUTPUT's for a symbolic link to a file outside it (a folder
// is moved aside first), as soon as inotify tells of it, until stopped: what an attacker with write
// access to a shared folder can do.
class Swapper {
public:
    Swapper(const std::string& folder, const std::string& keep, const std::string& victim)
        : folder(folder), keep(keep), victim(victim), watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
        thread = std::thread([this] { Run(); });
    }
    ~Swapper()
    {
        stop = true;
        thread.join();
        close(watch);
    }
    int Swaps() const { return swaps; }

private:
    void Run()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        while (!stop) {
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0)
                continue;
            const ssize_t n = read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len > 0 ? event->name : "";
                if (name.empty() || name == keep || name.rfind("swap-", 0) == 0 || !swapped.insert(name).second)
                    continue;
                // A folder cannot be renamed over: it is moved aside first.
                const std::string entry = folder + "/" + name;
                const std::string link = folder + "/swap-" + std::to_string(swaps);
                struct stat found {};
                if (lstat(entry.c_str(), &found) == 0 && S_ISDIR(found.st_mode))
                    rename(entry.c_str(), (link + "-aside").c_str());
                if (symlink(victim.c_str(), link.c_str()) == 0 && rename(link.c_str(), entry.c_str()) == 0)
                    ++swaps;
            }
        }
    }

    const std::string folder;
    const std::string keep;
    const std::string victim;
    const int watch;
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::set<std::string> swapped;
    std::thread thread;
};
#endif

// Forty runs with a swapper in OUTPUT's folder, with and without --verify, every other one over an
// older OUTPUT, in both ways of making the file: unnamed (the shipped program) and named in the
// private folder (the faults build, as on a file system without unnamed files).
class SwapperTest : public ToolTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SwapperTest, NeverGetsAWriteNorOutput)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no inotify and makes symbolic links only with a privilege";
#else
    const bool named = GetParam();
    fs::create_directories(Path("src"));
    fs::create_directories(Path("shared"));
    WriteMedia(Path("src/in.wav"), PcmWav());
    const std::string victim = Path("src/victim");
    WriteText(victim, "victim");
    const std::string output = Path("shared/out.mkv");
    Swapper swapper(Path("shared"), "out.mkv", victim);
    int privateRounds = 0;  // rounds through a private folder that made OUTPUT despite the swapper
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::error_code ignored;
        fs::remove(output, ignored);
        const bool older = round % 2 == 0;
        if (older)
            WriteText(output, "older output");
        std::vector<std::string> arguments{"-q", Path("src/in.wav"), output};
        if (round % 4 < 2)
            arguments.insert(arguments.begin(), "--verify");
        const ToolRun run =
            named ? RunProgram(FaultsToolPath(), arguments, {"LOSSLESS_REMUX_TEST_NO_TMPFILE=1"}) : Run(arguments);
        ASSERT_EQ(ReadBytes(victim), "victim") << "the tool wrote through a swapped-in link";
        EXPECT_FALSE(IsLink(output)) << "OUTPUT is the swapper's link";
        // An unnamed file without an older OUTPUT takes OUTPUT's name as it gets its first: nothing
        // to swap. Where a private folder is made, the swapper may win the moment between making
        // and opening it, every time the tool tries: then the run fails, cleanly.
        if ((!named && !older) || run.status != 1) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(SamePackets(Path("src/in.wav"), output));
            privateRounds += (named || older) && run.status == 0;
        } else {
            EXPECT_EQ(LineCount(run.err), 1) << run.err;
            EXPECT_NE(run.err.find(named ? "out.mkv: cannot create: " : "out.mkv: cannot replace: "), std::string::npos)
                << run.err;
            if (older)
                EXPECT_EQ(ReadBytes(output), "older output");
            else
                EXPECT_FALSE(Exists("shared/out.mkv"));
        }
    }
    RecordProperty("swaps", swapper.Swaps());
    // The swapper was at work, and the private folder is a way through, not a way to fail: a
    // swapper wins its moment now and then, never every time.
    EXPECT_GT(swapper.Swaps(), 0);
    EXPECT_GT(privateRounds, 0) << "every run through a private folder failed";
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, SwapperTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Named" : "Unnamed"; });

// A link at OUTPUT is replaced by the new file, whether it names a file outside the folder or
// nothing: what it named is never written, in a single run and in a batch.
struct LinkCase {
    const char* name;
    bool batch;
    bool dangling;
};

void PrintTo(const LinkCase& link, std::ostream* out)
{
    *out << link.name;
}

class PlantedLinkTest : public ToolTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLinkTest, IsReplacedAndWhatItNamedIsUntouched)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows makes symbolic links only with a privilege";
#else
    const LinkCase& link = GetParam();
    fs::create_directories(Path("out"));
    WriteMedia(Path("in.wav"), PcmWav());
    const std::string outside = Path("outside.mkv");
    if (!link.dangling)
        WriteText(outside, "outside");
    ASSERT_EQ(symlink(outside.c_str(), Path("out/in.mkv").c_str()), 0);
    const ToolRun run = link.batch ? Run({"-q", "--output-dir", Path("out"), Path("in.wav")})
                                   : Run({"-q", Path("in.wav"), Path("out/in.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(IsLink(Path("out/in.mkv")));
    EXPECT_TRUE(SamePackets(Path("in.wav"), Path("out/in.mkv")));
    if (link.dangling)
        EXPECT_FALSE(Exists("outside.mkv")) << "a file was made outside the output folder";
    else
        EXPECT_EQ(ReadBytes(outside), "outside");
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLinkTest,
                         ::testing::Values(LinkCase{"ToAFile", false, false}, LinkCase{"Dangling", false, true},
                                           LinkCase{"ToAFileInABatch", true, false},
                                           LinkCase{"DanglingInABatch", true, true}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// With --keep-folders the folders below DIR are the batch's own: a link planted among them (to a
// folder outside) is refused before anything is made through it.
TEST_F(ToolTest, ALinkAmongTheFoldersBelowTheOutputDirIsRefused)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows makes symbolic links only with a privilege";
#else
    fs::create_directories(Path("sub"));
    fs::create_directories(Path("out"));
    fs::create_directories(Path("elsewhere"));
    WriteMedia(Path("sub/in.wav"), PcmWav());
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("out/sub").c_str()), 0);
    const ToolRun run = RunTool(
        "/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" -q --keep-folders --output-dir out sub/in.wav", ToolPath(), folder},
        folder);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("out/sub: is a symbolic link; a batch writes only below out"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
#endif
}

TEST_F(ToolTest, AReplacedOutputKeepsItsModeAndOwner)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows files have no POSIX mode or owner";
#else
    WriteMedia(Path("in.wav"), PcmWav());
    WriteText(Path("out.mkv"), "older output");
    ASSERT_EQ(chmod(Path("out.mkv").c_str(), 0640), 0);
    // Only root may give a file away; anyone else keeps it their own.
    const bool root = geteuid() == 0;
    const uid_t owner = root ? 65534 : geteuid();
    const gid_t group = root ? 65534 : getegid();
    if (root) {
        ASSERT_EQ(chown(Path("out.mkv").c_str(), owner, group), 0);
    }
    ASSERT_EQ(Run({"-q", Path("in.wav"), Path("out.mkv")}).status, 0);
    struct stat info {};
    ASSERT_EQ(stat(Path("out.mkv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(info.st_gid, group);
    EXPECT_TRUE(SamePackets(Path("in.wav"), Path("out.mkv")));
#endif
}

// OUTPUT's name as long as the folder takes (255 bytes here), new and over an older file: the
// temporary's name must fit wherever OUTPUT's does.
TEST_F(ToolTest, AnOutputNameAsLongAsTheFolderTakesIsWritten)
{
    OMBRIX_SKIP_ON_WINDOWS(
        "a Windows path without the long-path prefix ends at 260 characters, name and folder together");
    WriteMedia(Path("in.wav"), PcmWav());
    const std::string name = std::string(251, 'n') + ".mkv";
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "over an older OUTPUT" : "new");
        if (older)
            WriteText(Path(name), "older output");
        const ToolRun run = Run({"-q", Path("in.wav"), Path(name)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(SamePackets(Path("in.wav"), Path(name)));
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
}

// A file name is a file name: "pipe:0.wav" is that file, not standard input; "-" is standard input.
TEST_F(ToolTest, InputIsAFileNameWhateverItLooksLike)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows file names cannot hold ':'";
#else
    WriteMedia(Path("pipe:0.wav"), PcmWav());
    const ToolRun single = Run({"-q", Path("pipe:0.wav"), Path("single.mkv")});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_TRUE(SamePackets(Path("pipe:0.wav"), Path("single.mkv")));
    // Relative, as a batch is often given its inputs.
    const ToolRun batch = RunTool(
        "/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" -q --output-dir out pipe:0.wav", ToolPath(), folder}, folder);
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_TRUE(SamePackets(Path("pipe:0.wav"), Path("out/pipe:0.mkv")));

    const ToolRun standardInput =
        RunTool("/bin/sh",
                {"-c", "exec \"$0\" -q - \"$2\" < \"$1\"", ToolPath(), Path("pipe:0.wav"), Path("stdin.mkv")}, folder);
    ASSERT_EQ(standardInput.status, 0) << standardInput.err;
    EXPECT_TRUE(SamePackets(Path("pipe:0.wav"), Path("stdin.mkv")));

    // A URL only when asked for, and then with the protocols named only.
    EXPECT_EQ(Run({"-q", "--input-url=file", "file:" + Path("pipe:0.wav"), Path("url.mkv")}).status, 0);
    const ToolRun refused = Run({"-q", "--input-url=file", "pipe:0", Path("refused.mkv")});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(LineCount(refused.err), 1) << refused.err;
    EXPECT_FALSE(Exists("refused.mkv"));
#endif
}

// The same file as INPUT and OUTPUT is a usage error, alone or in a batch, before anything runs.
TEST_F(ToolTest, OutputThatIsTheInputIsAUsageErrorInABatchToo)
{
    fs::create_directories(Path("out"));
    WriteMedia(Path("out/in.mkv"), [] {
        MediaRecipe recipe = PcmWav();
        recipe.format = "matroska";
        return recipe;
    }());
    const std::string before = ReadBytes(Path("out/in.mkv"));
    const ToolRun single = Run({"-q", Path("out/in.mkv"), Path("out/in.mkv")});
    const ToolRun batch = Run({"-q", "--output-dir", Path("out"), Path("out/in.mkv")});
    EXPECT_EQ(single.status, 2) << single.err;
    EXPECT_EQ(batch.status, 2) << batch.err;
    EXPECT_NE(batch.err.find("is INPUT itself"), std::string::npos) << batch.err;
    EXPECT_EQ(ReadBytes(Path("out/in.mkv")), before);
}

// OUTPUT's folder renamed while the run writes: the file has no name in it until it is complete, so
// nothing is left under the folder's new name but OUTPUT itself.
TEST_F(ToolTest, AFolderRenamedMidRunGetsOutputAndNothingElse)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows cannot rename a folder that holds an open file, and has no named pipe a file name can "
                    "open as the tool does";
#else
    const std::string bytes = ReadBytes(ImaWav(12.0));
    const std::string fifo = Path("live.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(Path("shared"));
    ToolProcess tool(ToolPath(), {"-q", fifo, Path("shared/out.mkv")}, folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int writer = -1;
    while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(writer, 0) << "the tool never opened its input";
    fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) & ~O_NONBLOCK);
    const std::size_t half = bytes.size() / 2;
    ASSERT_EQ(write(writer, bytes.data(), half), static_cast<ssize_t>(half));
    while (!WritesNewFile(tool.Pid(), Path("shared")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(WritesNewFile(tool.Pid(), Path("shared"))) << "the tool never started its output";
    fs::rename(Path("shared"), Path("moved"));
    ASSERT_EQ(write(writer, bytes.data() + half, bytes.size() - half), static_cast<ssize_t>(bytes.size() - half));
    close(writer);
    const ToolRun run = tool.Wait(std::chrono::seconds(30));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SamePackets(ImaWav(), Path("moved/out.mkv")));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("moved")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.mkv"});
    EXPECT_FALSE(Exists("shared"));
#endif
}

#if !defined(_WIN32)
// A WAV header stating data_bytes of 16-bit stereo PCM at 48 kHz, RF64 (the sizes in its ds64
// chunk), over a sparse file: as long as needed, written at once, and taking no disk.
void WriteSparseRf64(const std::string& path, std::uint64_t dataBytes)
{
    std::string header;
    const auto put = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const std::uint64_t headerSize = 12 + 36 + 24 + 8;
    header += "RF64";
    put(0xFFFFFFFFu, 4);
    header += "WAVEds64";
    put(28, 4);
    put(headerSize - 8 + dataBytes, 8);
    put(dataBytes, 8);
    put(dataBytes / 4, 8);
    put(0, 4);
    header += "fmt ";
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(48000, 4);
    put(48000 * 4, 4);
    put(4, 2);
    put(16, 2);
    header += "data";
    put(0xFFFFFFFFu, 4);
    ASSERT_EQ(header.size(), headerSize);
    WriteText(path, header);
    fs::resize_file(path, headerSize + dataBytes);
}
#endif

// Past 4 GiB a WAV's 32-bit sizes cannot hold its length: the output is RF64 (its ds64 chunk states
// the real ones) and --verify checks what the header states against what the file holds.
TEST_F(ToolTest, AWavPastFourGibibytesIsRf64AndVerified)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the sparse input needs a POSIX file system, and Wine's takes minutes for 4 GiB";
#else
    constexpr std::uint64_t DATA_BYTES = (std::uint64_t{4} << 30) + (std::uint64_t{64} << 20);
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) != 0 ||
        static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < 3 * DATA_BYTES)
        GTEST_SKIP() << "needs about 13 GB free beside the test's folder";
    WriteSparseRf64(Path("in.wav"), DATA_BYTES);
    const ToolRun run = Run({"--json", "-q", "--verify", Path("in.wav"), Path("out.wav")});
    std::string header(80, '\0');
    {
        std::ifstream out(Path("out.wav"), std::ios::binary);
        out.read(header.data(), static_cast<std::streamsize>(header.size()));
    }
    const std::uint64_t outSize = Exists("out.wav") ? fs::file_size(Path("out.wav")) : 0;
    std::error_code ignored;
    fs::remove(Path("in.wav"), ignored);
    fs::remove(Path("out.wav"), ignored);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ParseJson(run.out)["verified"].boolean) << run.out;
    ASSERT_EQ(header.compare(0, 4, "RF64"), 0);
    ASSERT_EQ(header.compare(12, 4, "ds64"), 0);
    std::uint64_t riff = 0, data = 0;
    for (int i = 7; i >= 0; --i) {
        riff = riff << 8 | static_cast<unsigned char>(header[20 + i]);
        data = data << 8 | static_cast<unsigned char>(header[28 + i]);
    }
    EXPECT_EQ(riff + 8, outSize);
    EXPECT_EQ(data, DATA_BYTES);
#endif
}

}  // namespace
}  // namespace Ombrix::Testing
