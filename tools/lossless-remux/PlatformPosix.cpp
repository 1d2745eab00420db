// The tool's POSIX calls: the handler of the stop signals (SIGINT, SIGTERM, SIGHUP) and the relay
// to a thread blocked in a read; the fatal-signal handler that removes an unfinished output; new
// files; the time zone.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "tools/lossless-remux/Cancellation.h"
#include "tools/lossless-remux/Platform.h"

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

int CreateNewFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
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

}  // namespace Ombrix::Tools
