// The tool's Windows calls: Ctrl-C and Ctrl-Break through the console's control handler, which the
// system runs on a thread of its own, and the cancellation of a read that blocks; the C library's
// fatal-signal handler that removes an unfinished output; new files; the time zone.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "tools/lossless-remux/Cancellation.h"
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

int CreateNewFile(const std::string& path)
{
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return errno;
    _close(fd);
    return 0;
}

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

}  // namespace Ombrix::Tools
