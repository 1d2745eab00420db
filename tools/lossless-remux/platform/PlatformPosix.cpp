// The tool's POSIX calls: the handler of the stop signals and the relay to a thread blocked in a
// read; the handler of every other terminating signal, which removes an unfinished output's name;
// the output file (NewFile); the time zone; child processes for batch mode (posix_spawn with stdout
// and stderr on close-on-exec pipes, poll over both, waitpid).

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
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <random>
#include <thread>

#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/batch/ChildProcess.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/platform/PartFolder.h"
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

// The name of the temporary file in its private folder.
const char* const TEMPORARY_FILE = "output";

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

// Async-signal-safe only: fstatat, unlinkat, renameat, write, sigaction, raise.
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
    // A split's parts: after the part being written, whose file is the entry above.
    removed = UndoPartsOnFatalSignal() || removed;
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

std::string ErrnoText(int code)
{
    return AvErrorText(-code);
}

}  // namespace

// --- The output file ---

// The file is unnamed (O_TMPFILE) until Place, where it is linked in as OUTPUT at once if OUTPUT does
// not exist. Anything that needs a name before it takes OUTPUT's (the file where the system has no
// unnamed files, or an unnamed one that replaces an older OUTPUT) gets it inside a private folder
// beside OUTPUT: made by this process with mode 0700 and held by its descriptor, so that no one else
// can swap the name the rename takes, whatever they do in OUTPUT's folder.
struct NewFile::State {
    int folder = -1;
    int fd = -1;
    std::string name;  // OUTPUT's name in folder
    dev_t device = 0;  // the file's identity
    ino_t inode = 0;
    long nameMax = NAME_MAX;
    // The private folder: its name in folder, its descriptor and identity; -1: none.
    std::string privateName;
    int privateFolder = -1;
    struct stat privateIdentity {};
    bool named = false;     // the file has its name (TEMPORARY_FILE) in the private folder
    bool reserved = false;  // space was allocated beyond the end (fallocate)
    bool inPlace = false;
    bool seekable = true;
    bool placed = false;

    ~State()
    {
        if (fd >= 0)
            close(fd);
        RemovePrivateFolder();
        if (folder >= 0)
            close(folder);
    }

    // True when entry in at is this very file (not a link, not another file put there).
    bool Holds(int at, const char* entry) const
    {
        struct stat found {};
        return fstatat(at, entry, &found, AT_SYMLINK_NOFOLLOW) == 0 && found.st_dev == device && found.st_ino == inode;
    }

    // ".NAME.RANDOM.part", cut so that it fits wherever NAME fits; an unguessable part, so that no
    // name planted in advance is met twice.
    std::string PrivateFolderName() const
    {
        static thread_local std::mt19937_64 generator{std::random_device{}()};
        char random[17];
        std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
        const std::string suffix = std::string(".") + random + ".part";
        const std::size_t room = nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
        const std::size_t stem = room > suffix.size() + 1 ? std::min(name.size(), room - suffix.size() - 1) : 0;
        return "." + name.substr(0, stem) + suffix;
    }

