#pragma once
// Process set-up that differs between systems. The system's calls of the tool live in one file per
// system, PlatformPosix.cpp and PlatformWindows.cpp (which also implement Cancellation.h); the build
// picks one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Ombrix::Tools {

// Flushes the file or folder at path to the disk (--fsync of a package's many files). Throws
// ToolError naming path. Windows flushes files only: its folders' entries are the file system's.
void SyncPath(const std::string& path);

// Settles the process's time zone before any thread starts, so that no later call re-reads it.
void SettleTimeZone();

// The file a run writes. It is made by this process in OUTPUT's folder, written and read back only
// through the descriptor it was made with, never opened again by name, and takes OUTPUT's name only
// at Place, which checks that the name it gives is this very file.
//
// POSIX: an unnamed file (O_TMPFILE) where the file system has them, linked in as OUTPUT at Place
// when OUTPUT does not exist: no name exists until the file is complete. A name it needs before it
// takes OUTPUT's (to replace an older OUTPUT; from the start where the system has no unnamed files)
// is inside a private folder beside OUTPUT (".NAME.RANDOM.part", mode 0700, held by its
// descriptor), which no one else can write in, so the name the rename takes cannot be swapped. The
// handler of a fatal signal removes that folder. Windows: a named temporary ".NAME.RANDOM.part"
// beside OUTPUT, made with exclusive create.
//
// OUTPUT that is a symbolic link is replaced by the new file, like a regular file, whether it names
// something or nothing; what it named is never opened. The one exception is a link of this user's or
// root's to a device, FIFO or socket or to one of the process's own descriptors (/dev/stdout,
// /dev/fd/N): that is written in place, as a device or FIFO named directly is. A regular OUTPUT that
// is replaced hands its mode, and its owner and group where the process may set them, to the new file.
class NewFile {
public:
    // reserveBytes, when not 0, is the size the file is expected to reach: where the file system
    // can, that much space is allocated beyond its end at once (its size stays 0), which makes
    // writing it cheaper than allocating page by page (ext4: a third of the kernel's time per
    // written page); Place gives back what is left over. Without it (no room, no support, Windows)
    // the file is written as usual. Throws ToolError ("OUTPUT: cannot create: ...").
    explicit NewFile(const std::string& output, std::uint64_t reserveBytes = 0);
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
