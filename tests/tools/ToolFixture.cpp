// The fixture of the tool's end-to-end tests.

#include "tests/tools/ToolFixture.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>

namespace Ombrix::Testing {

void ToolTest::SetUp()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/remux-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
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
    return BuildDir() + "/bin/lossless-remux";
}

std::string ToolTest::PluginPath()
{
    return BuildDir() + "/lib/libEncoderLossless.so";
}

ToolRun ToolTest::Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) const
{
    return RunTool(ToolPath(), arguments, folder, environment);
}

bool ToolTest::Exists(const std::string& name) const
{
    struct stat info {};
    return stat(Path(name).c_str(), &info) == 0;
}

std::vector<std::string> ToolTest::Temporaries() const
{
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

std::string ToolTest::RunOnTerminal(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{ToolPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(pointers[0], pointers.data());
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
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
}

std::string ToolTest::ImaWav(double seconds)
{
    const std::string path = Path("ima.wav");
    if (!Exists("ima.wav")) {
        MediaRecipe recipe;
        recipe.format = "wav";
        recipe.seconds = seconds;
        recipe.audio = AudioTrack{};
        WriteMedia(path, recipe);
    }
    return path;
}

int LineCount(const std::string& text)
{
    int lines = 0;
    for (const char c : text)
        lines += c == '\n';
    if (!text.empty() && text.back() != '\n')
        ++lines;
    return lines;
}

}  // namespace Ombrix::Testing