    // Answers 0 or an errno value. A name that is taken, or a folder swapped for something else
    // before it was opened, costs one more try under another name.
    int MakePrivateFolder()
    {
        constexpr int ATTEMPTS = 64;
        int code = EEXIST;
        for (int attempt = 0; attempt < ATTEMPTS && code != 0; ++attempt) {
            const std::string candidate = PrivateFolderName();
            if (mkdirat(folder, candidate.c_str(), 0700) != 0) {
                code = errno;
                if (code != EEXIST)
                    return code;
                continue;
            }
            const int opened = openat(folder, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            code = opened < 0 ? errno : 0;
            // Ours only if no one swapped another in between: a folder of this user's that no one
            // else may write in.
            if (opened >= 0 && (fstat(opened, &privateIdentity) != 0 || privateIdentity.st_uid != geteuid() ||
                                (privateIdentity.st_mode & 022) != 0))
                code = EEXIST;
            if (code != 0) {
                if (opened >= 0)
                    close(opened);
                continue;
            }
            privateFolder = opened;
            privateName = candidate;
        }
        if (code != 0)
            return code;
        SetCleanup(folder, privateName, privateIdentity, privateFolder, false);
        return 0;
    }

    void RemovePrivateFolder() noexcept
    {
        if (privateFolder < 0)
            return;
        ClearCleanup();
        if (named && Holds(privateFolder, TEMPORARY_FILE))
            unlinkat(privateFolder, TEMPORARY_FILE, 0);
        named = false;
        struct stat found {};
        if (fstatat(folder, privateName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            found.st_dev == privateIdentity.st_dev && found.st_ino == privateIdentity.st_ino)
            unlinkat(folder, privateName.c_str(), AT_REMOVEDIR);
        close(privateFolder);
        privateFolder = -1;
        privateName.clear();
    }

    // Links the unnamed file in as entry of at; -1 with errno (EEXIST: the name is taken) on failure.
    int Link(int at, const char* entry) const
    {
        if (linkat(fd, "", at, entry, AT_EMPTY_PATH) == 0)
            return 0;
        // AT_EMPTY_PATH needs a privilege (CAP_DAC_READ_SEARCH); /proc's link to the descriptor does not.
        if (errno == EEXIST)
            return -1;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return linkat(AT_FDCWD, self.c_str(), at, entry, AT_SYMLINK_FOLLOW);
    }
};

namespace {

bool IsDeviceLike(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// True when the link name in folder leads, link after link, to one of the process's own descriptors.
bool NamesOwnDescriptor(int folder, const std::string& name)
{
    constexpr int MAX_LINKS = 8;
    std::string at = name;
    for (int link = 0; link < MAX_LINKS; ++link) {
        char target[PATH_MAX];
        const ssize_t length = readlinkat(link == 0 ? folder : AT_FDCWD, at.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return false;
        at.assign(target, static_cast<std::size_t>(length));
        for (const char* descriptors : {"/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/"})
            if (at.rfind(descriptors, 0) == 0)
                return true;
        // Only absolute targets are followed further: a relative one is beside a link we no longer hold.
        if (at.empty() || at[0] != '/')
            return false;
    }
    return false;
}

// A replaced OUTPUT's mode, owner and group on the new file: the owner first, since a change of
// owner clears the set-user-ID bit. Whatever the process may not set stays its own.
void TakeOver(int fd, const struct stat& replaced)
{
    [[maybe_unused]] const bool owned =
        fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0;
    [[maybe_unused]] const bool moded = fchmod(fd, replaced.st_mode & 07777) == 0;
}

}  // namespace

NewFile::NewFile(const std::string& output, std::uint64_t reserveBytes)
    : output(output), state(std::make_unique<State>())
{
    State& s = *state;
    const auto fail = [&](int code) { return ToolError(output + ": cannot create: " + ErrnoText(code)); };
    const std::filesystem::path path(output);
    s.name = path.filename().string();
    if (s.name.empty() || s.name == "." || s.name == "..")
        throw fail(EISDIR);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    s.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.folder < 0)
        throw fail(errno);
    s.nameMax = fpathconf(s.folder, _PC_NAME_MAX);

    struct stat existing {};
    const bool exists = fstatat(s.folder, s.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throw fail(EISDIR);
    // A device, FIFO or socket, or one of the process's own descriptors (/dev/stdout), itself or
    // through a link of this user's or root's: written in place. Any other link is replaced.
    const bool trustedLink =
        exists && S_ISLNK(existing.st_mode) && (existing.st_uid == geteuid() || existing.st_uid == 0);
    struct stat named {};
    const bool ownDescriptor = trustedLink && NamesOwnDescriptor(s.folder, s.name);
    const bool throughLink =
        trustedLink &&
        (ownDescriptor || (fstatat(s.folder, s.name.c_str(), &named, 0) == 0 && IsDeviceLike(named.st_mode)));
    if (exists && (IsDeviceLike(existing.st_mode) || throughLink)) {
        s.fd = openat(s.folder, s.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW));
        if (s.fd < 0)
            throw fail(errno);
        struct stat opened {};
        if (fstat(s.fd, &opened) != 0 || (!IsDeviceLike(opened.st_mode) && !(ownDescriptor && S_ISREG(opened.st_mode))))
            throw fail(EEXIST);
        s.inPlace = true;
        s.seekable = false;
        return;
    }

#if defined(O_TMPFILE)
    s.fd = openat(s.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // An unnamed file is only of use if it can be given a name at the end.
    if (s.fd >= 0 && geteuid() != 0 && access(("/proc/self/fd/" + std::to_string(s.fd)).c_str(), F_OK) != 0) {
        close(s.fd);
        s.fd = -1;
    }
#endif
    if (s.fd < 0) {
        if (const int code = s.MakePrivateFolder())
            throw fail(code);
        s.fd = openat(s.privateFolder, TEMPORARY_FILE, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (s.fd < 0) {
            const int code = errno;
            s.RemovePrivateFolder();
            throw fail(code);
        }
        s.named = true;
        SetCleanup(s.folder, s.privateName, s.privateIdentity, s.privateFolder, true);
    }
    struct stat identity {};
    if (fstat(s.fd, &identity) != 0) {
        const int code = errno;
        Discard();
        throw fail(code);
    }
    s.device = identity.st_dev;
    s.inode = identity.st_ino;
    if (exists && S_ISREG(existing.st_mode))
        TakeOver(s.fd, existing);
    // Unwritten extents beyond the end (KEEP_SIZE): nothing is zeroed, and a file system that has no
    // fallocate or no room just refuses.
    if (reserveBytes > 0) {
        s.reserved =
            fallocate(s.fd, FALLOC_FL_KEEP_SIZE, 0,
                      static_cast<off_t>(std::min<std::uint64_t>(reserveBytes, std::numeric_limits<off_t>::max()))) ==
            0;
    }
}

NewFile::~NewFile()
{
    Discard();
}

bool NewFile::InPlace() const
{
    return state->inPlace;
}

bool NewFile::Seekable() const
{
    return state->seekable;
}

std::int64_t NewFile::WriteAt(const void* data, std::size_t size, std::int64_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = state->seekable ? pwrite(state->fd, bytes + done, size - done,
                                                   static_cast<off_t>(offset) + static_cast<off_t>(done))
                                          : write(state->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return -EIO;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t NewFile::ReadAt(void* data, std::size_t size, std::int64_t offset)
{
    for (;;) {
        const ssize_t n = pread(state->fd, data, size, static_cast<off_t>(offset));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -errno;
    }
}

std::int64_t NewFile::Size() const
{
    struct stat info {};
    if (fstat(state->fd, &info) != 0)
        return -errno;
    return info.st_size;
}

void NewFile::Place(bool sync)
{
    State& s = *state;
    if (s.placed)
        return;
    const auto fail = [&](const std::string& why) {
        Discard();
        return ToolError(output + ": cannot replace: " + why);
    };
    if (s.inPlace) {
        // A pipe or a terminal cannot be flushed to a disk.
        if (sync && fsync(s.fd) != 0 && errno != EINVAL && errno != EROFS)
            throw fail(ErrnoText(errno));
        s.placed = true;
        return;
    }
    // Truncating to its own size gives back the blocks a reservation left past the end.
    if (s.reserved) {
        struct stat written {};
        if (fstat(s.fd, &written) != 0 || ftruncate(s.fd, written.st_size) != 0)
            throw fail(ErrnoText(errno));
    }
    if (sync && fsync(s.fd) != 0)
        throw fail(ErrnoText(errno));
    // Where OUTPUT does not exist an unnamed file takes its name at once, and never another's.
    bool linked = false;
    if (!s.named) {
        if (s.Link(s.folder, s.name.c_str()) == 0)
            linked = true;
        else if (errno != EEXIST)
            throw fail(ErrnoText(errno));
    }
    if (!linked) {
        if (!s.named) {
            if (const int code = s.MakePrivateFolder())
                throw fail(ErrnoText(code));
            if (s.Link(s.privateFolder, TEMPORARY_FILE) != 0)
                throw fail(ErrnoText(errno));
            s.named = true;
            SetCleanup(s.folder, s.privateName, s.privateIdentity, s.privateFolder, true);
        }
        if (!s.Holds(s.privateFolder, TEMPORARY_FILE))
            throw fail("its temporary file was replaced by another");
        if (renameat(s.privateFolder, TEMPORARY_FILE, s.folder, s.name.c_str()) != 0)
            throw fail(ErrnoText(errno));
        s.named = false;
    }
    s.placed = true;
    s.RemovePrivateFolder();
    close(s.fd);
    s.fd = -1;
    if (sync && fsync(s.folder) != 0)
        throw ToolError(output + ": written, but its folder could not be flushed: " + ErrnoText(errno));
}

void NewFile::Discard() noexcept
{
    State& s = *state;
    if (s.placed || s.inPlace)
        return;
    s.RemovePrivateFolder();
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
}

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

void SyncPath(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw ToolError(path + ": cannot flush to the disk: " + ErrnoText(errno));
    const int result = fsync(fd);
    const int code = errno;
    close(fd);
    if (result != 0)
        throw ToolError(path + ": cannot flush to the disk: " + ErrnoText(code));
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
        run.signalName =
            std::string(strsignal(WTERMSIG(status))) + " (signal " + std::to_string(WTERMSIG(status)) + ")";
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
