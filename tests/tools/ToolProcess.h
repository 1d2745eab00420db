#pragma once
// Runs the tool as a child process with its output captured, every wait bounded.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace Ombrix::Testing {

struct ToolRun {
    int status = -1;  // exit status; 128 + signal number when a signal ended it; -1 when it hung
    // The signal the process died of, 0 when it exited (or hung): a shell reports a child that
    // exited 128 + N and one that died of signal N alike, a parent's waitpid does not.
    int signal = 0;
    std::string out;
    std::string err;
    long peakRssKilobytes = 0;  // the child's peak resident set (wait4's ru_maxrss)
};

class ToolProcess {
public:
    // Starts program with arguments; stdout and stderr go to files in folder. extraEnvironment
    // entries are "NAME=value".
    ToolProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                const std::vector<std::string>& extraEnvironment = {});
    ~ToolProcess();

    pid_t Pid() const { return pid; }
    // Waits at most timeout; a child still running then is killed and the run reports -1.
    ToolRun Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

private:
    pid_t pid = -1;
    [[maybe_unused]] void* process = nullptr;  // the process's handle, where the system has one (Windows)
    std::string outPath;
    std::string errPath;
};

// Starts and waits.
inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                       const std::vector<std::string>& extraEnvironment = {})
{
    return ToolProcess(program, arguments, folder, extraEnvironment).Wait();
}

}  // namespace Ombrix::Testing
