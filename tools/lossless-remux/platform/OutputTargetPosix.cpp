// What OUTPUT names, walked link by link (OutputTargetPosix.h).

#include "tools/lossless-remux/platform/OutputTargetPosix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "tools/lossless-remux/platform/Cancellation.h"
#include "tools/lossless-remux/platform/CleanupPosix.h"

namespace Ombrix::Tools {

namespace {

constexpr long PROC_SUPER_MAGIC_NUMBER = 0x9fa0;

// Asked about OUTPUT's own entry and again about what a walked link ends at. A regular file, a
// folder or a link answers false.
bool IsDeviceLike(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Ownership alone decides, never the mode bits. Root counts beside the effective user because the
// system's own entries, such as those in /dev, belong to it.
bool Trusted(const struct stat& info)
{
    return info.st_uid == geteuid() || info.st_uid == 0;
}

// A descriptor that closes itself.
class Held {
public:
    explicit Held(int fd = -1) : fd(fd) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { Reset(-1); }
    int Get() const { return fd; }
    int Release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }
    // The argument is evaluated before the old descriptor is closed, so at.Reset(openat(at.Get(),
    // ...)) may still look up through the folder it is leaving. A failed open stores -1, which Get
    // then shows.
    void Reset(int next)
    {
        if (fd >= 0)
            close(fd);
        fd = next;
    }

private:
    int fd;
};

// The process id whose descriptors the folder at holds (/proc/PID/fd, /proc/PID/task/TID/fd), as
// the kernel names that folder; 0 when it is no such folder.
pid_t DescriptorFolderOf(int at)
{
    struct statfs system {};
    // An ordinary folder that happens to be called fd must not pass for a process's descriptors,
    // so the file system is asked before the name.
    if (fstatfs(at, &system) != 0 || static_cast<long>(system.f_type) != PROC_SUPER_MAGIC_NUMBER)
        return 0;
    char named[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(at);
    const ssize_t length = readlink(self.c_str(), named, sizeof named - 1);
    if (length <= 0)
        return 0;
    // readlink writes no terminating zero; the byte held back from its size leaves room for this
    // one.
    named[length] = '\0';
    // The part after the mount point: PID/fd or PID/task/TID/fd.
    const char* tail = std::strstr(named, "/fd");
    if (tail == nullptr || tail[3] != '\0')
        return 0;
    // "/proc/1234/task/1240/fd" is cut to "/proc/1234/task/1240", then to "/proc/1234", which
    // yields 1234. A last part that is not all digits answers 0.
    std::string path(named, static_cast<std::size_t>(tail - named));
    if (const std::size_t task = path.rfind("/task/"); task != std::string::npos)
        path.erase(task);
    const std::size_t slash = path.rfind('/');
    const std::string number = slash == std::string::npos ? path : path.substr(slash + 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::strtol(number.c_str(), nullptr, 10));
}

// Puts the parts of path before those already waiting, in their order, since a link's text must be
// walked before whatever followed the link. Empty parts vanish: "../a//b" before {"c"} gives
// {"..", "a", "b", "c"}.
void Split(const std::string& path, std::deque<std::string>& into)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    into.insert(into.begin(), parts.begin(), parts.end());
}

}  // namespace

// Looks without following, then opens only what is to be written in place. A return that leaves
// kind untouched means OUTPUT is to be created or replaced. The caller owns target.fd, also when
// error is set: NewFile stores it before it tests error, so its State closes it.
OutputTarget FindOutputTarget(int folder, const std::string& entry)
{
    OutputTarget target;
    target.exists = fstatat(folder, entry.c_str(), &target.existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!target.exists || S_ISREG(target.existing.st_mode))
        return target;
    if (S_ISDIR(target.existing.st_mode)) {
        target.kind = OutputTarget::FOLDER;
        return target;
    }
    if (IsDeviceLike(target.existing.st_mode)) {
        if (!Trusted(target.existing)) {
            target.kind = OutputTarget::REFUSED;
            return target;
        }
        // With O_NOFOLLOW a link put here since the look fails the open instead of being followed.
        target.fd = OpenToWrite(folder, entry.c_str(), O_NOFOLLOW);
        struct stat opened {};
        if (target.fd < 0)
            target.error = errno;
        else if (fstat(target.fd, &opened) != 0 || opened.st_dev != target.existing.st_dev ||
                 opened.st_ino != target.existing.st_ino)
            target.error = EEXIST;  // swapped between the look and the open
        target.kind = OutputTarget::IN_PLACE;
        return target;
    }

    // A link: walked step by step from OUTPUT's folder. Any step that is not this user's or root's,
    // or that leads nowhere, leaves the link to be replaced; what it named is never opened.
    constexpr int MAX_LINKS = 40;
    Held at(openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.Get() < 0)
        return target;
    // Parts still to walk, with at as the folder they start from. For /dev/stdout linked to
    // /proc/self/fd/1, "stdout" gives way to "proc", "self", "fd", "1".
    std::deque<std::string> rest{entry};
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".")
            continue;
        struct stat info {};
        if (fstatat(at.Get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return target;
        if (!S_ISLNK(info.st_mode) || part == "..") {
            // Only links are checked for their owner on the way. Should the entry have become a
            // link by now, O_PATH with O_NOFOLLOW opens the link itself, which neither leads
            // further nor counts as a device.
            at.Reset(openat(at.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (at.Get() < 0)
                return target;
            continue;
        }
        // The count ends a circle of links: the 40th is still followed, the 41st gives up.
        if (!Trusted(info) || ++links > MAX_LINKS)
            return target;
        // A descriptor's link is no text to follow: the kernel goes to the open file itself.
        if (const pid_t owner = DescriptorFolderOf(at.Get()); owner != 0) {
            if (owner == getpid() && rest.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
                // The duplicate shares the original's offset and status flags, and closing it
                // leaves the original open. Starting at 3 keeps it off the standard descriptors'
                // numbers, even if one of those is closed.
                target.fd = fcntl(std::atoi(part.c_str()), F_DUPFD_CLOEXEC, 3);
                target.error = target.fd < 0 ? errno : 0;
                target.kind = OutputTarget::DESCRIPTOR;
                return target;
            }
            at.Reset(openat(at.Get(), part.c_str(), O_PATH | O_CLOEXEC));
            if (at.Get() < 0)
                return target;
            continue;
        }
        char text[PATH_MAX];
        const ssize_t length = readlinkat(at.Get(), part.c_str(), text, sizeof text - 1);
        if (length <= 0)
            return target;
        const std::string linked(text, static_cast<std::size_t>(length));
        // Absolute text starts again from the root; relative text goes on from at, which is still
        // the folder that holds the link.
        if (linked[0] == '/') {
            at.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.Get() < 0)
                return target;
        }
        Split(linked, rest);
    }
    struct stat reached {};
    if (fstat(at.Get(), &reached) != 0 || !IsDeviceLike(reached.st_mode))
        return target;
    if (!Trusted(reached)) {
        target.kind = OutputTarget::REFUSED;
        return target;
    }
    // An O_PATH descriptor cannot be written to. Opening it again through /proc reaches the very
    // file that was checked, without walking the names a second time; O_NOFOLLOW would refuse that
    // /proc link, hence no extra flags.
    const std::string path = "/proc/self/fd/" + std::to_string(at.Get());
    target.fd = OpenToWrite(AT_FDCWD, path.c_str(), 0);
    struct stat opened {};
    if (target.fd < 0)
        target.error = errno;
    else if (fstat(target.fd, &opened) != 0 || opened.st_dev != reached.st_dev || opened.st_ino != reached.st_ino)
        target.error = EEXIST;
    target.kind = OutputTarget::IN_PLACE;
    return target;
}

// Answers a descriptor in blocking mode, or -1 with errno. A FIFO without a reader would block a
// plain open beyond the reach of the stop flag; O_NONBLOCK turns that into ENXIO, and the open is
// tried again until a reader comes or a stop is requested.
int OpenToWrite(int folder, const char* entry, int flags)
{
    for (;;) {
        const int fd = openat(folder, entry, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | flags);
        if (fd >= 0) {
            if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
                return fd;
            // close may change errno, which the caller reads.
            const int code = errno;
            close(fd);
            errno = code;
            return -1;
        }
        if (errno != ENXIO && errno != EINTR)
            return -1;
        if (InterruptRequested().load()) {
            errno = EINTR;
            return -1;
        }
        // With no descriptors to watch, poll is just a pause between attempts.
        poll(nullptr, 0, STOP_POLL_MS);
    }
}

// True when name has the form of a private folder (PrivateFolderName): ".NAME.RANDOM.part".
bool IsPrivateFolderName(const char* name)
{
    constexpr std::size_t RANDOM = 16;
    const std::size_t length = std::strlen(name);
    const std::size_t tail = 1 + RANDOM + 5;  // ".RANDOM.part"
    // The length is tested before anything is subtracted from it. In
    // ".out.mkv.0123456789abcdef.part", 30 characters with a tail of 22, the second dot must stand
    // at index 8 and the digits at 9 to 24.
    if (name[0] != '.' || length < 1 + tail || std::strcmp(name + length - 5, ".part") != 0 ||
        name[length - tail] != '.')
        return false;
    for (std::size_t i = length - tail + 1; i < length - 5; ++i)
        if (std::isxdigit(static_cast<unsigned char>(name[i])) == 0)
            return false;
    return true;
}

// Clears what ended runs left beside OUTPUT. Nothing is reported: a folder that cannot be listed,
// opened or locked is left as it is.
void RemoveStaleFolders(int folder)
{
    const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    // From here the stream owns listed, and closedir closes it; only a failed fdopendir leaves
    // that to this function.
    DIR* entries = fdopendir(listed);
    if (entries == nullptr) {
        close(listed);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        if (!IsPrivateFolderName(entry->d_name))
            continue;
        const int stale = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (stale < 0)
            continue;
        struct stat identity {};
        // The lock comes last, so a folder that fails the owner or mode test is never locked. A
        // run still alive holds its own lock, and its folder is passed over.
        if (fstat(stale, &identity) == 0 && identity.st_uid == geteuid() && (identity.st_mode & 077) == 0 &&
            flock(stale, LOCK_EX | LOCK_NB) == 0) {
            unlinkat(stale, TEMPORARY_FILE, 0);
            // The file went through the descriptor, but a folder can only be removed by name, so
            // the name must still lead to the folder that was locked. AT_REMOVEDIR fails if
            // anything is left inside.
            struct stat found {};
            if (fstatat(folder, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) == 0 && found.st_dev == identity.st_dev &&
                found.st_ino == identity.st_ino)
                unlinkat(folder, entry->d_name, AT_REMOVEDIR);
        }
        close(stale);
    }
    closedir(entries);
}

}  // namespace Ombrix::Tools
