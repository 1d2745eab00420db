#pragma once
// Ctrl-C: SIGINT (and SIGTERM, SIGHUP: a stop request, not a fault) sets a flag that the copy loop polls and the demuxer's interrupt callback answers.
//
// A thread blocked in a read (a pipe that delivers nothing) only notices the flag when its read
// returns, so the thread that is inside a blocking read marks itself (BlockingCall) and the handler
// forwards the signal to it: its read then ends with EINTR, FFmpeg asks the interrupt callback, and
// the read gives up.

#include <atomic>

namespace Ombrix::Tools {

// Installs the handler of SIGINT, SIGTERM and SIGHUP (without SA_RESTART, so blocking reads are
// interrupted).
void InstallInterruptHandler();
// The first of those signals that arrived (SIGINT when none did): the run exits 128 + its number.
int InterruptSignal();
// Set once SIGINT arrived.
const std::atomic<bool>& InterruptRequested();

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
