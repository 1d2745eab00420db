// Child processes for batch mode on POSIX systems (batch/ChildProcess.h): posix_spawn with stdout
// and stderr on close-on-exec pipes, poll over both, waitpid.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/lossless-remux/batch/ChildProcess.h"
#include "tools/lossless-remux/platform/CleanupPosix.h"
#include "tools/lossless-remux/report/Failure.h"

extern char** environ;

namespace Ombrix::Tools {

namespace {

// How often a child's wait looks at the cancel flag.
constexpr int POLL_INTERVAL_MS = 100;

class Pipe {
public:
    Pipe()
    {
        // Close-on-exec: a child must hold no other child's pipe open, or that pipe never ends.
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw ToolError(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    int Read() const { return ends[0]; }
    int Write() const { return ends[1]; }
    void CloseRead() { Close(ends[0]); }
    void CloseWrite() { Close(ends[1]); }

private:
    static void Close(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    int ends[2] = {-1, -1};
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t* Get() { return &actions; }

private:
    posix_spawn_file_actions_t actions;
};

// Splits off the complete lines of buffer: JSON lines go on at once, the rest is the child's own
// account of a failure. flush: the stream ended, a last line without '\n' counts too.
void TakeLines(std::string& buffer, ChildRun& run, const std::function<void(const std::string&)>& jsonLine, bool flush)
{
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = buffer.substr(start, end + 1 - start);
        if (line[0] == '{')
            jsonLine(line);
        else
            run.errorText += line;
    }
    buffer.erase(0, start);
    if (flush && !buffer.empty()) {
        run.errorText += buffer + "\n";
        buffer.clear();
    }
}

}  // namespace

ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::function<void(const std::string&)>& jsonLine, const std::atomic<bool>& cancel)
{
    Pipe out, err;
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.Get(), out.Write(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.Get(), err.Write(), STDERR_FILENO);
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The child learns who runs it, to end with the batch even when nothing can tell it (SIGKILL).
    std::vector<std::string> environment{std::string(BATCH_PARENT) + "=" + std::to_string(getpid())};
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, BATCH_PARENT, std::strlen(BATCH_PARENT)) != 0)
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (const int failed = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), envp.data()))
        throw ToolError(program + ": cannot start: " + std::strerror(failed));
    NoteChild(pid);
    out.CloseWrite();
    err.CloseWrite();

    ChildRun run;
    std::string errBuffer;
    bool signalled = false;
    pollfd fds[2] = {{out.Read(), POLLIN, 0}, {err.Read(), POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (!signalled && cancel.load(std::memory_order_relaxed)) {
            kill(pid, SIGINT);
            signalled = true;
        }
        // A negative descriptor is skipped by poll: the pipe that ended.
        if (poll(fds, 2, POLL_INTERVAL_MS) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fds[i].fd = -1;
                continue;
            }
            if (i == 0) {
                run.out.append(buffer, static_cast<std::size_t>(n));
            } else {
                errBuffer.append(buffer, static_cast<std::size_t>(n));
                TakeLines(errBuffer, run, jsonLine, false);
            }
        }
    }
    TakeLines(errBuffer, run, jsonLine, true);
    int status = 0;
    // Forgotten before it is reaped, so that the fatal-signal handler never stops a process that
    // took its number after it.
    siginfo_t ended{};
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ForgetChild(pid);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(status);
    run.exitStatus = run.exited ? WEXITSTATUS(status) : 0;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (WIFSIGNALED(status))
        run.signalName =
            std::string(strsignal(WTERMSIG(status))) + " (signal " + std::to_string(WTERMSIG(status)) + ")";
    return run;
}

}  // namespace Ombrix::Tools
