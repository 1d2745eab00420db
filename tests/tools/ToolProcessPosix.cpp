// Child processes for the end-to-end tests.

#include "tests/tools/ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/common/MediaFiles.h"

namespace Ombrix::Testing {

namespace {

// Starts a child with its output sent to two files, waits for it by polling and turns the raw wait
// status into a ToolRun. The constructor forks, Wait collects the child once and sets pid to -1,
// and the destructor kills and collects a child that was never waited for. Files rather than pipes
// mean that a child with much output cannot block on a parent that is not reading.
int Decode(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

}  // namespace

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::vector<std::string>& extraEnvironment)
{
    // Shared by all objects, so several runs in one folder get separate files: run1.out, run2.out.
    static unsigned sequence = 0;
    const std::string stem = folder + "/run" + std::to_string(++sequence);
    outPath = stem + ".out";
    errPath = stem + ".err";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || nothing < 0)
            _exit(126);
        dup2(nothing, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // putenv keeps the pointer itself, so the strings must live until execv, as they do in the
        // child's copy of memory.
        for (const std::string& entry : extraEnvironment)
            putenv(const_cast<char*>(entry.c_str()));
        execv(program.c_str(), pointers.data());
        _exit(127);
    }
}

ToolProcess::~ToolProcess()
{
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

ToolRun ToolProcess::Wait(std::chrono::milliseconds timeout)
{
    ToolRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    for (;;) {
        struct rusage usage {};
        const pid_t done = wait4(pid, &raw, WNOHANG, &usage);
        if (done == pid) {
            run.status = Decode(raw);
            run.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
            run.peakRssKilobytes = usage.ru_maxrss;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // SIGKILL cannot be caught, so the blocking wait after it ends. signal stays 0, which
            // tells a hung run from one that died of a signal.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            run.status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
    run.out = ReadBytes(outPath);
    run.err = ReadBytes(errPath);
    return run;
}

}  // namespace Ombrix::Testing
