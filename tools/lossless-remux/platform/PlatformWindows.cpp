// The tool's Windows calls: Ctrl-C and Ctrl-Break through the console's control handler, which the
// system runs on a thread of its own, and the cancellation of a read that blocks; the C library's
// fatal-signal handler that removes an unfinished output; the output file (NewFile); the time zone; child processes
// for batch mode (CreateProcess with stdout and stderr on pipes, a reading thread for stdout,
// Ctrl-Break to the child's own process group to stop it).

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/platform/CommandLine.h"
#include "tools/lossless-remux/batch/ChildProcess.h"
#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/platform/Platform.h"

namespace Ombrix::Tools {

namespace {

std::atomic<bool> interruptRequested{false};
std::atomic<DWORD> blockedThread{0};

BOOL WINAPI OnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    interruptRequested.store(true);
    // A thread inside a blocking read notices the flag only when the read returns: cancelling its
    // synchronous I/O ends the read with an error, FFmpeg asks the interrupt callback, and the read
    // gives up.
    if (const DWORD id = blockedThread.load()) {
        if (HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, id)) {
            CancelSynchronousIo(thread);
            CloseHandle(thread);
        }
    }
    // Handled: the process is not ended; the copy loop stops and removes the partial output.
    return TRUE;
}

// The one file the fatal-signal handler may remove; see SignalsPosix.cpp.
char cleanupPath[MAX_PATH + 1];
std::atomic<bool> cleanupSet{false};

void SetCleanup(const std::string& path)
{
    cleanupSet.store(false);
    std::strncpy(cleanupPath, path.c_str(), MAX_PATH);
    cleanupPath[MAX_PATH] = '\0';
    cleanupSet.store(true);
}

void WriteText(const char* text)
{
    _write(2, text, static_cast<unsigned>(std::strlen(text)));
}

extern "C" void OnFatalSignal(int signal)
{
    const bool removed = cleanupSet.exchange(false) && DeleteFileA(cleanupPath) != 0;
    WriteText("lossless-remux: killed by ");
    WriteText(signal == SIGABRT   ? "SIGABRT (a library aborted)"
              : signal == SIGSEGV ? "SIGSEGV (invalid memory access)"
              : signal == SIGFPE  ? "SIGFPE (arithmetic fault)"
                                  : "SIGILL (illegal instruction)");
    WriteText(removed ? "; the unfinished output was removed, OUTPUT is untouched\n" : "; OUTPUT is untouched\n");
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::string ErrnoText(int code)
{
    return AvErrorText(-code);
}

}  // namespace

// --- The output file ---

// A named temporary beside OUTPUT, made with exclusive create and written through the descriptor
// that made it; Windows renames only a closed file, so Place closes it first.
struct NewFile::State {
    int fd = -1;
    std::string temporary;  // full path; empty: none (in place, or placed)
    bool inPlace = false;
    bool placed = false;

    ~State()
    {
        if (fd >= 0)
            _close(fd);
    }
};

// NTFS gives an allocation beyond the end back when the handle closes: no reservation here.
NewFile::NewFile(const std::string& output, std::uint64_t) : output(output), state(std::make_unique<State>())
{
    State& s = *state;
    const auto fail = [&](int code) { return ToolError(output + ": cannot create: " + ErrnoText(code)); };
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path path(output);
    const fs::file_status status = fs::symlink_status(path, ignored);
    if (fs::is_directory(status))
        throw fail(EISDIR);
    // A device (NUL, CON) cannot be replaced: written in place.
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status)) {
        s.fd = _open(output.c_str(), _O_WRONLY | _O_BINARY);
        if (s.fd < 0)
            throw fail(errno);
        s.inPlace = true;
        return;
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // An unguessable part: no name planted in advance is met twice.
    std::mt19937_64 generator{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ GetCurrentProcessId() ^
                              static_cast<std::uint64_t>(GetTickCount())};
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        char random[17];
        std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
        const std::string candidate = (folder / ("." + path.filename().string() + "." + random + ".part")).string();
        s.fd = _open(candidate.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (s.fd >= 0) {
            s.temporary = candidate;
            SetCleanup(candidate);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    // The C library says "no such file" below a plain file; say what POSIX says.
    if (errno == ENOENT && !folder.empty() && fs::is_regular_file(folder, ignored))
        throw fail(ENOTDIR);
    throw fail(errno);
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
    return !state->inPlace;
}

std::int64_t NewFile::WriteAt(const void* data, std::size_t size, std::int64_t offset)
{
    if (!state->inPlace && _lseeki64(state->fd, offset, SEEK_SET) != offset)
        return -errno;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const int n =
            _write(state->fd, bytes + done, static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30)));
        if (n <= 0)
            return n < 0 ? -errno : -EIO;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t NewFile::ReadAt(void* data, std::size_t size, std::int64_t offset)
{
    if (_lseeki64(state->fd, offset, SEEK_SET) != offset)
        return -errno;
    const int n = _read(state->fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    return n < 0 ? -errno : n;
}

std::int64_t NewFile::Size() const
{
    struct _stat64 info {};
    if (_fstat64(state->fd, &info) != 0)
        return -errno;
    return info.st_size;
}

void NewFile::Place(bool sync)
{
    State& s = *state;
    if (s.placed)
        return;
    if (s.inPlace) {
        s.placed = true;
        return;
    }
    const auto fail = [&](const std::string& why) {
        Discard();
        return ToolError(output + ": cannot replace: " + why);
    };
    if (sync && _commit(s.fd) != 0)
        throw fail(ErrnoText(errno));
    _close(s.fd);
    s.fd = -1;
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExA(s.temporary.c_str(), output.c_str(), flags)) {
        const DWORD error = GetLastError();
        throw fail(std::system_category().message(static_cast<int>(error)));
    }
    cleanupSet.store(false);
    s.temporary.clear();
    s.placed = true;
}

void NewFile::Discard() noexcept
{
    State& s = *state;
    if (s.placed || s.inPlace)
        return;
    cleanupSet.store(false);
    if (s.fd >= 0)
        _close(s.fd);
    s.fd = -1;
    if (!s.temporary.empty())
        DeleteFileA(s.temporary.c_str());
    s.temporary.clear();
}

void InstallFatalSignalHandlers()
{
    for (const int signal : {SIGABRT, SIGSEGV, SIGFPE, SIGILL})
        std::signal(signal, &OnFatalSignal);
}

int InterruptSignal()
{
    return SIGINT;
}

void InstallInterruptHandler()
{
    SetConsoleCtrlHandler(&OnControl, TRUE);
}

const std::atomic<bool>& InterruptRequested()
{
    return interruptRequested;
}

BlockingCall::BlockingCall()
{
    blockedThread.store(GetCurrentThreadId());
}

BlockingCall::~BlockingCall()
{
    blockedThread.store(0);
}

void EndByStopSignal(int signal)
{
    // No process ends by a signal here: the status says which stop request ended it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(StopExitStatus(signal));
}

void OpenStandardDescriptors()
{
    // Nothing to do: a missing standard handle stays invalid (writes to it fail), and the files the
    // run opens are handles of their own, never given a standard stream's number.
}

void SettleTimeZone()
{
    // The C library reads TZ (or the system's zone) once here, before any thread starts.
    _tzset();
}

void SyncPath(const std::string& path)
{
    if (std::filesystem::is_directory(std::filesystem::u8path(path)))
        return;
    const HANDLE file = CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    const DWORD code = flushed ? 0 : GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!flushed)
        throw ToolError(path + ": cannot flush to the disk (Windows error " + std::to_string(code) + ")");
}

