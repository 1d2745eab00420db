// The fixture of the tool's end-to-end tests.

#include "tests/tools/ToolFixture.h"

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

extern "C" {
#include <libavformat/version.h>
}

#include "tests/common/Platform.h"

namespace Ombrix::Testing {

// Gives a test its own scratch folder, runs programs in it and answers questions about what they
// left there. SetUp must have filled folder before the other non-static members are used, since
// they build paths from it or run in it; TearDown deletes it with all media and output inside.
// Runs of the tool pass from Run to RunProgram, which evens out line ends and hands the result to
// KeepReports. The ffmpeg helpers call RunTool directly, so their output is not kept as a report.
// The free functions at the end look into a live process through /proc and count lines.
void ToolTest::SetUp()
{
    // A fresh folder in the system's temporary folder ($TMPDIR, else /tmp; %TMP% on Windows).
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    ASSERT_FALSE(error) << error.message();
    std::random_device seed;
    std::mt19937 random(seed());
    // create_directory answers false without an error when the name is already taken, so a clash
    // just draws another number. A real error stops the test at once instead of using up the
    // attempts.
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
        const std::filesystem::path candidate = base / ("remux-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate, error))
            folder = candidate.generic_string();
        ASSERT_FALSE(error) << candidate << ": " << error.message();
    }
    ASSERT_FALSE(folder.empty());
}

void ToolTest::TearDown()
{
    std::error_code ignored;
    // A test may have left a folder without permissions behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (entry.is_directory(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder, ignored);
}

std::string ToolTest::BuildDir()
{
    const char* build = std::getenv("OMBRIX_BUILD_DIR");
    return build != nullptr ? build : ".";
}

std::string ToolTest::ToolPath()
{
    return BuildDir() + "/" + OMBRIX_TOOL_FILE;
}

std::string ToolTest::FaultsToolPath()
{
    return BuildDir() + "/" + OMBRIX_FAULTS_TOOL_FILE;
}

std::string ToolTest::PluginPath()
{
    return BuildDir() + "/" + OMBRIX_PLUGIN_FILE;
}

std::string ToolTest::HostLibraryPath()
{
    return BuildDir() + "/" + OMBRIX_HOST_LIBRARY_FILE;
}

namespace {

bool HasJsonLine(const std::string& text)
{
    // Searching backwards from position 0 can match only at the very start. "{}" and "note\n{}"
    // count, while "note {}" does not: the brace has to open a line.
    return text.rfind('{', 0) == 0 || text.find("\n{") != std::string::npos;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// Every run that printed JSON leaves its output in BUILD/reports/, for the schema check that
// follows the tool's tests.
void ToolTest::KeepReports(const ToolRun& run) const
{
    if (!HasJsonLine(run.out) && !HasJsonLine(run.err))
        return;
    const std::string reports = BuildDir() + "/reports";
    std::error_code ignored;
    std::filesystem::create_directories(reports, ignored);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // runs goes up only for runs that printed JSON, so a test's reports are numbered 1, 2, 3
    // without gaps. It is mutable because the const Run functions end up here.
    std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." + std::to_string(++runs);
    // Names of parameterized tests contain '/', which would otherwise be taken for a subfolder of
    // reports.
    std::replace(name.begin(), name.end(), '/', '_');
    WriteText(reports + "/" + name + ".out", run.out);
    WriteText(reports + "/" + name + ".err", run.err);
}

ToolRun ToolTest::Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) const
{
    return RunProgram(ToolPath(), arguments, environment);
}

ToolRun ToolTest::RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) const
{
    ToolRun run = RunTool(program, arguments, folder, environment);
    // The C runtime writes a text stream's '\n' as CRLF; the tests compare lines.
    if (kWindows) {
        for (std::string* text : {&run.out, &run.err})
            text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
    }
    // Comes after the '\r' removal, so the kept reports have the same line ends as the text the
    // test compares.
    KeepReports(run);
    return run;
}

bool ToolTest::Exists(const std::string& name) const
{
    std::error_code ignored;
    return std::filesystem::exists(Path(name), ignored);
}

std::vector<std::string> ToolTest::Temporaries() const
{
    std::vector<std::string> found;
    // The tool may remove a folder while it is listed (a run that goes on): what vanished is skipped.
    std::error_code ignored;
    // increment with an error code reports a failure there, where the ++ of a range-based for
    // would throw.
    for (std::filesystem::recursive_directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        // At least one character must stand between the leading dot and ".part": ".a.part" has 7
        // and counts, "..part" has 6 and does not.
        if (name.size() > 6 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0)
            found.push_back(it->path().string());
    }
    return found;
}

#if defined(_WIN32)
std::string ToolTest::RunOnTerminal(const std::vector<std::string>&) const
{
    ADD_FAILURE() << "Windows has no pseudo-terminal; a test that needs one skips there";
    return {};
}
#else

std::string ToolTest::RunOnTerminal(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{ToolPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Taken only once argv is complete: growing the vector could move the strings and leave these
    // pointers dangling. execv needs the null pointer at the end.
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(pointers[0], pointers.data());
        // Reached only when execv failed. _exit skips the exit handlers and stream buffers the
        // child copied from the test program, which exit would run and flush a second time.
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid < 0)
        return {};
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the tool did not end in time";
            kill(pid, SIGKILL);
            break;
        }
        // Waits at most 100 ms, so the deadline is checked again even while the tool prints
        // nothing. A poll that fails also goes round again.
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        // EIO: the child closed its side of the terminal.
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    // Also collects a child killed at the deadline, so that no zombie remains; such a child did
    // not exit by itself and fails the check below.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
}
#endif

