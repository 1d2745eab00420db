#pragma once
// What the output files (NewFilePosix.cpp) and the child processes (ChildProcessPosix.cpp) leave for
// the handler of a fatal signal (SignalsPosix.cpp): one clean-up entry per open output (a split has
// many), each the private folder beside an OUTPUT and the temporary file in it; the children a
// batch runs, which it stops before it dies; and whether an output was already placed, so that the
// handler's line says what is true. Internal to the POSIX platform files; every call is
// async-signal-safe to read from the handler (lock-free atomics and fixed slots).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <string>

namespace Ombrix::Tools {

// The name of the temporary file in its private folder.
inline constexpr const char* TEMPORARY_FILE = "output";

// Removes the emptied folder name in at (unlinkat AT_REMOVEDIR). A FUSE file system lets a file go
// only once the release of its last close reached its daemon, which comes after close returns: a
// file removed at once shows as ".fuse_hidden..." until then, and the folder is not empty for a
// moment (longer on a loaded machine). Tried again for up to a second; async-signal-safe (nanosleep).
inline void RemoveEmptiedFolder(int at, const char* name) noexcept
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (unlinkat(at, name, AT_REMOVEDIR) == 0 || (errno != ENOTEMPTY && errno != EEXIST))
            return;
        const timespec step{0, 5 * 1000000L};
        nanosleep(&step, nullptr);
    }
}

// Records the private folder privateName in folder (identity: its stat; all zero while it is being
// made, when the handler removes it only as an empty folder), its descriptor and, when it holds the
// temporary file, that file's descriptor (else -1); answers the entry's number for ClearCleanup, or
// -1 when every slot is taken (the handler then cannot remove that one).
int SetCleanup(int folder, const std::string& privateName, const struct stat& identity, int privateFolder, int file);
// Nothing left for the handler to remove at entry (-1: nothing to do).
void ClearCleanup(int entry);
// An output took its name: the handler no longer says that OUTPUT is untouched.
void NotePlaced();

// The environment variable that names a batch's process to the runs it starts.
inline constexpr const char* BATCH_PARENT = "LOSSLESS_REMUX_BATCH_PARENT";

// A child process that runs now, until ForgetChild after it was waited for.
void NoteChild(pid_t child);
void ForgetChild(pid_t child);

}  // namespace Ombrix::Tools
