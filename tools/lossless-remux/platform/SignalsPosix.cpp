// The tool's POSIX signal handling: the handler of the stop signals and the relay to a thread
// blocked in a read; the handler of every other terminating signal, which removes an unfinished
// output's name (CleanupPosix.h).

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/platform/CleanupPosix.h"
#include "tools/lossless-remux/platform/Platform.h"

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

// What the fatal-signal handler may remove: the private folder beside OUTPUT (by the descriptor of
// OUTPUT's folder, its name and its identity) and the temporary file in it (none with O_TMPFILE).
// Written while the flag is down and never while it is up: the handler reads a complete entry or none.
struct CleanupEntry {
    int folder;
    char privateName[NAME_MAX + 1];
    dev_t device;
    ino_t inode;
    int privateFolder;
    bool file;  // privateFolder holds the temporary file
};
CleanupEntry cleanup;
std::atomic<bool> cleanupSet{false};

}  // namespace

void SetCleanup(int folder, const std::string& privateName, const struct stat& identity, int privateFolder, bool file)
{
    cleanupSet.store(false);
    cleanup.folder = folder;
    std::strncpy(cleanup.privateName, privateName.c_str(), NAME_MAX);
    cleanup.privateName[NAME_MAX] = '\0';
    cleanup.device = identity.st_dev;
    cleanup.inode = identity.st_ino;
    cleanup.privateFolder = privateFolder;
    cleanup.file = file;
    cleanupSet.store(true);
}

void ClearCleanup()
{
    cleanupSet.store(false);
}

namespace {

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

struct FatalSignal {
    int number;
    const char* text;
};

// Every signal but the stop requests whose default action ends the process, with the words the
// handler's line names it by.
const FatalSignal FATAL_SIGNALS[] = {
    {SIGABRT, "SIGABRT (a library aborted)"},
    {SIGSEGV, "SIGSEGV (invalid memory access)"},
    {SIGBUS, "SIGBUS (bus error)"},
    {SIGFPE, "SIGFPE (arithmetic fault)"},
    {SIGILL, "SIGILL (illegal instruction)"},
    {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGTRAP, "SIGTRAP"},
    {SIGSYS, "SIGSYS"},
    {SIGXCPU, "SIGXCPU (CPU time limit)"},
#if defined(SIGSTKFLT)
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
#if defined(SIGPWR)
    {SIGPWR, "SIGPWR"},
#endif
#if defined(SIGIO)
    {SIGIO, "SIGIO"},
#endif
#if defined(SIGEMT)
    {SIGEMT, "SIGEMT"},
#endif
#if defined(SIGLOST)
    {SIGLOST, "SIGLOST"},
#endif
};

const char* FatalSignalName(int signal)
{
    for (const FatalSignal& fatal : FATAL_SIGNALS)
        if (fatal.number == signal)
            return fatal.text;
    return "a real-time signal";
}

// Async-signal-safe only: fstatat, unlinkat, write, sigaction, sigprocmask, raise, _exit.
// Ends the process by signal's default action, from a handler too; PID 1 of a PID namespace, for
// which the system drops such a signal, exits 128 + signal instead.
[[noreturn]] void DieBy(int signal)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

extern "C" void OnFatalSignal(int signal)
{
    bool removed = false;
    if (cleanupSet.exchange(false)) {
        removed = cleanup.file && unlinkat(cleanup.privateFolder, TEMPORARY_FILE, 0) == 0;
        struct stat found {};
        if (fstatat(cleanup.folder, cleanup.privateName, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            found.st_dev == cleanup.device && found.st_ino == cleanup.inode)
            unlinkat(cleanup.folder, cleanup.privateName, AT_REMOVEDIR);
    }
    WriteText("lossless-remux: killed by ");
    WriteText(FatalSignalName(signal));
    WriteText(removed ? "; the unfinished output was removed, OUTPUT is untouched\n" : "; OUTPUT is untouched\n");
    DieBy(signal);
}

}  // namespace

void InstallFatalSignalHandlers()
{
    // On a stack of its own, so that a stack overflow is handled too.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = &OnFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const FatalSignal& fatal : FATAL_SIGNALS)
        sigaction(fatal.number, &action, nullptr);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaction(signal, &action, nullptr);
    // A closed report or progress pipe, a file size limit: the write fails and says why instead.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const StopSignal& stop : STOP_SIGNALS)
        sigaction(stop.number, &action, nullptr);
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

void EndByStopSignal(int signal)
{
    std::fflush(stdout);
    std::fflush(stderr);
    DieBy(signal);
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

}  // namespace Ombrix::Tools
