#pragma once
// Process set-up that differs between systems. The system's calls of the tool live in one file per
// system, PlatformPosix.cpp and PlatformWindows.cpp (which also implement Cancellation.h); the build
// picks one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Ombrix::Tools {

// Settles the process's time zone before any thread starts, so that no later call re-reads it.
void SettleTimeZone();

// The file a run writes. It is made by this process in OUTPUT's folder, written and read back only
// through the descriptor it was made with, never opened again by name, and takes OUTPUT's name only
// at Place, which checks that the name it gives is this very file.
//
// POSIX: an unnamed file (O_TMPFILE) where the file system has them, linked in at Place: no name
// exists until the file is complete. Elsewhere a hidden temporary ".NAME.RANDOM.part" made with
// O_CREAT | O_EXCL | O_NOFOLLOW, which the handler of a fatal signal removes. Windows: such a named
// temporary, made with exclusive create.
//
// OUTPUT that is a symbolic link is replaced by the new file, like a regular file, whether it names
// something or nothing; what it named is never opened. The one exception is a link that names a
// device, FIFO or socket and belongs to this user or to root (as /dev/stdout does): that is written in
// place, as OUTPUT that is a device, FIFO or socket itself is. A regular OUTPUT that is replaced hands
// its mode, and its owner and group where the process may set them, to the new file.
class NewFile {
public:
    // Throws ToolError ("OUTPUT: cannot create: ...").
    explicit NewFile(const std::string& output);
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // Discards the file unless Place succeeded.
    ~NewFile();

    // OUTPUT is written where it stands (a device, a FIFO): nothing to place or remove.
    bool InPlace() const;
    // Reads and writes at any offset (a regular file); else only writes, one after another.
    bool Seekable() const;
    // What was written or read: a byte count, or -errno.
    std::int64_t WriteAt(const void* data, std::size_t size, std::int64_t offset);
    std::int64_t ReadAt(void* data, std::size_t size, std::int64_t offset);
    // The file's size, or -errno.
    std::int64_t Size() const;
    // Gives the finished file OUTPUT's name. sync (--fsync): the file's data reach the disk before,
    // the folder's entry after. Throws ToolError ("OUTPUT: cannot replace: ..."), having discarded it.
    void Place(bool sync);
    // Removes what a run that did not finish made; does nothing after Place.
    void Discard() noexcept;

private:
    struct State;
    std::string output;
    std::unique_ptr<State> state;
};

// Every other signal whose default action ends the process: the faults a library can raise (SIGABRT,
// SIGSEGV, SIGBUS, SIGFPE, SIGILL) and the rest that the system has (SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS, SIGXCPU, SIGSTKFLT, SIGPWR, SIGIO, the real-time
// signals): a handler removes the unfinished output's name if it has one, prints one line naming the
// signal and lets the process die of the same signal. SIGPIPE and SIGXFSZ are ignored: a write to a
// closed pipe or past the file size limit then fails as a write does (EPIPE, EFBIG). Call once,
// early in main.
void InstallFatalSignalHandlers();

}  // namespace Ombrix::Tools
