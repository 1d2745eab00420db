// Where outputs go: OUTPUT "-" streams to standard output for the containers that are written front
// to back (and is refused for the others), and --keep-folders gives inputs of one name in different
// folders outputs of their own.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {
namespace {

// Runs the tool from end to end and judges it by exit status, by what it prints and by the files
// it leaves. Copies are checked by reading input and output back and comparing their packets
// stream by stream; refused command lines must give status 2 and the expected message. The tests
// that pass relative paths hold an InFolder while the tool runs, because those paths depend on the
// current folder.
MediaRecipe VideoAndAudio()
{
    MediaRecipe recipe;
    recipe.format = "matroska";
    recipe.video = VideoTrack{};
    recipe.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
    return recipe;
}

// Compares packets only, so input and output may be in different containers. Streams are paired by
// index, which means that their order has to survive the copy too.
void ExpectSamePackets(const std::string& input, const std::string& output)
{
    SCOPED_TRACE(output);
    const std::vector<StreamFacts> in = ReadMedia(input);
    const std::vector<StreamFacts> out = ReadMedia(output);
    // Guards the indexing below. A fatal failure leaves only this function; the calling test goes
    // on with its next file.
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i].packets, in[i].packets) << "stream " << i;
}

TEST_F(ToolTest, DashStreamsEveryPacketToStandardOutput)
{
    const std::string input = Path("in.mkv");
    WriteMedia(input, VideoAndAudio());
    for (const char* format : {"matroska", "nut", "mpegts"}) {
        SCOPED_TRACE(format);
        // Not Run: stdout holds media, no report for the schema check.
        const ToolRun run = RunTool(ToolPath(), {"--quiet", "--format", format, input, "-"}, folder);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string copy = Path(std::string("copy.") + format);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back. Binary mode keeps the media bytes free of newline
        // translation.
        std::ofstream(copy, std::ios::binary) << run.out;
        ExpectSamePackets(input, copy);
    }
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

TEST_F(ToolTest, DashRefusesContainersThatSeekBackWithOneLine)
{
    const std::string input = Path("in.mkv");
    WriteMedia(input, VideoAndAudio());
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Each message is looked for as a part of standard error, so a row may give just the
    // beginning. The first three rows fail on the container, the fourth for want of one, and the
    // last two on options that cannot work with a streamed output, although nut itself can be
    // streamed.
    const std::vector<Case> cases{
        {{"--format=mp4", input, "-"}, "-: the mp4 muxer seeks back into its file, which standard output cannot"},
        {{"--format=avi", input, "-"}, "-: the avi muxer seeks back into its file"},
        {{"--format=wav", ImaWav(), "-"}, "-: the wav muxer seeks back into its file"},
        {{input, "-"}, "-: standard output has no name to take the container from; name it with --format"},
        {{"--verify", "--format=nut", input, "-"},
         "--verify needs an OUTPUT file; '-' (standard output) cannot be read back"},
        {{"--json", "--format=nut", input, "-"},
         "--json needs an OUTPUT file; '-' (standard output) carries the media"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A program reading the pipe would take any byte here for media, so even a refusal must
        // leave it empty.
        EXPECT_EQ(run.out, "") << "nothing reached standard output";
    }
}

// The tool resolves relative INPUTs from the folder it runs in: the test's, for this scope.
class InFolder {
public:
    // The old folder is saved in the initialiser, before the body changes it. The current folder
    // belongs to the whole process, so objects of this class must be nested, not overlapped.
    explicit InFolder(const std::string& folder) : before(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    // Runs on an early return from a failed ASSERT as well, so the next test starts in the folder
    // it expects.
    ~InFolder() { std::filesystem::current_path(before); }

private:
    std::filesystem::path before;
};

TEST_F(ToolTest, KeepFoldersGivesInputsOfOneNameOutputsOfTheirOwn)
{
    for (const char* sub : {"a", "b", "b/deep"})
        std::filesystem::create_directories(Path(sub));
    for (const char* name : {"a/x.wav", "b/x.wav", "b/deep/x.wav", "x.wav"})
        std::filesystem::copy_file(ImaWav(), Path(name));
    const InFolder here(folder);
    const ToolRun run =
        Run({"--quiet", "--keep-folders", "--output-dir", "out", "a/x.wav", "./b/x.wav", "b/deep/x.wav", "a/../x.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The four inputs are copies of one file, so each output is compared with that file.
    for (const char* name : {"out/a/x.mkv", "out/b/x.mkv", "out/b/deep/x.mkv", "out/x.mkv"})
        ExpectSamePackets(ImaWav(), Path(name));

    // Without it the same inputs would share one output: refused before anything runs.
    const ToolRun flat = Run({"--output-dir", "flat", "a/x.wav", "b/x.wav"});
    EXPECT_EQ(flat.status, 2);
    EXPECT_NE(flat.err.find("would both be written to flat/x.mkv (--keep-folders keeps their folders apart)"),
              std::string::npos)
        << flat.err;
}

TEST_F(ToolTest, KeepFoldersRefusesInputsOutsideTheCurrentFolder)
{
    std::filesystem::create_directories(Path("in"));
    std::filesystem::copy_file(ImaWav(), Path("in/x.wav"));
    // The current folder is in/, one level below the test's own, so that "../ima.wav" climbs out
    // of it.
    const InFolder here(Path("in"));
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The first input does lie below the current folder, yet is refused for being written as an
    // absolute path. In the second row x.wav is acceptable, but one bad input refuses the whole
    // batch.
    const std::vector<Case> cases{
        {{"--keep-folders", "--output-dir", "out", Path("in/x.wav")}, "this one is absolute"},
        {{"--keep-folders", "--output-dir", "out", "x.wav", "../ima.wav"},
         "../ima.wav: --keep-folders takes INPUTs below "
         "the current folder; this one climbs out with .."},
        {{"--keep-folders", "x.wav", "out.mkv"}, "--keep-folders needs --output-dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(LineCount(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The relative "out" would have been created below in/, the current folder during the run.
        EXPECT_FALSE(Exists("in/out")) << "nothing was made";
    }
}

}  // namespace
}  // namespace Ombrix::Testing
