// What stands at OUTPUT when it is not a regular file, set up as a hostile local user would (as root
// here, another user's objects are made by chown to "nobody"): a device, FIFO or link chain is
// written in place only when it and every link on the way are this user's or root's, and then only
// with a container standard output takes; another user's FIFO is refused, a link with another
// user's step is replaced, and what it named is untouched, however the name is spelled
// (/proc/self/fd/../..). The process's own descriptors (/dev/stdout, /dev/fd/N) are written through
// the descriptor itself, at its offset and in its append mode.

#if !defined(_WIN32)
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

#if !defined(_WIN32)
// Windows has no FIFO a file name can open, no /dev/fd and no owners of this kind.

const std::string EBML_MAGIC = "\x1a\x45\xdf\xa3";

uid_t OtherUser()
{
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A FIFO's reader that the test holds: it opens at once (without blocking) and, when draining,
// reads all that comes while the tool runs.
class FifoReader {
public:
    FifoReader(const std::string& path, bool drain) : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        if (drain && fd >= 0)
            drainer = std::thread([this] {
                while (!ReadSome() || !ended.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
    }
    ~FifoReader() { Bytes(); }
    // What came, once the tool ended.
    std::string Bytes()
    {
        ended.store(true);
        if (drainer.joinable())
            drainer.join();
        if (fd >= 0) {
            ReadSome();
            close(fd);
            fd = -1;
        }
        return bytes;
    }

private:
    // Reads what is there now; true when nothing is (no data, or no writer).
    bool ReadSome()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return true;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int fd;
    std::atomic<bool> ended{false};
    std::thread drainer;
    std::string bytes;
};

struct OwnerCase {
    const char* name;
    // Makes what stands at OUTPUT in folder; answers the tool's arguments after INPUT.
    std::function<std::vector<std::string>(const std::string& folder)> setUp;
    bool drain;           // a reader drains the FIFO "fifo" while the tool runs
    int status;           // the tool's exit status
    const char* message;  // in its one line (nullptr: no line)
    // What must hold afterwards, given the folder and what the FIFO's reader got.
    std::function<void(const std::string& folder, const std::string& read)> check;
};

void PrintTo(const OwnerCase& owner, std::ostream* out)
{
    *out << owner.name;
}

class OutputOwnerTest : public ToolTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OutputOwnerTest, WritesOnlyWhereItMay)
{
    const OwnerCase& owner = GetParam();
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    WriteMedia(Path("in.wav"), recipe);
    WriteText(Path("target"), "target");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    const std::vector<std::string> tail = owner.setUp(folder);
    std::string read;
    {
        FifoReader reader(Path("fifo"), owner.drain);
        std::vector<std::string> arguments{"-c", "exec \"$0\" \"$@\" >> \"$OUT_APPEND\"", ToolPath(), "-q",
                                           Path("in.wav")};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        const ToolRun run = RunProgram("/bin/sh", arguments, {"OUT_APPEND=" + Path("appended")});
        EXPECT_EQ(run.status, owner.status) << run.err;
        if (owner.message == nullptr)
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(owner.message), std::string::npos) << run.err;
        read = reader.Bytes();
    }
    owner.check(folder, read);
}

bool IsFifo(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool IsRegular(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void Untouched(const std::string& folder, const std::string& read)
{
    EXPECT_EQ(read, "") << "the FIFO was written through";
    EXPECT_TRUE(IsFifo(folder + "/fifo"));
    EXPECT_EQ(ReadBytes(folder + "/target"), "target");
}

// The link at OUTPUT was replaced by the new file; what it led to is as it was.
void LinkReplaced(const std::string& folder, const std::string& read)
{
    Untouched(folder, read);
    EXPECT_TRUE(IsRegular(folder + "/out.mkv"));
    EXPECT_EQ(ReadBytes(folder + "/out.mkv").substr(0, 4), EBML_MAGIC);
}

std::vector<OwnerCase> OwnerCases()
{
    const auto chownFifo = [](const std::string& folder) {
        EXPECT_EQ(lchown((folder + "/fifo").c_str(), OtherUser(), static_cast<gid_t>(-1)), 0);
    };
    const auto link = [](const std::string& to, const std::string& at, bool other) {
        EXPECT_EQ(symlink(to.c_str(), at.c_str()), 0);
        if (other) {
            EXPECT_EQ(lchown(at.c_str(), OtherUser(), static_cast<gid_t>(-1)), 0);
        }
    };
    return {
        {"AnotherUsersFifo",
         [=](const std::string& folder) {
             chownFifo(folder);
             return std::vector<std::string>{folder + "/fifo", "--format", "matroska"};
         },
         false, 1, "another user's", Untouched},
        {"MyLinkToAnotherUsersFifo",
         [=](const std::string& folder) {
             chownFifo(folder);
             link(folder + "/fifo", folder + "/out.mkv", false);
             return std::vector<std::string>{folder + "/out.mkv"};
         },
         false, 1, "another user's", Untouched},
        {"ChainThroughAnotherUsersLink",
         [=](const std::string& folder) {
             link(folder + "/fifo", folder + "/theirs", true);
             link(folder + "/theirs", folder + "/out.mkv", false);
             return std::vector<std::string>{folder + "/out.mkv"};
         },
         false, 0, nullptr, LinkReplaced},
        {"ProcSelfFdDotDotToAnotherUsersLink",
         [=](const std::string& folder) {
             link(folder + "/target", folder + "/theirs", true);
             link("/proc/self/fd/../../.." + folder + "/theirs", folder + "/out.mkv", false);
             return std::vector<std::string>{folder + "/out.mkv"};
         },
         false, 0, nullptr, LinkReplaced},
        {"MyFifoTakesAStream",
         [](const std::string& folder) {
             return std::vector<std::string>{folder + "/fifo", "--format", "matroska"};
         },
         true, 0, nullptr,
         [](const std::string& folder, const std::string& read) {
             EXPECT_EQ(read.substr(0, 4), EBML_MAGIC);
             EXPECT_TRUE(IsFifo(folder + "/fifo"));
         }},
        {"MyFifoRefusesWavAsStandardOutputDoes",
         [](const std::string& folder) {
             return std::vector<std::string>{folder + "/fifo", "--format", "wav"};
         },
         true, 2, "seeks back",
         [](const std::string& folder, const std::string&) { EXPECT_TRUE(IsFifo(folder + "/fifo")); }},
        {"DevStdoutKeepsTheAppendMode",
         [](const std::string& folder) {
             WriteText(folder + "/appended", "older\n");
             return std::vector<std::string>{"/dev/stdout", "--format", "matroska"};
         },
         false, 0, nullptr,
         [](const std::string& folder, const std::string&) {
             const std::string appended = ReadBytes(folder + "/appended");
             EXPECT_EQ(appended.substr(0, 10), "older\n" + EBML_MAGIC);
         }},
        {"DevFdToARegularFile",
         [](const std::string& folder) {
             WriteText(folder + "/appended", "");
             return std::vector<std::string>{"/proc/self/fd/1", "--format", "nut"};
         },
         false, 0, nullptr,
         [](const std::string& folder, const std::string&) {
             EXPECT_EQ(ReadBytes(folder + "/appended").substr(0, 8), "nut/mult");
         }},
    };
}

// Root replacing another user's set-user-ID program keeps its owner and its other bits, never the
// set-user-ID and set-group-ID bits: those would make a file root wrote run as that user.
TEST_F(ToolTest, AReplacedFileOfAnotherUserLosesItsSetIdBits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root makes a file for another user";
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    WriteMedia(Path("in.wav"), recipe);
    WriteText(Path("out.mkv"), "older");
    ASSERT_EQ(chown(Path("out.mkv").c_str(), OtherUser(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(Path("out.mkv").c_str(), 06755), 0);
    const ToolRun run = Run({"-q", Path("in.wav"), Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(Path("out.mkv").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, OtherUser());
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// A drop-box folder (mode 1733: anyone may put files in, no one but its owner may list it) receives
// OUTPUT from another user, with unnamed files and without, as cp and ffmpeg write there.
TEST_F(ToolTest, ADropBoxFolderReceivesOutput)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the test becomes another user, which only root may";
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 22050, 0};
    WriteMedia(Path("in.wav"), recipe);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(Path("in.wav").c_str(), 0644), 0);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "without unnamed files" : "with unnamed files");
        const std::string drop = Path(named ? "drop-named" : "drop");
        ASSERT_EQ(mkdir(drop.c_str(), 0700), 0);
        ASSERT_EQ(chmod(drop.c_str(), 01733), 0);
        std::vector<std::string> environment;
        if (named)
            environment.push_back("LOSSLESS_REMUX_TEST_NO_TMPFILE=1");
        const ToolRun run =
            RunProgram("/usr/bin/setpriv",
                       {"--reuid=" + std::to_string(OtherUser()), "--regid=" + std::to_string(OtherUser()),
                        "--clear-groups", FaultsToolPath(), "-q", Path("in.wav"), drop + "/out.mkv"},
                       environment);
        if (run.status == 126 || run.status == 127)
            GTEST_SKIP() << "another user cannot run the built tool here: " << run.err;
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(DecodeErrors(drop + "/out.mkv"), "");
        EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputOwnerTest, ::testing::ValuesIn(OwnerCases()),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace Ombrix::Testing
