#pragma once
// Ctrl-C: SIGINT (and SIGTERM, SIGHUP: a stop request, not a fault) sets a flag that the copy loop polls and the demuxer's interrupt callback answers.
//
// A thread blocked in a read (a pipe that delivers nothing) only notices the flag when its read
// returns, so the thread that is inside a blocking read marks itself (BlockingCall) and the handler
// forwards the signal to it: its read then ends with EINTR, FFmpeg asks the interrupt callback, and
// the read gives up.

#include <atomic>
#include <csignal>
#include <cstddef>

namespace Ombrix::Tools {

// The stop requests, their names and how a run that one of them ended exits: 128 + the number, as a
// shell reports a process that the signal ended (130 SIGINT, 143 SIGTERM, 129 SIGHUP). On Windows
// Ctrl-C and Ctrl-Break arrive as SIGINT.
struct StopSignal {
    int number;
    const char* name;
};
inline constexpr StopSignal STOP_SIGNALS[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
#if defined(SIGHUP)
    {SIGHUP, "SIGHUP"},
#endif
};

constexpr const char* StopSignalName(int signal)
{
    for (const StopSignal& stop : STOP_SIGNALS)
        if (stop.number == signal)
            return stop.name;
    return "SIGINT";
}
constexpr int StopExitStatus(int signal)
{
    return 128 + signal;
}
constexpr bool IsStopSignal(int signal)
{
    for (const StopSignal& stop : STOP_SIGNALS)
        if (stop.number == signal)
            return true;
    return false;
}
// True when a run's exit status says a stop request ended it.
constexpr bool IsStopExitStatus(int status)
{
    for (const StopSignal& stop : STOP_SIGNALS)
        if (StopExitStatus(stop.number) == status)
            return true;
    return false;
}

// Installs the handler of the stop signals (without SA_RESTART, so blocking reads are interrupted).
void InstallInterruptHandler();
// The first of those signals that arrived (SIGINT when none did): the run exits StopExitStatus of it.
int InterruptSignal();
// Set once SIGINT arrived.
const std::atomic<bool>& InterruptRequested();
// Ends the process by signal, a stop signal, once the run has cleaned up and said why: a shell
// running the tool in a loop sees the signal's death, not an exit, and stops the loop as well.
// Where the system drops that signal (PID 1 of a PID namespace, a container's entry point; Windows)
// the process exits StopExitStatus(signal) instead. Flushes stdout and stderr first.
[[noreturn]] void EndByStopSignal(int signal);

// Marks the calling thread as the one to wake while it is inside a blocking call. Calls are
// serialised by their caller (the demuxer's lock): one thread is marked at a time.
class BlockingCall {
public:
    BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;
    ~BlockingCall();
};

}  // namespace Ombrix::Tools