std::string ToolTest::ImaWav(double seconds)
{
    const std::string path = Path("ima.wav");
    // The first call in a test fixes the length: a later one gets the existing file back, whatever
    // seconds it passes.
    if (!Exists("ima.wav")) {
        MediaRecipe recipe;
        recipe.format = "wav";
        recipe.seconds = seconds;
        recipe.audio = AudioTrack{};
        WriteMedia(path, recipe);
    }
    return path;
}

std::string ToolTest::Ffmpeg(std::vector<std::string> arguments) const
{
    arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    // The program is started with execv, which does not search PATH; env does that for ffmpeg.
    const ToolRun run = RunTool("/usr/bin/env", arguments, folder);
    if (run.status != 0)
        throw std::runtime_error("ffmpeg failed: " + run.err);
    return run.out;
}

std::string ToolTest::DecodeErrors(const std::string& path) const
{
    const ToolRun run =
        RunTool("/usr/bin/env", {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, folder);
    // The prefix keeps a failed run that printed nothing from looking like a clean decode, which
    // is the empty string.
    return run.status == 0 ? run.err : "exit " + std::to_string(run.status) + ": " + run.err;
}

std::string ToolTest::Mkvmerge()
{
    std::error_code ignored;
    return std::filesystem::exists("/usr/bin/mkvmerge", ignored) ? "/usr/bin/mkvmerge" : "";
}

bool ToolTest::CliSharesOurLibavformat() const
{
    // "libavformat    59. 27.100 / 59. 27.100": the version it was built with, then the one it runs.
    const ToolRun run = RunTool("/usr/bin/env", {"ffmpeg", "-hide_banner", "-version"}, folder);
    const std::size_t at = run.out.find("libavformat");
    if (at == std::string::npos)
        return false;
    const std::size_t digits = run.out.find_first_of("0123456789", at);
    // atoi stops at the first dot, so "59. 27.100" gives 59, and only the major version is
    // compared.
    return digits != std::string::npos && std::atoi(run.out.c_str() + digits) == LIBAVFORMAT_VERSION_MAJOR;
}

#if !defined(_WIN32)
std::vector<pid_t> ChildProcesses(pid_t pid)
{
    std::vector<pid_t> children;
    std::error_code ignored;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // Each thread's children file lists just the processes that thread started. If pid is gone,
    // the listing fails quietly and the result is empty.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;)
            children.push_back(child);
    }
    return children;
}

bool WritesNewFile(pid_t pid, const std::string& folder)
{
    std::error_code ignored;
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, ignored)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
        // The slash is part of the comparison, so that folder "/tmp/a" does not match "/tmp/ab/x".
        // Pipes, sockets and descriptors closed in the meantime fail it as well.
        if (target.compare(0, folder.size() + 1, folder + "/") != 0)
            continue;
        // The kernel adds this suffix to the link of an open file that has no name in a folder.
        const bool deleted = target.size() > 10 && target.compare(target.size() - 10, 10, " (deleted)") == 0;
        if (deleted)
            return true;
        // Checks each path component below folder, so a plainly named file inside a hidden ".part"
        // folder counts too.
        for (const auto& part : std::filesystem::path(target.substr(folder.size())))
            if (const std::string name = part.string();
                name.size() > 5 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0)
                return true;
    }
    return false;
}
#endif

int LineCount(const std::string& text)
{
    int lines = 0;
    for (const char c : text)
        lines += c == '\n';
    // "a\nb" has one '\n' and gives 2, "a\n" gives 1 and empty text 0.
    if (!text.empty() && text.back() != '\n')
        ++lines;
    return lines;
}

}  // namespace Ombrix::Testing