// --- Child processes ---

namespace {

constexpr DWORD WAIT_INTERVAL_MS = 100;

// Handles are made inheritable only while a child is being created, under this lock: a child
// started at the same time by another thread must not inherit this child's pipe, or that pipe
// would not end when this child does.
std::mutex inheritMutex;

std::string LastError(const std::string& what)
{
    return what + ": system error " + std::to_string(GetLastError());
}

class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }
    HANDLE* Out() { return &handle; }
    HANDLE Get() const { return handle; }
    void Close()
    {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = nullptr;
    }

private:
    HANDLE handle = nullptr;
};

std::string ReadToEnd(HANDLE pipe)
{
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    return text;
}

}  // namespace

ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::function<void(const std::string&)>& jsonLine, const std::atomic<bool>& cancel)
{
    Handle outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(outRead.Out(), outWrite.Out(), nullptr, 0) ||
        !CreatePipe(errRead.Out(), errWrite.Out(), nullptr, 0))
        throw ToolError(LastError("cannot make a pipe"));
    std::string commandLine = QuoteArgument(program);
    for (const std::string& argument : arguments)
        commandLine += " " + QuoteArgument(argument);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    PROCESS_INFORMATION process{};
    {
        const std::lock_guard<std::mutex> lock(inheritMutex);
        SetHandleInformation(outWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(errWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // A process group of its own: Ctrl-Break can then be sent to this child alone.
        const BOOL started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                            CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
        const DWORD failure = GetLastError();
        SetHandleInformation(outWrite.Get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errWrite.Get(), HANDLE_FLAG_INHERIT, 0);
        if (!started) {
            SetLastError(failure);
            throw ToolError(LastError(program + ": cannot start"));
        }
    }
    CloseHandle(process.hThread);
    outWrite.Close();
    errWrite.Close();

    ChildRun run;
    // stdout on a thread of its own; stderr here, line by line. A stopper sends Ctrl-Break once
    // cancel is set; the reads then end with the child.
    std::thread outReader([&] { run.out = ReadToEnd(outRead.Get()); });
    std::thread stopper([&] {
        while (WaitForSingleObject(process.hProcess, WAIT_INTERVAL_MS) == WAIT_TIMEOUT) {
            if (cancel.load(std::memory_order_relaxed)) {
                GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
                break;
            }
        }
    });
    std::string buffer;
    char chunk[4096];
    DWORD n = 0;
    for (bool open = true; open;) {
        open = ReadFile(errRead.Get(), chunk, sizeof chunk, &n, nullptr) && n > 0;
        if (open)
            buffer.append(chunk, n);
        std::size_t start = 0;
        for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            // The child's text-mode CRLF back to one '\n'.
            std::string line = buffer.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            line += '\n';
            if (line[0] == '{')
                jsonLine(line);
            else
                run.errorText += line;
        }
        buffer.erase(0, start);
    }
    if (!buffer.empty())
        run.errorText += buffer + "\n";
    outReader.join();
    stopper.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // Windows has no signals: a crash ends the process with an exception code (0xC0000005 ...).
    run.exited = code < 0xC0000000u;
    run.exitStatus = static_cast<int>(code);
    if (!run.exited) {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        run.signalName = text;
    }
    return run;
}

std::string OwnProgramPath()
{
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self)
        throw ToolError(LastError("cannot find the program's own file"));
    return std::string(self, length);
}

unsigned UsableCores()
{
    DWORD_PTR processMask = 0, systemMask = 0;
    unsigned cores = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask))
        for (; processMask != 0; processMask &= processMask - 1)
            ++cores;
    return cores > 0 ? cores : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace Ombrix::Tools
