// Files and folders the tool opens by name on Windows: an existing OUTPUT read back (RegularFile,
// Platform.h) and the folders below a batch's DIR (MakeFoldersBelow).

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/lossless-remux/platform/Platform.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

std::unique_ptr<RegularFile> RegularFile::Open(const std::string& path)
{
    const std::filesystem::path name = std::filesystem::u8path(path);
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::symlink_status(name, failed);
    if (failed || !std::filesystem::is_regular_file(status)) {
        errno = failed ? ENOENT : std::filesystem::is_symlink(status) ? ELOOP : EINVAL;
        return nullptr;
    }
    const int fd = _wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    return fd < 0 ? nullptr : std::unique_ptr<RegularFile>(new RegularFile(fd));
}

bool RegularFile::Exists(const std::string& path)
{
    std::error_code failed;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(std::filesystem::u8path(path), failed));
}

RegularFile::~RegularFile()
{
    _close(fd);
}

std::int64_t RegularFile::ReadAt(void* data, std::size_t size, std::int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -errno;
    const int n = _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    return n >= 0 ? n : -errno;
}

std::int64_t RegularFile::Size() const
{
    const std::int64_t size = _filelengthi64(fd);
    return size >= 0 ? size : -errno;
}

namespace {

// Throws ToolError when a folder between dir and folder (which lies below it) is a link.
void RefuseLinksBelow(const std::string& dir, const std::string& folder)
{
    namespace fs = std::filesystem;
    fs::path at = fs::u8path(dir);
    for (const fs::path& part : fs::u8path(folder).lexically_relative(fs::u8path(dir))) {
        at /= part;
        std::error_code absent;
        if (fs::is_symlink(fs::symlink_status(at, absent)))
            throw ToolError(at.u8string() + ": is a symbolic link; a batch writes only below " + dir);
    }
}

}  // namespace

// Links need a privilege here: the folders are made by name, checked for one before (making them
// would follow it) and after.
void MakeFoldersBelow(const std::string& dir, const std::string& folder)
{
    RefuseLinksBelow(dir, folder);
    std::error_code failure;
    if (!std::filesystem::create_directories(std::filesystem::u8path(folder), failure) && failure)
        throw ToolError(folder + ": cannot make the output folder: " + failure.message());
    RefuseLinksBelow(dir, folder);
}

void KeepOutputsBelow(const std::string&) {}

void TakeOutputRoot() {}

}  // namespace Ombrix::Tools
