#pragma once
// Process set-up that differs between systems. The system's calls of the tool live in the platform
// folder, by subject on POSIX (SignalsPosix.cpp, NewFilePosix.cpp, FilesPosix.cpp,
// ChildProcessPosix.cpp, PlatformPosix.cpp) and in PlatformWindows.cpp (which also implements
// Cancellation.h) and FilesWindows.cpp; the build picks one side.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Ombrix::Tools {

// Opens /dev/null on each of standard input, output and error that is closed, so that no file the
// run opens later gets one of their numbers and receives what is meant for them (progress lines
// written into OUTPUT). Call first, before anything opens a file.
void OpenStandardDescriptors();

// Flushes the file or folder at path to the disk (--fsync of a package's many files). Throws
// ToolError naming path. Windows flushes files only: its folders' entries are the file system's.
void SyncPath(const std::string& path);

// A file that existed before the run, read only when it is a regular file and not a link: opened
// never through a link and never waiting for a FIFO's writer, then checked by the descriptor it
// opened, so that a name swapped after a look is not read through (--skip-existing --verify). Its
// folder is opened as OUTPUT's is (below a batch's DIR: never through a link).
// Windows: a reparse point (a link) counts as a link; it has no FIFOs.
class RegularFile {
public:
    // Null with errno set (ELOOP: a link; EINVAL: no regular file) when path is no such file.
    static std::unique_ptr<RegularFile> Open(const std::string& path);
    // Whether path is such a file, looked at without opening it (--skip-existing without --verify).
    static bool Exists(const std::string& path);
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // What was read (0 at the end), or -errno.
    std::int64_t ReadAt(void* data, std::size_t size, std::int64_t offset);
    // Its size, or -errno.
    std::int64_t Size() const;

private:
    explicit RegularFile(int fd) : fd(fd) {}
    int fd;  // its own descriptor (Windows: the C runtime's)
};

// --keep-folders: makes the folders of folder that lie below dir (folder is dir, a separator and
// the rest, as a batch names it), one at a time from the folder above and never through a link.
// Throws ToolError naming a folder that is a link ("a batch writes only below DIR") or cannot be
// made. Windows: made by name, then each checked for a link.
void MakeFoldersBelow(const std::string& dir, const std::string& folder);
// The runs a batch starts from now on open their OUTPUT's folders below dir as MakeFoldersBelow
// does, never through a link: told through their environment, which TakeOutputRoot reads and
// clears at a run's start, before any thread. Windows: nothing (its links need a privilege).
void KeepOutputsBelow(const std::string& dir);
void TakeOutputRoot();

// Settles the process's time zone before any thread starts, so that no later call re-reads it.
void SettleTimeZone();

// How much of expected bytes a new file reserves where freeBytes are free on its file system: all
// of it when that leaves at least as much free for everything else that writes there, else none.
// A reservation that takes most of the free space would make other writers fail first, for a
// saving of CPU time; without one the file is written as usual and fails only when room runs out.
constexpr std::uint64_t SpaceToReserve(std::uint64_t expected, std::uint64_t freeBytes)
{
    return expected <= freeBytes / 2 ? expected : 0;
}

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
// something or nothing; what it named is never opened. The exceptions: a device, FIFO or socket of
// this user's or root's, named directly or reached through links that are all this user's or root's
// (walked one by one, never by the text of a name), is written in place; so is one of the process's
// own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N), through a duplicate of the descriptor
// itself (its offset and append mode kept). Another user's device or FIFO is refused. A regular
// OUTPUT that is replaced hands its mode, and its owner and group where the process may set them, to
// the new file; the set-user-ID and set-group-ID bits only when the new file is the process's own.
class NewFile {
public:
    // reserveBytes, when not 0, is the size the file is expected to reach: where the file system
    // can, that much space is allocated beyond its end at once (its size stays 0), which makes
    // writing it cheaper than allocating page by page (ext4: a third of the kernel's time per
    // written page); Place gives back what is left over. Only as much as SpaceToReserve allows of
    // what is free there. Without it (no room, no support, Windows) the file is written as usual.
    // Throws ToolError ("OUTPUT: cannot create: ...").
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
