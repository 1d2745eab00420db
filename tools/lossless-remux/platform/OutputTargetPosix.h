#pragma once
// What OUTPUT names before the new file is made (NewFilePosix.cpp): the entry itself, or, through its
// links, what they lead to, found by walking them one by one with each link's owner checked; how a
// file written in place is opened; OUTPUT's folder (FilesPosix.cpp); and the removal of what ended runs left. Internal to the POSIX
// platform files.

#include <sys/stat.h>

#include <string>

namespace Ombrix::Tools {

// How often a wait for a FIFO's reader, or for room in a pipe, looks at the stop flag.
inline constexpr int STOP_POLL_MS = 50;

struct OutputTarget {
    enum Kind {
        NEW,         // nothing, a regular file, or a link to be replaced: the run makes a new file
        FOLDER,      // OUTPUT is a folder
        IN_PLACE,    // a device, FIFO or socket of this user's or root's, reached only through
                     // links of this user's or root's: fd is its open descriptor
        DESCRIPTOR,  // one of the process's own descriptors (/dev/stdout, /dev/fd/N,
                     // /proc/self/fd/N): fd is a duplicate of it, which shares its offset and mode
        REFUSED,     // a device, FIFO or socket of another user's, or one reached through another's link
    } kind = NEW;
    int fd = -1;
    struct stat existing {};  // the entry itself (lstat), when exists
    bool exists = false;
    int error = 0;  // when the open of an IN_PLACE target failed (EINTR: a stop request)
};

// Looks at entry of folder and follows its links (at most 40), never by the text of a name that
// the kernel resolves otherwise: a link in a /proc/PID/fd folder is followed by the kernel.
OutputTarget FindOutputTarget(int folder, const std::string& entry);

// Opens entry of folder to write where it stands; -1 with errno. A FIFO's open waits for a reader,
// which may never come: it is tried without blocking until one does or a stop request ends the
// wait (EINTR). The descriptor is the process's own, and blocks again once open.
int OpenToWrite(int folder, const char* entry, int flags);

// Opens OUTPUT's folder (read access where it gives it, else a path-only descriptor: a drop-box
// folder). Below the DIR a batch named to this run (TakeOutputRoot), every folder after DIR is
// opened from the one above it and never through a link (ELOOP): a folder that another user swaps
// for a link while the batch runs does not send the file elsewhere; walked says the folder was
// opened so. -1 with errno.
int OpenOutputFolder(const std::string& folder, bool& walked);

// Removes the private folders (".NAME.RANDOM.part") in folder that this user's runs left when they
// ended without their clean-up (SIGKILL, a crash of the machine; without unnamed files a whole
// run's data): one whose lock can be taken belongs to no running process. Nothing else is touched,
// and nothing that cannot be read (a drop-box folder) is looked at.
void RemoveStaleFolders(int folder);

}  // namespace Ombrix::Tools
