// Child processes for the end-to-end tests, on Windows.

#include "tests/tools/ToolProcess.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "tests/common/MediaFiles.h"
#include "tools/lossless-remux/platform/CommandLine.h"

namespace Ombrix::Testing {

namespace {

// Runs a program through CreateProcess with its output going to files that are read back once it
// has ended. The constructor opens the standard handles, quotes the command line, builds the
// environment and keeps the process handle. Wait and the destructor each end by closing that
// handle, and a non-null process marks a child still owned.
HANDLE OpenForChild(const std::string& path, bool write)
{
    // TRUE makes the handle inheritable; without it the child could not use the handles named in
    // its startup data.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + path);
    return handle;
}

// The parent's environment with the extra entries added (an entry replaces one of the same name).
std::string EnvironmentBlock(const std::vector<std::string>& extra)
{
    std::string block;
    char* strings = GetEnvironmentStringsA();
    // The block is a run of null-terminated strings closed by an empty one, so stepping past each
    // terminator ends on that last null.
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
        const std::string text = entry;
        // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name
        // starts with '='. Keeping the '=' in name stops "PATH=" from matching "PATHEXT=".
        const std::string name = text.substr(0, text.find('=', 1) + 1);
        bool replaced = false;
        for (const std::string& added : extra)
            replaced = replaced || _strnicmp(added.c_str(), name.c_str(), name.size()) == 0;
        if (!replaced)
            block += text + '\0';
    }
    FreeEnvironmentStringsA(strings);
    for (const std::string& added : extra)
        block += added + '\0';
    // The added null is the empty string that ends the block.
    return block + '\0';
}

}  // namespace

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, const std::vector<std::string>& extraEnvironment)
{
    static unsigned sequence = 0;
    const std::string stem = folder + "/run" + std::to_string(++sequence);
    outPath = stem + ".out";
    errPath = stem + ".err";
    std::string commandLine = Tools::QuoteArgument(program);
    for (const std::string& argument : arguments)
        commandLine += " " + Tools::QuoteArgument(argument);
    HANDLE out = OpenForChild(outPath, true);
    HANDLE err = OpenForChild(errPath, true);
    HANDLE nothing = OpenForChild("NUL", false);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION started{};
    std::string environment = EnvironmentBlock(extraEnvironment);
    const BOOL created = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        environment.data(), nullptr, &startup, &started);
    // The child holds its own inherited copies, so the parent's can go whether or not the start
    // succeeded.
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(nothing);
    if (!created)
        throw std::runtime_error("cannot start " + program + ": error " + std::to_string(GetLastError()));
    CloseHandle(started.hThread);
    process = started.hProcess;
    pid = static_cast<pid_t>(started.dwProcessId);
}

ToolProcess::~ToolProcess()
{
    if (process != nullptr) {
        TerminateProcess(process, 137);
        // TerminateProcess only requests the end; waiting makes sure the process is gone before
        // its handle is closed.
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
}

ToolRun ToolProcess::Wait(std::chrono::milliseconds timeout)
{
    ToolRun run;
    if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        // An exception code such as 0xC0000005 turns negative in this cast, here -1073741819.
        run.status = static_cast<int>(code);
    } else {
        TerminateProcess(process, 137);
        WaitForSingleObject(process, INFINITE);
        // Reports the hang as -1 rather than the 137 passed to TerminateProcess.
        run.status = -1;
    }
    CloseHandle(process);
    // Keeps the destructor from terminating and closing a handle that is already closed.
    process = nullptr;
    pid = -1;
    run.out = ReadBytes(outPath);
    run.err = ReadBytes(errPath);
    return run;
}

}  // namespace Ombrix::Testing
