// The output file on POSIX systems (NewFile, Platform.h).

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <random>

#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/platform/CleanupPosix.h"
#include "tools/lossless-remux/platform/OutputTargetPosix.h"
#include "tools/lossless-remux/platform/Platform.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

std::string ErrnoText(int code)
{
    return AvErrorText(-code);
}

}  // namespace

// The file is unnamed (O_TMPFILE) until Place, where it is linked in as OUTPUT at once if OUTPUT does
// not exist. Anything that needs a name before it takes OUTPUT's (the file where the system has no
// unnamed files, or an unnamed one that replaces an older OUTPUT) gets it inside a private folder
// beside OUTPUT: made by this process with mode 0700 and held by its descriptor, so that no one else
// can swap the name the rename takes, whatever they do in OUTPUT's folder.
struct NewFile::State {
    int folder = -1;
    int fd = -1;
    std::string name;  // OUTPUT's name in folder
    dev_t device = 0;  // the file's identity
    ino_t inode = 0;
    long nameMax = NAME_MAX;
    // The private folder: its name in folder, its descriptor and identity; -1: none.
    std::string privateName;
    int privateFolder = -1;
    struct stat privateIdentity {};
    bool named = false;     // the file has its name (TEMPORARY_FILE) in the private folder
    bool reserved = false;  // space was allocated beyond the end (fallocate)
    bool inPlace = false;
    bool seekable = true;
    bool mayBlock = false;  // written in place to a pipe, FIFO, socket or terminal
    bool placed = false;
    int cleanupEntry = -1;  // what the fatal-signal handler would remove (CleanupPosix.h)

    ~State()
    {
        if (fd >= 0)
            close(fd);
        RemovePrivateFolder();
        if (folder >= 0)
            close(folder);
    }

    // True when entry in at is this very file (not a link, not another file put there).
    bool Holds(int at, const char* entry) const
    {
        struct stat found {};
        return fstatat(at, entry, &found, AT_SYMLINK_NOFOLLOW) == 0 && found.st_dev == device && found.st_ino == inode;
    }

    // ".NAME.RANDOM.part", cut so that it fits wherever NAME fits; an unguessable part, so that no
    // name planted in advance is met twice.
    std::string PrivateFolderName() const
    {
        static thread_local std::mt19937_64 generator{std::random_device{}()};
        char random[17];
        std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
        const std::string suffix = std::string(".") + random + ".part";
        const std::size_t room = nameMax > 0 ? static_cast<std::size_t>(nameMax) : NAME_MAX;
        const std::size_t stem = room > suffix.size() + 1 ? std::min(name.size(), room - suffix.size() - 1) : 0;
        return "." + name.substr(0, stem) + suffix;
    }

