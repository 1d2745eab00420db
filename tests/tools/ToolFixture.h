#pragma once
// A fresh folder per test, the built tool, and media made on demand.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/MediaFiles.h"
#include "tests/tools/MiniJson.h"
#include "tests/tools/ToolProcess.h"

namespace Ombrix::Testing {

class ToolTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    static std::string BuildDir();
    // build/bin/lossless-remux of the build under test.
    static std::string ToolPath();
    // The tool built for tests with fault seams (FaultSeams.cpp): a byte of what --verify reads back
    // flipped, no unnamed files.
    static std::string FaultsToolPath();
    static std::string PluginPath();
    // The host library: loadable, but no plug-in.
    static std::string HostLibraryPath();

    std::string Path(const std::string& name) const { return folder + "/" + name; }
    // Runs the tool in folder; what it printed as JSON is kept for the schema check.
    ToolRun Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) const;
    // The same with another build of the tool.
    ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {}) const;
    void KeepReports(const ToolRun& run) const;
    bool Exists(const std::string& name) const;
    // The tool's temporary output files (hidden ".NAME.*.part") anywhere in the folder.
    std::vector<std::string> Temporaries() const;
    // Runs the tool with a pseudo-terminal as stdin, stdout and stderr; answers what it printed.
    // Fails the test when it does not end in time or fails.
    std::string RunOnTerminal(const std::vector<std::string>& arguments) const;
    // The default stereo ADPCM IMA WAV of about a second, made once per test when asked.
    std::string ImaWav(double seconds = 1.0);
    // Runs the ffmpeg CLI in folder ("-nostdin -v error -y" first) and answers what it printed on
    // stdout; throws std::runtime_error when it fails (a broken test setup).
    std::string Ffmpeg(std::vector<std::string> arguments) const;
    // What ffmpeg reports while decoding every stream of path ("ffmpeg -v error -i PATH -f null -");
    // empty: the whole file decodes without an error.
    std::string DecodeErrors(const std::string& path) const;
    // mkvmerge (mkvtoolnix), for the comparisons with it; empty when it is not installed.
    static std::string Mkvmerge();
    // Whether the ffmpeg CLI runs the libavformat series the tool is built with: only then do its
    // muxers decide alike what is theirs to decide (a file's stated duration, default flags).
    bool CliSharesOurLibavformat() const;

    std::string folder;

private:
    mutable int runs = 0;
};

#if !defined(_WIN32)
// The processes pid started and that still run (Linux: its threads' children).
std::vector<pid_t> ChildProcesses(pid_t pid);
// True once process pid holds a new output file open in folder: one without a name yet (the tool's
// unnamed file) or one in a hidden ".NAME....part" folder (Linux: its descriptors' links).
bool WritesNewFile(pid_t pid, const std::string& folder);
#endif

// The number of lines in text (a last line without '\n' counts).
int LineCount(const std::string& text);

}  // namespace Ombrix::Testing

// First in a test whose inputs the ffmpeg CLI makes: the Windows build runs its tests under Wine,
// without the CLI.
#if defined(_WIN32)
#define SKIP_WITHOUT_FFMPEG_CLI() GTEST_SKIP() << "the ffmpeg CLI makes these inputs; the Windows build runs without it"
#else
#define SKIP_WITHOUT_FFMPEG_CLI() static_cast<void>(0)
#endif
