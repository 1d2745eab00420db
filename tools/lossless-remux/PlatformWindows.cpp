// The tool's Windows calls: Ctrl-C and Ctrl-Break through the console's control handler, which the
// system runs on a thread of its own, and the cancellation of a read that blocks; the time zone.

#include <windows.h>

#include <ctime>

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

}  // namespace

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
