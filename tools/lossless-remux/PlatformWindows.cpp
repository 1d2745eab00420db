// The tool's Windows calls: Ctrl-C and Ctrl-Break through the console's control handler, which the
// system runs on a thread of its own, and the cancellation of a read that blocks; child processes
// with their outputs on pipes; the program's own file, the usable cores, the time zone.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "tools/lossless-remux/Batch.h"
#include "tools/lossless-remux/Cancellation.h"
#include "tools/lossless-remux/Failure.h"
#include "tools/lossless-remux/Platform.h"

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

// Paths and arguments are UTF-8 everywhere else in the tool; Windows takes them as UTF-16.
std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const wchar_t* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quote(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle(handle) {}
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

// Handles are inherited by every child made while they are inheritable: a child must hold no
// other child's pipe open, or that pipe never ends. So a pipe's child end is inheritable only
// while its own child is made, and children are made one at a time.
std::mutex creation;

void ReadAll(HANDLE pipe, const std::function<void(const char*, std::size_t)>& take)
{
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        take(buffer, n);
}

}  // namespace

ChildEnd RunChildProcess(const std::string& program, const std::vector<std::string>& arguments, std::string& out,
                         const std::function<void(const char*, std::size_t)>& onError, const std::atomic<bool>& cancel)
{
    Handle outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(outRead.Out(), outWrite.Out(), nullptr, 0) || !CreatePipe(errRead.Out(), errWrite.Out(), nullptr, 0))
        throw ToolError("cannot make a pipe: error " + std::to_string(GetLastError()));
    std::wstring commandLine = Quote(Wide(program));
    for (const std::string& argument : arguments)
        commandLine += L" " + Quote(Wide(argument));

    PROCESS_INFORMATION child{};
    {
        const std::lock_guard<std::mutex> lock(creation);
        SetHandleInformation(outWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(errWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outWrite.Get();
        startup.hStdError = errWrite.Get();
        // A group of its own: Ctrl-Break can then be sent to this child alone.
        const BOOL created = CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                            CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &child);
        const DWORD error = GetLastError();
        outWrite.Close();
        errWrite.Close();
        if (!created)
            throw ToolError(program + ": cannot start: error " + std::to_string(error));
    }
    Handle process(child.hProcess), thread(child.hThread);

    std::thread outReader([&] { ReadAll(outRead.Get(), [&](const char* data, std::size_t size) { out.append(data, size); }); });
    std::thread errReader([&] { ReadAll(errRead.Get(), onError); });
    bool signalled = false;
    while (WaitForSingleObject(process.Get(), 100) == WAIT_TIMEOUT) {
        if (!signalled && cancel.load(std::memory_order_relaxed)) {
            GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId);
            signalled = true;
        }
    }
    outReader.join();
    errReader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    ChildEnd end;
    // An unhandled exception ends a process with its NTSTATUS (0xC0000005 and the like).
    if ((code & 0xC0000000u) == 0xC0000000u) {
        char text[40];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        end.signal = text;
    } else {
        end.exited = true;
        end.code = static_cast<int>(code);
    }
    return end;
}

std::string ProgramPath()
{
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0)
            throw ToolError("cannot find the program's own file: error " + std::to_string(GetLastError()));
        if (length < self.size())
            return Narrow(self.data(), static_cast<int>(length));
        self.resize(self.size() * 2);
    }
}

unsigned UsableCores()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    return std::max(1u, std::thread::hardware_concurrency());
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

void PrepareProcess()
{
    // The C library reads TZ (or the system's zone) once here, before any thread starts.
    _tzset();
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace Ombrix::Tools
