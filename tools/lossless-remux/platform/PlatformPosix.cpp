// The tool's POSIX calls: the handler of the stop signals (SIGINT, SIGTERM, SIGHUP) and the relay
// to a thread blocked in a read; the fatal-signal handler that removes an unfinished output; new
// files; the time zone; child processes for batch mode (posix_spawn with stdout and stderr on
// close-on-exec pipes, poll over both, waitpid).

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <thread>

#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/batch/ChildProcess.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/platform/Platform.h"

extern char** environ;

namespace Ombrix::Tools {

namespace {

std::atomic<bool> interruptRequested{false};
std::atomic<int> interruptSignal{0};
std::atomic<bool> blockedThreadSet{false};
std::atomic<pthread_t> blockedThread{};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pthread_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int signal)
{
    int none = 0;
    interruptSignal.compare_exchange_strong(none, signal);
    interruptRequested.store(true);
    // pthread_kill is async-signal-safe; the relayed signal runs this handler on the blocked
    // thread, which then finds itself marked and relays no further.
    if (blockedThreadSet.load()) {
        const pthread_t blocked = blockedThread.load();
        if (!pthread_equal(blocked, pthread_self()))
            pthread_kill(blocked, signal);
    }
}

// The one file the fatal-signal handler may remove. The name is written while the flag is down and
// never while it is up: the handler reads a complete name or none.
char cleanupPath[PATH_MAX + 1];
std::atomic<bool> cleanupSet{false};

void WriteText(const char* text)
{
    const std::size_t length = std::strlen(text);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(STDERR_FILENO, text + done, length - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

const char* FatalSignalName(int signal)
{
    switch (signal) {
    case SIGABRT: return "SIGABRT (a library aborted)";
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
    default: return "a fatal signal";
    }
}

// Async-signal-safe only: unlink, write, sigaction, raise.
extern "C" void OnFatalSignal(int signal)
{
    const bool removed = cleanupSet.exchange(false) && unlink(cleanupPath) == 0;
    WriteText("lossless-remux: killed by ");
    WriteText(FatalSignalName(signal));
    WriteText(removed ? "; the unfinished output was removed, OUTPUT is untouched\n" : "; OUTPUT is untouched\n");
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked while this handler runs: delivered with the default action as it returns. A fault
    // that came from an instruction repeats on return and then meets the default action too.
    raise(signal);
}

}  // namespace

int CreateNewFile(const std::string& path, std::uint64_t reserveBytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    // Unwritten extents beyond the end (KEEP_SIZE): nothing is zeroed, and a file system that has
    // no fallocate or no room just refuses.
    if (reserveBytes > 0)
        (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0,
                        static_cast<off_t>(std::min<std::uint64_t>(reserveBytes, std::numeric_limits<off_t>::max())));
    close(fd);
    return 0;
}

void ReleaseReservedSpace(const std::string& path) noexcept
{
    // Truncating to its own size frees the blocks past the end; a file that is gone or cannot be
    // truncated keeps them until it is removed.
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        (void)truncate(path.c_str(), status.st_size);
}

unsigned long ProcessId()
{
    return static_cast<unsigned long>(getpid());
}

void SetFatalSignalCleanup(const char* path)
{
    cleanupSet.store(false);
    if (path == nullptr)
        return;
    std::strncpy(cleanupPath, path, PATH_MAX);
    cleanupPath[PATH_MAX] = '\0';
    cleanupSet.store(true);
}

void InstallFatalSignalHandlers()
{
    // On a stack of its own, so that a stack overflow is handled too.
    static char alternateStack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = &OnFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        sigaction(signal, &action, nullptr);
}

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

int InterruptSignal()
{
    const int signal = interruptSignal.load();
    return signal != 0 ? signal : SIGINT;
}

const std::atomic<bool>& InterruptRequested()
{
    return interruptRequested;
}

BlockingCall::BlockingCall()
{
    blockedThread.store(pthread_self());
    blockedThreadSet.store(true);
}

BlockingCall::~BlockingCall()
{
    blockedThreadSet.store(false);
}

void SettleTimeZone()
{
    // glog stamps every record with mktime, and glibc's mktime re-reads the time zone each time TZ
    // is unset: two reading threads failing at once then replace libc's zone name concurrently
    // (under a lock of libc's that ThreadSanitizer cannot see). Naming the default zone explicitly
    // and loading it once, before any thread starts, makes every later call a no-op.
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
}

// --- Child processes ---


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

    pid_t pid = -1;
    if (const int failed = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ))
        throw ToolError(program + ": cannot start: " + std::strerror(failed));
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exited = WIFEXITED(status);
    run.exitStatus = run.exited ? WEXITSTATUS(status) : 0;
    if (WIFSIGNALED(status))
        run.signalName = std::string(strsignal(WTERMSIG(status))) + " (signal " + std::to_string(WTERMSIG(status)) + ")";
    return run;
}

std::string OwnProgramPath()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        throw ToolError(std::string("cannot find the program's own file: ") + std::strerror(errno));
    return std::string(self, static_cast<std::size_t>(length));
}

unsigned UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace Ombrix::Tools
