// Files and folders the tool opens by name on POSIX systems: an existing OUTPUT read back
// (RegularFile, Platform.h) and the folders below a batch's DIR (MakeFoldersBelow, OpenOutputFolder).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/lossless-remux/platform/OutputTargetPosix.h"
#include "tools/lossless-remux/platform/Platform.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

std::string ErrnoText(int code)
{
    return AvErrorText(-code);
}

// How a batch names DIR to the runs it starts (KeepOutputsBelow), and what a run took from it.
constexpr const char* OUTPUT_ROOT = "LOSSLESS_REMUX_OUTPUT_ROOT";
std::string outputRoot;  // set once at start (TakeOutputRoot), before any thread

// The folders of path below root, when path lies below it as a batch names it (root, a separator,
// the rest); none else.
bool Below(const std::string& root, const std::string& path, std::vector<std::string>& parts)
{
    if (root.empty() || path.compare(0, root.size(), root) != 0)
        return false;
    if (path.size() > root.size() && root.back() != '/' && path[root.size()] != '/')
        return false;
    for (const std::filesystem::path& part : std::filesystem::path(path.substr(root.size())).lexically_normal()) {
        const std::string name = part.string();
        if (name == "..")
            return false;
        if (!name.empty() && name != "/" && name != ".")
            parts.push_back(name);
    }
    return true;
}

// Opens entry of at as a folder without following a link; read access where the folder gives it,
// else a path-only descriptor (a folder that may be searched or written in but not read).
int OpenFolderAt(int at, const char* entry)
{
    const int fd = openat(at, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return openat(at, entry, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenFolder(const char* path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool IsLinkAt(int at, const char* entry)
{
    struct stat found {};
    return fstatat(at, entry, &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(found.st_mode);
}

// The folder of name, opened as OUTPUT's is (OpenOutputFolder).
int OpenFolderOf(const std::filesystem::path& name)
{
    bool walked = false;
    return OpenOutputFolder(name.has_parent_path() ? name.parent_path().string() : ".", walked);
}

}  // namespace

std::unique_ptr<RegularFile> RegularFile::Open(const std::string& path)
{
    // O_NONBLOCK: a FIFO's open does not wait for a writer; O_NOCTTY: a terminal is not taken on.
    const std::filesystem::path name(path);
    const int folder = OpenFolderOf(name);
    if (folder < 0)
        return nullptr;
    const int fd = openat(folder, name.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int opened = errno;
    close(folder);
    errno = opened;
    if (fd < 0)
        return nullptr;
    struct stat found {};
    int code = 0;
    if (fstat(fd, &found) != 0)
        code = errno;
    else if (!S_ISREG(found.st_mode))
        code = EINVAL;
    if (code != 0) {
        close(fd);
        errno = code;
        return nullptr;
    }
    return std::unique_ptr<RegularFile>(new RegularFile(fd));
}

bool RegularFile::Exists(const std::string& path)
{
    const std::filesystem::path name(path);
    const int folder = OpenFolderOf(name);
    if (folder < 0)
        return false;
    struct stat found {};
    const bool regular =
        fstatat(folder, name.filename().c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode);
    close(folder);
    return regular;
}

RegularFile::~RegularFile()
{
    close(fd);
}

std::int64_t RegularFile::ReadAt(void* data, std::size_t size, std::int64_t offset)
{
    for (;;) {
        const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -errno;
    }
}

std::int64_t RegularFile::Size() const
{
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -errno;
}

void MakeFoldersBelow(const std::string& dir, const std::string& folder)
{
    std::vector<std::string> parts;
    if (!Below(dir, folder, parts))
        throw ToolError(folder + ": is not below " + dir);
    int at = OpenFolder(dir.c_str());
    if (at < 0)
        throw ToolError(dir + ": cannot open the output folder: " + ErrnoText(errno));
    std::string path = dir;
    for (const std::string& part : parts) {
        path += (path.back() == '/' ? "" : "/") + part;
        if (mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int code = errno;
            close(at);
            throw ToolError(path + ": cannot make the output folder: " + ErrnoText(code));
        }
        const int next = OpenFolderAt(at, part.c_str());
        const int code = errno;
        const bool link = next < 0 && IsLinkAt(at, part.c_str());
        close(at);
        if (link)
            throw ToolError(path + ": is a symbolic link; a batch writes only below " + dir);
        if (next < 0)
            throw ToolError(path + ": cannot make the output folder: " + ErrnoText(code));
        at = next;
    }
    close(at);
}

void KeepOutputsBelow(const std::string& dir)
{
    setenv(OUTPUT_ROOT, dir.c_str(), 1);
}

void TakeOutputRoot()
{
    if (const char* root = std::getenv(OUTPUT_ROOT)) {
        outputRoot = root;
        unsetenv(OUTPUT_ROOT);
    }
}

int OpenOutputFolder(const std::string& folder, bool& walked)
{
    std::vector<std::string> parts;
    walked = Below(outputRoot, folder, parts);
    if (!walked)
        return OpenFolder(folder.c_str());
    int at = OpenFolder(outputRoot.c_str());
    for (const std::string& part : parts) {
        if (at < 0)
            break;
        const int next = OpenFolderAt(at, part.c_str());
        int code = errno;
        if (next < 0 && IsLinkAt(at, part.c_str()))
            code = ELOOP;
        close(at);
        at = next;
        errno = code;
    }
    return at;
}

}  // namespace Ombrix::Tools
