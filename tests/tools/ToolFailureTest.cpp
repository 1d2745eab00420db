// lossless-remux on bad input and faults: one line on stderr naming the file and the cause, the
// stated exit status, never a hang, and no output file left behind.

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/common/Platform.h"
#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Why a file cannot be made unreadable (or a folder unwritable) here; null where it can.
const char* NoPermissionsReason()
{
#if defined(_WIN32)
    return "Windows has no mode that makes a file unreadable to its owner";
#else
    return geteuid() == 0 ? "permissions mean nothing to root" : nullptr;
#endif
}

void MakeUnreadable(const std::string& path)
{
    std::filesystem::permissions(path, std::filesystem::perms::none);
}

MediaRecipe Mpeg4InMp4()
{
    MediaRecipe recipe;
    recipe.format = "mp4";
    recipe.video = VideoTrack{};
    return recipe;
}

struct BadCase {
    const char* name;
    // Makes the files in the test's folder; answers the arguments, or nothing when the case cannot
    // be set up here (NoPermissionsReason).
    std::function<std::optional<std::vector<std::string>>(ToolTest&)> setUp;
    int status;
    const char* message;  // a part of the one line on stderr
    const char* output;   // must not exist afterwards
};

void PrintTo(const BadCase& bad, std::ostream* out)
{
    *out << bad.name;
}

class BadInputTest : public ToolTest, public ::testing::WithParamInterface<BadCase> {};

