#pragma once
// OUTPUT is complete or untouched: the file is written under a temporary name beside OUTPUT (same
// folder, so the same file system) and renamed over OUTPUT only once it is finished. Until then
// OUTPUT, if it existed, keeps its old contents, whatever ends the run.
//
// A failure or an interruption removes the temporary file through the destructor. A fatal signal
// (a library's assertion that aborts, a crash inside a library) removes it from the handler that
// InstallFatalSignalHandlers (Platform.h) sets; that handler names the cause on stderr and then
// dies of the same signal, so that the status still tells what happened. Only SIGKILL can leave a
// temporary behind (a hidden ".NAME.PID-N.part" file beside OUTPUT).
//
// OUTPUT that is a symbolic link stays one; the file it names is replaced. OUTPUT that exists and
// is no regular file (a device such as /dev/null, a FIFO) cannot be replaced: it is written in
// place, as before.

#include <cstdint>
#include <string>

namespace Ombrix::Tools {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();

    // OUTPUT as the user named it.
    const std::string& Path() const { return path; }
    // Creates the (empty) temporary file and answers the name to write to; from here until Commit or
    // Discard the fatal-signal handler knows it. Throws ToolError naming OUTPUT ("cannot create").
    // expectedBytes (0: unknown) reserves space for it where the system can (CreateNewFile); Commit
    // gives back what is left over.
    const std::string& Create(std::uint64_t expectedBytes = 0);
    // Where the data goes: the temporary file after Create (OUTPUT itself when it cannot be
    // replaced); empty before.
    const std::string& WritePath() const { return writePath; }
    // Renames the finished temporary file over OUTPUT. Throws ToolError (the temporary is removed).
    void Commit();
    // Removes the temporary file; does nothing when there is none.
    void Discard() noexcept;

private:
    std::string path;
    std::string target;  // the file that is replaced: OUTPUT, or the file a link OUTPUT names
    std::string writePath;
    bool inPlace = false;  // OUTPUT is a device or FIFO: written directly, never removed
    bool pending = false;  // a temporary file exists and is ours to remove
};

}  // namespace Ombrix::Tools