    // Answers 0 or an errno value. A name that is taken, or a folder swapped for something else
    // before it was opened, costs one more try under another name.
    int MakePrivateFolder()
    {
        constexpr int ATTEMPTS = 64;
        int code = EEXIST;
        for (int attempt = 0; attempt < ATTEMPTS && code != 0; ++attempt) {
            const std::string candidate = PrivateFolderName();
            // Known to the handler before it exists, by name alone (no identity yet): a fatal signal
            // before the entry below is complete removes it if it is an empty folder.
            struct stat unknown {};
            const int early = SetCleanup(folder, candidate, unknown, -1, -1);
            if (mkdirat(folder, candidate.c_str(), 0700) != 0) {
                code = errno;
                ClearCleanup(early);
                if (code != EEXIST)
                    return code;
                continue;
            }
            const int opened = openat(folder, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            code = opened < 0 ? errno : 0;
            // Ours only if no one swapped another in between: a folder of this user's that no one
            // else may write in.
            if (opened >= 0 && (fstat(opened, &privateIdentity) != 0 || privateIdentity.st_uid != geteuid() ||
                                (privateIdentity.st_mode & 022) != 0))
                code = EEXIST;
            // Held locked for the run's life: a later run that can take the lock knows that the
            // process that made it has ended (RemoveStaleFolders). Locked already: a later run
            // took it for stale between mkdirat and here. No locks here (ENOLCK): never removed.
            if (code == 0 && flock(opened, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                code = EEXIST;
            if (code != 0) {
                if (opened >= 0)
                    close(opened);
                ClearCleanup(early);
                continue;
            }
            privateFolder = opened;
            privateName = candidate;
            cleanupEntry = early;
        }
        if (code != 0)
            return code;
        Record(false);
        return 0;
    }

    // Tells the fatal-signal handler what to remove: the private folder and, withFile, the file in it.
    // The new entry before the old one goes: at no moment does the handler know of neither.
    void Record(bool withFile)
    {
        const int previous = cleanupEntry;
        cleanupEntry = SetCleanup(folder, privateName, privateIdentity, privateFolder, withFile ? fd : -1);
        ClearCleanup(previous);
    }

    void RemovePrivateFolder() noexcept
    {
        if (privateFolder < 0)
            return;
        ClearCleanup(cleanupEntry);
        cleanupEntry = -1;
        if (named && Holds(privateFolder, TEMPORARY_FILE))
            unlinkat(privateFolder, TEMPORARY_FILE, 0);
        named = false;
        struct stat found {};
        if (fstatat(folder, privateName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            found.st_dev == privateIdentity.st_dev && found.st_ino == privateIdentity.st_ino)
            RemoveEmptiedFolder(folder, privateName.c_str());
        close(privateFolder);
        privateFolder = -1;
        privateName.clear();
    }

    // Links the unnamed file in as entry of at; -1 with errno (EEXIST: the name is taken) on failure.
    int Link(int at, const char* entry) const
    {
        if (linkat(fd, "", at, entry, AT_EMPTY_PATH) == 0)
            return 0;
        // AT_EMPTY_PATH needs a privilege (CAP_DAC_READ_SEARCH); /proc's link to the descriptor does not.
        if (errno == EEXIST)
            return -1;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return linkat(AT_FDCWD, self.c_str(), at, entry, AT_SYMLINK_FOLLOW);
    }
};

namespace {

// A replaced OUTPUT's mode, owner and group on the new file: the owner first, since a change of
// owner clears the set-user-ID bit. Whatever the process may not set stays its own. The set-user-ID
// and set-group-ID bits are kept only on a file the process owns: root replacing another user's
// program does not make one that runs as that user.
void TakeOver(int fd, const struct stat& replaced)
{
    [[maybe_unused]] const bool owned =
        fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) == 0;
    struct stat now {};
    const bool ours = fstat(fd, &now) == 0 && now.st_uid == geteuid();
    [[maybe_unused]] const bool moded =
        fchmod(fd, replaced.st_mode & (ours ? 07777 : 07777 & ~(S_ISUID | S_ISGID))) == 0;
}

}  // namespace

NewFile::NewFile(const std::string& output, std::uint64_t reserveBytes)
    : output(output), state(std::make_unique<State>())
{
    State& s = *state;
    const auto fail = [&](int code) { return ToolError(output + ": cannot create: " + ErrnoText(code)); };
    const std::filesystem::path path(output);
    s.name = path.filename().string();
    if (s.name.empty() || s.name == "." || s.name == "..")
        throw fail(EISDIR);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    // A drop-box folder (mode 1733) may be written in but not read: held by a path-only descriptor,
    // which every call here takes but --fsync's flush of the folder.
    bool walked = false;
    s.folder = OpenOutputFolder(folder, walked);
    if (s.folder < 0 && errno == ELOOP && walked)
        throw ToolError(output + ": cannot create: a folder on its way is a symbolic link; a batch writes only "
                                 "below its output folder");
    if (s.folder < 0)
        throw fail(errno);
    s.nameMax = fpathconf(s.folder, _PC_NAME_MAX);

    // A device, FIFO or socket of this user's or root's, itself or through links that are all this
    // user's or root's, and one of the process's own descriptors (/dev/stdout, /dev/fd/N): written
    // in place, one write after another (a descriptor's own offset and append mode kept). One of
    // another user's: refused. Any other link is replaced; what it named is never opened.
    const OutputTarget target = FindOutputTarget(s.folder, s.name);
    const struct stat& existing = target.existing;
    const bool exists = target.exists;
    switch (target.kind) {
    case OutputTarget::FOLDER:
        throw fail(EISDIR);
    case OutputTarget::REFUSED:
        throw ToolError(output + ": is another user's device or FIFO, or reached through another user's link; not "
                                 "written through");
    case OutputTarget::IN_PLACE:
    case OutputTarget::DESCRIPTOR: {
        s.fd = target.fd;
        if (target.error != 0)
            throw fail(target.error);
        const int mode = fcntl(s.fd, F_GETFL);
        if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY)
            throw fail(EBADF);
        struct stat opened {};
        if (fstat(s.fd, &opened) != 0 || S_ISDIR(opened.st_mode))
            throw fail(EISDIR);
        s.mayBlock = !S_ISREG(opened.st_mode) && !S_ISBLK(opened.st_mode);
        s.inPlace = true;
        s.seekable = false;
        NotePlaced();
        return;
    }
    case OutputTarget::NEW:
        break;
    }

    RemoveStaleFolders(s.folder);
#if defined(O_TMPFILE)
    s.fd = openat(s.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // An unnamed file is only of use if it can be given a name at the end.
    if (s.fd >= 0 && geteuid() != 0 && access(("/proc/self/fd/" + std::to_string(s.fd)).c_str(), F_OK) != 0) {
        close(s.fd);
        s.fd = -1;
    }
#endif
    if (s.fd < 0) {
        if (const int code = s.MakePrivateFolder())
            throw fail(code);
        s.fd = openat(s.privateFolder, TEMPORARY_FILE, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (s.fd < 0) {
            const int code = errno;
            s.RemovePrivateFolder();
            throw fail(code);
        }
        s.named = true;
        s.Record(true);
    }
    struct stat identity {};
    if (fstat(s.fd, &identity) != 0) {
        const int code = errno;
        Discard();
        throw fail(code);
    }
    s.device = identity.st_dev;
    s.inode = identity.st_ino;
    if (exists && S_ISREG(existing.st_mode))
        TakeOver(s.fd, existing);
    // Unwritten extents beyond the end (KEEP_SIZE): nothing is zeroed, and a file system that has no
    // fallocate or no room just refuses.
    struct statvfs room {};
    if (reserveBytes > 0 && fstatvfs(s.folder, &room) == 0)
        reserveBytes = SpaceToReserve(reserveBytes, static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize);
    else
        reserveBytes = 0;
    if (reserveBytes > 0) {
        s.reserved =
            fallocate(s.fd, FALLOC_FL_KEEP_SIZE, 0,
                      static_cast<off_t>(std::min<std::uint64_t>(reserveBytes, std::numeric_limits<off_t>::max()))) ==
            0;
    }
}

NewFile::~NewFile()
{
    Discard();
}

bool NewFile::InPlace() const
{
    return state->inPlace;
}

bool NewFile::Seekable() const
{
    return state->seekable;
}

std::int64_t NewFile::WriteAt(const void* data, std::size_t size, std::int64_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = 0;
        if (state->seekable) {
            n = pwrite(state->fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        } else if (!state->mayBlock) {
            n = write(state->fd, bytes + done, size - done);
        } else {
            // A pipe's reader may stop reading and a blocked write would wait with it for ever, and
            // the stop signal may reach another thread: the write waits for room in short polls
            // that look at the stop flag, then writes what room there is (PIPE_BUF when a pipe
            // has any), so it never blocks.
            pollfd room{state->fd, POLLOUT, 0};
            const int ready = poll(&room, 1, STOP_POLL_MS);
            if (InterruptRequested().load())
                return -EINTR;
            if (ready < 0 && errno != EINTR)
                return -errno;
            if (ready <= 0)
                continue;
            n = write(state->fd, bytes + done, std::min<std::size_t>(size - done, PIPE_BUF));
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return -EIO;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t NewFile::ReadAt(void* data, std::size_t size, std::int64_t offset)
{
    for (;;) {
        const ssize_t n = pread(state->fd, data, size, static_cast<off_t>(offset));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -errno;
    }
}

std::int64_t NewFile::Size() const
{
    struct stat info {};
    if (fstat(state->fd, &info) != 0)
        return -errno;
    return info.st_size;
}

void NewFile::Place(bool sync)
{
    State& s = *state;
    if (s.placed)
        return;
    const auto fail = [&](const std::string& why) {
        Discard();
        return ToolError(output + ": cannot replace: " + why);
    };
    if (s.inPlace) {
        // A pipe or a terminal cannot be flushed to a disk.
        if (sync && fsync(s.fd) != 0 && errno != EINVAL && errno != EROFS)
            throw fail(ErrnoText(errno));
        s.placed = true;
        return;
    }
    // Truncating to its own size gives back the blocks a reservation left past the end.
    if (s.reserved) {
        struct stat written {};
        if (fstat(s.fd, &written) != 0 || ftruncate(s.fd, written.st_size) != 0)
            throw fail(ErrnoText(errno));
    }
    if (sync && fsync(s.fd) != 0)
        throw fail(ErrnoText(errno));
    // Where OUTPUT does not exist an unnamed file takes its name at once, and never another's.
    bool linked = false;
    if (!s.named) {
        if (s.Link(s.folder, s.name.c_str()) == 0)
            linked = true;
        else if (errno != EEXIST)
            throw fail(ErrnoText(errno));
    }
    if (!linked) {
        if (!s.named) {
            if (const int code = s.MakePrivateFolder())
                throw fail(ErrnoText(code));
            if (s.Link(s.privateFolder, TEMPORARY_FILE) != 0)
                throw fail(ErrnoText(errno));
            s.named = true;
            s.Record(true);
        }
        if (!s.Holds(s.privateFolder, TEMPORARY_FILE))
            throw fail("its temporary file was replaced by another");
        if (renameat(s.privateFolder, TEMPORARY_FILE, s.folder, s.name.c_str()) != 0)
            throw fail(ErrnoText(errno));
        s.named = false;
    }
    s.placed = true;
    NotePlaced();
    s.RemovePrivateFolder();
    close(s.fd);
    s.fd = -1;
    if (sync && fsync(s.folder) != 0)
        throw ToolError(output + ": written, but its folder could not be flushed: " + ErrnoText(errno));
}

void NewFile::Discard() noexcept
{
    State& s = *state;
    if (s.placed || s.inPlace)
        return;
    // Closed first: a file system without unnamed files keeps a removed file that is still open
    // under another name in its folder (.fuse_hidden..., .nfs...), and the folder could not go.
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    s.RemovePrivateFolder();
}

void SyncPath(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw ToolError(path + ": cannot flush to the disk: " + ErrnoText(errno));
    const int result = fsync(fd);
    const int code = errno;
    close(fd);
    if (result != 0)
        throw ToolError(path + ": cannot flush to the disk: " + ErrnoText(code));
}

}  // namespace Ombrix::Tools
