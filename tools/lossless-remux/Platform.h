#pragma once
// Process set-up that differs between systems. The system's calls of the tool live in one file per
// system, PlatformPosix.cpp and PlatformWindows.cpp (which also implement Cancellation.h); the build
// picks one.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Ombrix::Tools {

// How a child process ended.
struct ChildEnd {
    bool exited = false;  // it returned from main or called exit: code is its status
    int code = 0;
    std::string signal;   // otherwise what ended it, e.g. "signal 9 (Killed)"
};

// Runs program with arguments in a process of its own, stdin shared, stdout appended to out, stderr
// handed to onError piece by piece as it comes (from one thread at a time, not necessarily the
// caller's). Once cancel is set the child is asked once to stop as Ctrl-C asks, and is still waited
// for. Returns when the child has ended and both of its outputs are closed. Throws ToolError when
// the child cannot be started.
ChildEnd RunChildProcess(const std::string& program, const std::vector<std::string>& arguments, std::string& out,
                         const std::function<void(const char*, std::size_t)>& onError, const std::atomic<bool>& cancel);

// The running program's own file. Throws ToolError when the system cannot tell.
std::string ProgramPath();

// Settles, before any thread starts, what must not change later: the time zone, loaded once so
// that no later call re-reads it; on Windows also the standard streams, which carry the bytes the
// program writes as they are ("\n" ends a line, as on every other system, and JSON stays byte-exact).
void PrepareProcess();

}  // namespace Ombrix::Tools
