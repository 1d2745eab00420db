#pragma once
// How the tool fails: every failure becomes one ToolError, whose message is the one line printed on
// stderr ("FILE: cause") and whose exit status the program ends with.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace Ombrix::Tools {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message, int exitStatus = EXIT_FAILED)
        : std::runtime_error(message), exitStatus(exitStatus)
    {
    }
    int ExitStatus() const { return exitStatus; }

private:
    int exitStatus;
};

// The run was interrupted by a stop request; the program drops its partial output and exits as
// StopExitStatus (Cancellation.h) says.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

// FFmpeg's text for an error code (what av_err2str gives; that macro is C only). An allocation
// failure also names the limit LimitAllocations set: --max-alloc is the usual cause, and the cure.
std::string AvErrorText(int code);

// The largest single allocation FFmpeg may make (av_max_alloc), remembered for AvErrorText, and the
// most a file's header may make it hold (--max-header).
void LimitAllocations(std::size_t bytes, std::size_t headerBytes);

// While it lives (a file's header is read), no single allocation may exceed the header's bound
// either, and AvErrorText names that bound. FFmpeg keeps no count of what a demuxer holds: each tag
// below --max-alloc, a file could make it hold one per tag; below the header's bound, one such tag
// is refused and the header's total is checked by HeaderHeld. Main thread only, one at a time.
class HeaderAllocations {
public:
    HeaderAllocations();
    ~HeaderAllocations();
    HeaderAllocations(const HeaderAllocations&) = delete;
    HeaderAllocations& operator=(const HeaderAllocations&) = delete;

    // The bound (0: none).
    static std::size_t Bound();
    // Throws ToolError "PATH: its header ..." when reading it would have passed the bound
    // (readPastBound), when held bytes (what the header made FFmpeg hold) pass it, or when FFmpeg
    // refused an allocation since mark (a log mark) and went on without what it would have held.
    static void Check(const std::string& path, bool readPastBound, std::size_t held, std::uint64_t mark);
};

// One line describing a failure that came out of the chain: the ErrorDescription a module attached,
// else the first line of what() (a call stack may follow the message of a standard exception).
std::string DescribeFailure(const std::exception& failure);
// The same for the exception being handled (call inside a catch block only).
std::string DescribeCurrentFailure();

}  // namespace Ombrix::Tools
