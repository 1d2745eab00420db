#pragma once
// How the tool fails: every failure becomes one ToolError, whose message is the one line printed on
// stderr ("FILE: cause") and whose exit status the program ends with.

#include <cstddef>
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

// The largest single allocation FFmpeg may make (av_max_alloc), remembered for AvErrorText.
void LimitAllocations(std::size_t bytes);

// One line describing a failure that came out of the chain: the ErrorDescription a module attached,
// else the first line of what() (a call stack may follow the message of a standard exception).
std::string DescribeFailure(const std::exception& failure);
// The same for the exception being handled (call inside a catch block only).
std::string DescribeCurrentFailure();

}  // namespace Ombrix::Tools