std::vector<BadCase> BadCases()
{
    using Args = std::optional<std::vector<std::string>>;
    return {
        {"MissingInput",
         [](ToolTest& t) -> Args {
             return {{t.Path("missing.wav"), t.Path("out.mkv")}};
         },
         1, "missing.wav: cannot open: No such file or directory", "out.mkv"},
        {"FolderAsInput",
         [](ToolTest& t) -> Args {
             std::filesystem::create_directory(t.Path("folder.wav"));
             return {{t.Path("folder.wav"), t.Path("out.mkv")}};
         },
         1, "folder.wav: cannot open: ", "out.mkv"},
        {"UnreadableInput",
         [](ToolTest& t) -> Args {
             if (NoPermissionsReason() != nullptr)
                 return std::nullopt;
             MakeUnreadable(t.ImaWav());
             return {{t.ImaWav(), t.Path("out.mkv")}};
         },
         1, "ima.wav: cannot open: Permission denied", "out.mkv"},
        {"NonMedia",
         [](ToolTest& t) -> Args {
             WriteText(t.Path("notes.txt"), "these are not the packets you are looking for\n");
             return {{t.Path("notes.txt"), t.Path("out.mkv")}};
         },
         1, "notes.txt: cannot open: Invalid data found when processing input", "out.mkv"},
        {"EmptyInput",
         [](ToolTest& t) -> Args {
             WriteText(t.Path("empty.wav"), "");
             return {{t.Path("empty.wav"), t.Path("out.mkv")}};
         },
         1, "empty.wav: cannot open: Invalid data found when processing input", "out.mkv"},
        {"TruncatedWavHeader",
         [](ToolTest& t) -> Args {
             TruncateFile(t.ImaWav(), 30);
             return {{t.ImaWav(), t.Path("out.mkv")}};
         },
         1, "ima.wav: cannot open: Invalid data found when processing input", "out.mkv"},
        {"TruncatedMp4",
         [](ToolTest& t) -> Args {
             WriteMedia(t.Path("in.mp4"), Mpeg4InMp4());
             // The index (moov) is written last: half a file has packets but no description of them.
             TruncateFile(t.Path("in.mp4"), static_cast<long>(ReadBytes(t.Path("in.mp4")).size() / 2));
             return {{t.Path("in.mp4"), t.Path("out.mkv")}};
         },
         1, "in.mp4: cannot open: Invalid data found when processing input", "out.mkv"},
        {"TruncatedWavDataStrict",
         [](ToolTest& t) -> Args {
             // The header states a second of sound; the file ends after a quarter of it.
             TruncateFile(t.ImaWav(), static_cast<long>(ReadBytes(t.ImaWav()).size() / 4));
             return {{"--strict", t.ImaWav(), t.Path("out.mkv")}};
         },
         1, "ima.wav: truncated: the file ends ", "out.mkv"},
        {"TruncatedMatroskaStrict",
         [](ToolTest& t) -> Args {
             MediaRecipe recipe;
             recipe.format = "matroska";
             recipe.seconds = 4.0;
             recipe.video = VideoTrack{};
             recipe.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
             WriteMedia(t.Path("in.mkv"), recipe);
             TruncateFile(t.Path("in.mkv"), static_cast<long>(ReadBytes(t.Path("in.mkv")).size() / 2));
             return {{"--strict", "--read-ahead", t.Path("in.mkv"), t.Path("out.mkv")}};
         },
         1, "truncated: the file ends ", "out.mkv"},
        {"OutputFolderMissing",
         [](ToolTest& t) -> Args {
             return {{t.ImaWav(), t.Path("no/such/folder/out.mkv")}};
         },
         1, "no/such/folder/out.mkv: cannot create: No such file or directory", "no/such/folder/out.mkv"},
        {"OutputBelowAFile",
         [](ToolTest& t) -> Args {
             WriteText(t.Path("plain"), "x");
             return {{t.ImaWav(), t.Path("plain/out.mkv")}};
         },
         1, "plain/out.mkv: cannot create: Not a directory", "plain/out.mkv"},
        {"OutputFolderReadOnly",
         [](ToolTest& t) -> Args {
             if (NoPermissionsReason() != nullptr)
                 return std::nullopt;
             std::filesystem::create_directory(t.Path("locked"));
             std::filesystem::permissions(
                 t.Path("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                       std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                       std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
             return {{t.ImaWav(), t.Path("locked/out.mkv")}};
         },
         1, "locked/out.mkv: cannot create: Permission denied", "locked/out.mkv"},
        {"ContainerCannotHoldVideo",
         [](ToolTest& t) -> Args {
             WriteMedia(t.Path("in.mp4"), Mpeg4InMp4());
             return {{t.Path("in.mp4"), t.Path("out.wav")}};
         },
         1, "out.wav: the wav container cannot hold stream 0 (mpeg4; mkv, nut", "out.wav"},
        {"ContainerCannotHoldAdpcm",
         [](ToolTest& t) -> Args {
             return {{t.ImaWav(), t.Path("out.mp4")}};
         },
         1, "out.mp4: the mp4 container cannot hold stream 0 (adpcm_ima_wav; ", "out.mp4"},
        {"CorruptFirstAdpcmPacket",
         [](ToolTest& t) -> Args {
             // The first block's step index (bytes 2-3 of the channel header) beyond 88: the
             // decoder refuses the packet, so the frame-size probe fails.
             PatchFile(t.ImaWav(), WavDataOffset(t.ImaWav()) + 2, 0xFF);
             return {{t.ImaWav(), t.Path("out.mkv")}};
         },
         1, "ima.wav: stream 0: Can't determine frame size", "out.mkv"},
        {"PluginMissing",
         [](ToolTest& t) -> Args {
             return {{"--plugin", t.Path("none.so"), t.ImaWav(), t.Path("out.mkv")}};
         },
         1, "none.so: cannot load the plug-in: ", "out.mkv"},
        {"PluginWithoutRegistrator",
         [](ToolTest& t) -> Args {
             return {{"--plugin", ToolTest::HostLibraryPath(), t.ImaWav(), t.Path("out.mkv")}};
         },
         1, OMBRIX_HOST_LIBRARY_NAME ": the library exports no Registrator", "out.mkv"},
        {"UnknownOption",
         [](ToolTest& t) -> Args {
             return {{"--bogus", t.ImaWav(), t.Path("out.mkv")}};
         },
         2, "unknown option '--bogus'", "out.mkv"},
        {"FlagWithValue",
         [](ToolTest& t) -> Args {
             return {{"--json=yes", t.ImaWav(), t.Path("out.mkv")}};
         },
         2, "option '--json' takes no value", "out.mkv"},
        {"StartWithoutNumber",
         [](ToolTest& t) -> Args {
             return {{"--start", "soon", t.ImaWav(), t.Path("out.mkv")}};
         },
         2, "--start: 'soon' is no time >= 0", "out.mkv"},
        {"StartMissingValue", [](ToolTest&) -> Args { return {{"--start"}}; }, 2, "option '--start' needs a value",
         "out.mkv"},
        {"MissingOutput", [](ToolTest& t) -> Args { return {{t.ImaWav()}}; }, 2, "missing OUTPUT after", "out.mkv"},
        {"TooManyFiles",
         [](ToolTest& t) -> Args {
             return {{t.ImaWav(), t.Path("out.mkv"), t.Path("more.mkv")}};
         },
         2, "too many files", "out.mkv"},
        {"MaxAllocZero",
         [](ToolTest& t) -> Args {
             return {{"--max-alloc", "0", t.ImaWav(), t.Path("out.mkv")}};
         },
         2, "--max-alloc: '0' is no size from 1 byte to 2047M", "out.mkv"},
        {"MaxAllocBeyondTwoGiB",
         [](ToolTest& t) -> Args {
             return {{"--max-alloc=3G", t.ImaWav(), t.Path("out.mkv")}};
         },
         2, "--max-alloc: '3G' is no size", "out.mkv"},
        {"MaxAllocWithUnknownUnit",
         [](ToolTest& t) -> Args {
             return {{"--max-alloc", "12X", t.ImaWav(), t.Path("out.mkv")}};
         },
         2, "--max-alloc: '12X' is no size", "out.mkv"},
        {"UnknownFormat",
         [](ToolTest& t) -> Args {
             return {{"--format", "nosuch", t.ImaWav(), t.Path("out.mkv")}};
         },
         2, "--format: 'nosuch' is no container FFmpeg can write", "out.mkv"},
        {"EmptyInputName",
         [](ToolTest& t) -> Args {
             return {{"", t.Path("out.mkv")}};
         },
         2, "INPUT is an empty name, which names no file", "out.mkv"},
        {"EmptyOutputName",
         [](ToolTest& t) -> Args {
             return {{t.ImaWav(), ""}};
         },
         2, "OUTPUT is an empty name, which names no file", "out.mkv"},
        {"OutputIsAFolder",
         [](ToolTest& t) -> Args {
             std::filesystem::create_directory(t.Path("out.mkv"));
             return {{t.ImaWav(), t.Path("out.mkv")}};
         },
         2, "out.mkv: is a folder; OUTPUT names a file (into a folder: --output-dir", "out.mkv/out.mkv"},
        {"OutputEndsWithASeparator",
         [](ToolTest& t) -> Args {
             return {{t.ImaWav(), t.Path("new/")}};
         },
         2, "new/: is a folder; OUTPUT names a file", "new"},
        {"MaxAllocBelowTheHeader",
         [](ToolTest& t) -> Args {
             return {{"--max-alloc=1K", t.ImaWav(), t.Path("out.mkv")}};
         },
         1,
         "ima.wav: cannot open: Cannot allocate memory (no single allocation may exceed --max-alloc=1K; a "
         "larger --max-alloc allows it)",
         "out.mkv"},
        {"UnknownExtension",
         [](ToolTest& t) -> Args {
             return {{t.ImaWav(), t.Path("out.nosuchext")}};
         },
         2, "out.nosuchext: no container known for this name; name one with --format", "out.nosuchext"},
    };
}

TEST_P(BadInputTest, FailsWithOneLineAndLeavesNoOutput)
{
    const BadCase& bad = GetParam();
    const std::optional<std::vector<std::string>> arguments = bad.setUp(*this);
    if (!arguments)
        GTEST_SKIP() << "cannot be set up here: " << NoPermissionsReason();
    const ToolRun run = Run(*arguments);
    EXPECT_EQ(run.status, bad.status) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("lossless-remux: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(Exists(bad.output)) << "a failed run leaves no output";
    EXPECT_EQ(Temporaries(), std::vector<std::string>{}) << "a failed run leaves no temporary file";
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, ::testing::ValuesIn(BadCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST_F(ToolTest, OutputNamingTheInputIsRefusedAndTheInputKept)
{
    const std::string input = ImaWav();
    const std::string before = ReadBytes(input);
    const ToolRun run = Run({input, input});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("is INPUT itself"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(input), before);
}

TEST_F(ToolTest, CorruptPacketInsideAValidFileIsCarriedAsItIs)
{
    const std::string input = ImaWav();
    // A step index beyond 88 deep in the data: the tool copies, it does not judge payloads.
    PatchFile(input, WavDataOffset(input) + 5 * 4096 + 2, 0xFF);
    const ToolRun run = Run({"-q", input, Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadMedia(Path("out.mkv"))[0].packets, ReadMedia(input)[0].packets);
}

// A 17 KB WAV whose LIST chunk claims 1.5 GiB, holding an INFO entry that claims nearly as much: the
// WAV reader asks for (and clears) a block of that size before it finds that the file is short.
// Under the tool's allocation cap that one request fails, and the file fails as what it is.
void WriteHostileWav(const std::string& path)
{
    auto le32 = [](std::uint32_t value) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    auto le16 = [](std::uint16_t value) {
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    };
    const std::string format = le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    std::string body = "WAVEfmt " + le32(static_cast<std::uint32_t>(format.size())) + format;
    body += "LIST" + le32(0x60000000u) + "INFO" + "INAM" + le32(0x5FFFFF00u);
    body.resize(17 * 1024 - 8, '\0');
    WriteText(path, "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);
}

TEST_F(ToolTest, HostileLengthFieldFailsAtOnceWithSmallPeakMemory)
{
    WriteHostileWav(Path("hostile.wav"));
    ASSERT_EQ(ReadBytes(Path("hostile.wav")).size(), 17u * 1024);
    const ToolRun run = Run({Path("hostile.wav"), Path("out.mkv")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("hostile.wav: cannot open: "), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("out.mkv"));
    OMBRIX_SKIP_ON_WINDOWS("the peak memory of a child process is measured on POSIX systems only");
    // A sanitizer's own memory comes on top of the tool's: measured against a good run there.
    const long limit = 100 * 1024 + (kSanitized ? Run({"-q", ImaWav(), Path("good.mkv")}).peakRssKilobytes : 0);
    EXPECT_GT(run.peakRssKilobytes, 0);
    EXPECT_LT(run.peakRssKilobytes, limit) << "kB at peak";
}

// The same failures with an older OUTPUT in place: it keeps its contents, whatever ended the run.
TEST_P(BadInputTest, KeepsAnOlderOutputAsItWas)
{
    const BadCase& bad = GetParam();
    const std::optional<std::vector<std::string>> arguments = bad.setUp(*this);
    if (!arguments)
        GTEST_SKIP() << "cannot be set up for this user";
    const std::filesystem::path folderOfOutput = std::filesystem::path(Path(bad.output)).parent_path();
    if (!std::filesystem::is_directory(folderOfOutput))
        GTEST_SKIP() << "OUTPUT's folder does not exist in this case";
    // A folder the case made read-only takes the older OUTPUT before it is locked again.
    const std::filesystem::perms locked = std::filesystem::status(folderOfOutput).permissions();
    std::filesystem::permissions(folderOfOutput, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    WriteText(Path(bad.output), "older output");
    std::filesystem::permissions(folderOfOutput, locked);
    const ToolRun run = Run(*arguments);
    EXPECT_EQ(run.status, bad.status) << run.err;
    EXPECT_EQ(ReadBytes(Path(bad.output)), "older output");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

#if !defined(_WIN32)
// Windows sends Ctrl-C to a whole console, not to one process, has no named pipe a file name can
// open as the tool does, and none of the signals below but SIGINT, SIGTERM, SIGABRT, SIGSEGV.

// A file size limit (ulimit -f): the write that passes it fails with one line and exit 1, instead
// of the process dying of SIGXFSZ with a part of the file left.
TEST_F(ToolTest, AFileSizeLimitFailsWithOneLine)
{
    MediaRecipe recipe;
    recipe.format = "wav";
    recipe.seconds = 4.0;
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 44100, 0};
    WriteMedia(Path("in.wav"), recipe);
    WriteText(Path("out.wav"), "older output");
    // 256 blocks of 1024 bytes: the input holds about 700 KB.
    const ToolRun run = RunTool(
        "/bin/sh", {"-c", "ulimit -f 256 && exec \"$0\" \"$@\"", ToolPath(), "-q", Path("in.wav"), Path("out.wav")},
        folder);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(LineCount(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(Path("out.wav")), "older output");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// A progress pipe that its reader closed: SIGPIPE is ignored, the lines are lost and the run still
// finishes OUTPUT. A report that cannot reach its reader is the run's result lost: the run fails and
// OUTPUT is not placed.
TEST_F(ToolTest, AClosedProgressPipeStillFinishesTheOutputAClosedReportPipeFailsIt)
{
    const std::string input = ImaWav(3.0);
    const std::string script = "\"$0\" --progress=json \"$@\" 2>&1 | exit 0; exit ${PIPESTATUS[0]}";
    const ToolRun run = RunTool("/bin/bash", {"-c", script, ToolPath(), input, Path("out.mkv")}, folder);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<StreamFacts> out = ReadMedia(Path("out.mkv"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].packets, ReadMedia(input)[0].packets);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});

    const ToolRun report =
        RunTool("/bin/bash", {"-c", script, ToolPath(), "--json", input, Path("reported.mkv")}, folder);
    EXPECT_EQ(report.status, 1) << report.err;
    EXPECT_FALSE(Exists("reported.mkv"));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace Ombrix::Testing
