#pragma once
// Another run of this program as a child process, its output captured: the part of batch mode that
// is the operating system's (ChildProcessPosix.cpp, PlatformWindows.cpp).

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace Ombrix::Tools {

struct ChildRun {
    std::string out;         // all it wrote on stdout
    std::string errorText;   // what it wrote on stderr, but for the lines handed on as they came
    bool exited = false;     // it ended by exiting (else by a signal)
    int exitStatus = 0;      // when exited
    int signal = 0;          // else: the signal that ended it
    std::string signalName;  // and its name ("Segmentation fault")
};

// Runs program with arguments (stdin shared, stdout and stderr through pipes) and waits for its end.
// Each complete stderr line that starts with '{' goes to jsonLine as it arrives (the child's
// progress lines); the rest is kept in errorText. Once cancel is set the child is sent the stop
// signal (Ctrl-C's) once, and still waited for: it removes its partial output itself.
// Throws ToolError when the child cannot be started.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::function<void(const std::string&)>& jsonLine, const std::atomic<bool>& cancel);

// The running program's own file. Throws ToolError when it cannot be told.
std::string OwnProgramPath();

// The number of cores this process may run on (its affinity mask, as a scheduler sets it).
unsigned UsableCores();

}  // namespace Ombrix::Tools
