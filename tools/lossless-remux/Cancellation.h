#pragma once
// Ctrl-C: SIGINT sets a flag that the copy loop polls and the demuxer's interrupt callback answers.
//
// A thread blocked in a read (a pipe that delivers nothing) only notices the flag when its read
// returns, so the thread that is inside a blocking read marks itself (BlockingCall) and the handler
// forwards the signal to it: its read then ends with EINTR, FFmpeg asks the interrupt callback, and
// the read gives up.

#include <atomic>

namespace Ombrix::Tools {

// Installs the SIGINT handler (without SA_RESTART, so blocking reads are interrupted).
void InstallInterruptHandler();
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
