// The tool's POSIX signal handling: the handler of the stop signals and the relay to a thread
// blocked in a read; the handler of every other terminating signal, which removes an unfinished
// output's name (CleanupPosix.h).

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/platform/CleanupPosix.h"
#include "tools/lossless-remux/platform/PartFolder.h"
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

// What the fatal-signal handler may remove, one slot per open output: the private folder beside
// OUTPUT (by the descriptor of OUTPUT's folder, its name and its identity) and the temporary file in
// it (none with O_TMPFILE until Place). A slot is filled while it is FILLING and read only once the
// handler took it from SET: the handler reads a complete entry or none.
enum SlotState : int { FREE, FILLING, SET, TAKEN };
struct CleanupEntry {
    std::atomic<int> state{FREE};
    int folder;
    char privateName[NAME_MAX + 1];
    dev_t device;
    ino_t inode;
    int privateFolder;
    int file;  // the temporary file's descriptor, or -1: the folder holds none
};
constexpr int CLEANUP_SLOTS = 256;
CleanupEntry cleanup[CLEANUP_SLOTS];
std::atomic<bool> placed{false};

// The children that run now (0: a free slot), and whether this process ever ran one (a batch).
constexpr int CHILD_SLOTS = 256;
std::atomic<pid_t> children[CHILD_SLOTS];
std::atomic<bool> ranChildren{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

}  // namespace

int SetCleanup(int folder, const std::string& privateName, const struct stat& identity, int privateFolder, int file)
{
    for (int slot = 0; slot < CLEANUP_SLOTS; ++slot) {
        CleanupEntry& entry = cleanup[slot];
        int expected = FREE;
        if (!entry.state.compare_exchange_strong(expected, FILLING))
            continue;
        entry.folder = folder;
        std::strncpy(entry.privateName, privateName.c_str(), NAME_MAX);
        entry.privateName[NAME_MAX] = '\0';
        entry.device = identity.st_dev;
        entry.inode = identity.st_ino;
        entry.privateFolder = privateFolder;
        entry.file = file;
        entry.state.store(SET);
        return slot;
    }
    return -1;
}

void ClearCleanup(int entry)
{
    if (entry < 0)
        return;
    // Taken by the handler: it is the handler's now.
    int expected = SET;
    cleanup[entry].state.compare_exchange_strong(expected, FREE);
}

void NotePlaced()
{
    placed.store(true);
}

void NoteChild(pid_t child)
{
    ranChildren.store(true);
    for (std::atomic<pid_t>& slot : children) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, child))
            return;
    }
}

void ForgetChild(pid_t child)
{
    for (std::atomic<pid_t>& slot : children) {
        pid_t expected = child;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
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

// Each child is sent a stop request and given a while to remove its own unfinished output; one that
// takes longer is killed. Answers whether there was one.
bool StopChildren()
{
    bool any = false;
    for (std::atomic<pid_t>& slot : children)
        if (const pid_t child = slot.load(); child > 0 && kill(child, SIGTERM) == 0)
            any = true;
    constexpr int PATIENCE_MS = 10000, STEP_MS = 10;
    for (std::atomic<pid_t>& slot : children) {
        const pid_t child = slot.load();
        if (child <= 0)
            continue;
        int waited = 0;
        // ECHILD: the batch's own thread reaped it first.
        while (waitpid(child, nullptr, WNOHANG) == 0 && waited < PATIENCE_MS) {
            const timespec step{0, STEP_MS * 1000000L};
            nanosleep(&step, nullptr);
            waited += STEP_MS;
        }
        if (waited >= PATIENCE_MS) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    return any;
}

// Closes, then removes, every unfinished output's temporary file and its private folder: a file
// system without unnamed files keeps an open file's data under another name (.fuse_hidden...,
// .nfs...) in its folder until it is closed. Answers whether a temporary file was removed.
bool RemoveUnfinished()
{
    bool removed = false;
    for (CleanupEntry& entry : cleanup) {
        int expected = SET;
        if (!entry.state.compare_exchange_strong(expected, TAKEN))
            continue;
        // The file may be there before its descriptor was recorded (made a moment before).
        if (entry.file >= 0)
            close(entry.file);
        if (entry.privateFolder >= 0)
            removed = unlinkat(entry.privateFolder, TEMPORARY_FILE, 0) == 0 || removed;
        // No identity yet (being made): removed only while it is an empty folder.
        struct stat found {};
        if (fstatat(entry.folder, entry.privateName, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            ((entry.device == 0 && entry.inode == 0 && S_ISDIR(found.st_mode)) ||
             (found.st_dev == entry.device && found.st_ino == entry.inode)))
            RemoveEmptiedFolder(entry.folder, entry.privateName);
    }
    return removed;
}

// Async-signal-safe only: pthread_kill, kill, waitpid, nanosleep, close, fstatat, unlinkat, renameat, write, sigaction,
// sigprocmask, raise, _exit. A batch stops its children first: none writes after the line is said.
// The thread that makes and places the output (main's): the handler does its work there, so that
// the thread cannot make another file after the handler removed what it found.
std::atomic<bool> mainThreadSet{false};
std::atomic<pthread_t> mainThread{};

// A signal sent from outside (kill, a timer), not a fault of the thread that runs into it: one that
// may be handled on another thread instead. A fault or abort() must be handled where it happened.
bool MayMove(int signal)
{
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        if (signal == fault)
            return false;
    return true;
}

extern "C" void OnFatalSignal(int signal)
{
    if (MayMove(signal) && mainThreadSet.load() && !pthread_equal(pthread_self(), mainThread.load())) {
        pthread_kill(mainThread.load(), signal);
        return;
    }
    const bool stopped = StopChildren();
    bool removed = RemoveUnfinished();
    // A split's parts, after the part being written (an entry above): a part placed in the parts'
    // folder is not written yet, and the set is undone.
    const bool undone = UndoPartsOnFatalSignal();
    removed = undone || removed;
    WriteText("lossless-remux: killed by ");
    WriteText(FatalSignalName(signal));
    if (ranChildren.load())
        WriteText(stopped ? "; the runs in progress were stopped first and wrote nothing, finished outputs stay\n"
                          : "; no run was in progress, finished outputs stay\n");
    else if (placed.load() && !undone)
        WriteText(removed ? "; the unfinished output was removed, what was already written stays\n"
                          : "; what was already written stays\n");
    else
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
    mainThread.store(pthread_self());
    mainThreadSet.store(true);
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
#if defined(__linux__)
    // A run that a batch started ends as stopped when the batch ends however it ends (SIGKILL too),
    // instead of writing its output after the batch is gone; ended already: at once.
    if (const char* parent = std::getenv(BATCH_PARENT)) {
        const pid_t batch = static_cast<pid_t>(std::strtol(parent, nullptr, 10));
        unsetenv(BATCH_PARENT);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != batch)
            raise(SIGTERM);
    }
#endif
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
