// The temporary output file, its rename, and its removal on a fatal signal.

#include "tools/lossless-remux/OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tools/lossless-remux/Failure.h"

extern "C" {
#include <libavutil/error.h>
}

namespace Ombrix::Tools {

namespace {

// The one temporary file the handler may remove. The path is written before the flag is raised and
// never while it is raised: the handler reads a complete name or none.
char pendingPath[PATH_MAX + 1];
std::atomic<bool> pendingSet{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

void Publish(const std::string& name)
{
    pendingSet.store(false);
    const std::size_t length = name.size() < PATH_MAX ? name.size() : PATH_MAX;
    std::memcpy(pendingPath, name.data(), length);
    pendingPath[length] = '\0';
    pendingSet.store(true);
}

void Unpublish()
{
    pendingSet.store(false);
}

std::string ErrnoText(int code)
{
    return AvErrorText(AVERROR(code));
}

std::string Folder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder, a device or a FIFO cannot be replaced (a folder then fails to open as before).
bool IsReplaceable(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

// A symbolic link stays one: the file it names is replaced.
std::string ResolveLink(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char target[PATH_MAX];
    return realpath(path.c_str(), target) != nullptr ? std::string(target) : path;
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

const char* SignalName(int signal)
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
    const bool removed = pendingSet.exchange(false) && unlink(pendingPath) == 0;
    WriteText("lossless-remux: killed by ");
    WriteText(SignalName(signal));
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

OutputFile::OutputFile(std::string path) : path(std::move(path)) {}

OutputFile::~OutputFile()
{
    Discard();
}

const std::string& OutputFile::Create()
{
    if (!IsReplaceable(path)) {
        inPlace = true;
        writePath = path;
        return writePath;
    }
    // Hidden, beside OUTPUT, unique per process and attempt; O_EXCL never takes over another's file.
    // Mode 0666 before the umask, as OUTPUT itself would have been created.
    target = ResolveLink(path);
    const std::string stem = Folder(target) + "." + BaseName(target) + "." + std::to_string(getpid()) + "-";
    for (unsigned attempt = 0;; ++attempt) {
        std::string candidate = stem + std::to_string(attempt) + ".part";
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            writePath = std::move(candidate);
            pending = true;
            Publish(writePath);
            return writePath;
        }
        if (errno != EEXIST || attempt >= 1000)
            throw ToolError(path + ": cannot create: " + ErrnoText(errno));
    }
}

void OutputFile::Commit()
{
    if (inPlace)
        return;
    if (rename(writePath.c_str(), target.c_str()) != 0) {
        const int code = errno;
        Discard();
        throw ToolError(path + ": cannot replace: " + ErrnoText(code));
    }
    Unpublish();
    pending = false;
}

void OutputFile::Discard() noexcept
{
    if (!pending)
        return;
    Unpublish();
    unlink(writePath.c_str());
    pending = false;
}

void InstallFatalSignalHandlers()
{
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

}  // namespace Ombrix::Tools
