// The tool's Windows calls: Ctrl-C and Ctrl-Break through the console's control handler, which the
// system runs on a thread of its own, and the cancellation of a read that blocks; the C library's
// fatal-signal handler that removes an unfinished output; new files; the time zone; child processes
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
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <mutex>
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

// The one file the fatal-signal handler may remove; see PlatformPosix.cpp.
char cleanupPath[MAX_PATH + 1];
std::atomic<bool> cleanupSet{false};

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

}  // namespace

// NTFS gives an allocation beyond the end back when the handle closes: no reservation here.
int CreateNewFile(const std::string& path, std::uint64_t)
{
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        // The C library says "no such file" below a plain file; say what POSIX says.
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (errno == ENOENT && !folder.empty() && std::filesystem::is_regular_file(folder, ignored))
            return ENOTDIR;
        return errno;
    }
    _close(fd);
    return 0;
}

void ReleaseReservedSpace(const std::string&) noexcept {}

unsigned long ProcessId()
{
    return GetCurrentProcessId();
}

void SetFatalSignalCleanup(const char* path)
{
    cleanupSet.store(false);
    if (path == nullptr)
        return;
    std::strncpy(cleanupPath, path, MAX_PATH);
    cleanupPath[MAX_PATH] = '\0';
    cleanupSet.store(true);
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

void SettleTimeZone()
{
    // The C library reads TZ (or the system's zone) once here, before any thread starts.
    _tzset();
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
    if (!CreatePipe(outRead.Out(), outWrite.Out(), nullptr, 0) || !CreatePipe(errRead.Out(), errWrite.Out(), nullptr, 0))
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
