// The temporary output file and its rename; the fatal-signal handler that removes it lives with the
// system's calls (Platform.h).

#include "tools/lossless-remux/writing/OutputFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavutil/error.h>
}

#include "tools/lossless-remux/report/Failure.h"
#include "tools/lossless-remux/platform/Platform.h"

namespace Ombrix::Tools {

namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int code)
{
    return AvErrorText(AVERROR(code));
}

// A folder, a device or a FIFO cannot be replaced (a folder then fails to open as before).
bool IsReplaceable(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !fs::exists(status) || fs::is_regular_file(status);
}

// A symbolic link stays one: the file it names is replaced.
std::string ResolveLink(const std::string& path)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error)))
        return path;
    const fs::path target = fs::canonical(path, error);
    return error ? path : target.string();
}

}  // namespace

OutputFile::OutputFile(std::string path) : path(std::move(path)) {}

OutputFile::~OutputFile()
{
    Discard();
}

const std::string& OutputFile::Create(std::uint64_t expectedBytes)
{
    if (!IsReplaceable(path)) {
        inPlace = true;
        writePath = path;
        return writePath;
    }
    target = ResolveLink(path);
    // Hidden, beside OUTPUT, unique per process and attempt; a new file never takes over another's.
    const fs::path targetPath(target);
    const std::string stem = "." + targetPath.filename().string() + "." + std::to_string(ProcessId()) + "-";
    for (unsigned attempt = 0;; ++attempt) {
        std::string candidate = (targetPath.parent_path() / (stem + std::to_string(attempt) + ".part")).string();
        const int error = CreateNewFile(candidate, expectedBytes);
        if (error == 0) {
            writePath = std::move(candidate);
            pending = true;
            SetFatalSignalCleanup(writePath.c_str());
            return writePath;
        }
        if (error != EEXIST || attempt >= 1000)
            throw ToolError(path + ": cannot create: " + ErrnoText(error));
    }
}

void OutputFile::Commit()
{
    if (inPlace)
        return;
    ReleaseReservedSpace(writePath);
    std::error_code error;
    fs::rename(writePath, target, error);
    if (error) {
        Discard();
        throw ToolError(path + ": cannot replace: " + ErrnoText(error.value()));
    }
    SetFatalSignalCleanup(nullptr);
    pending = false;
}

void OutputFile::Discard() noexcept
{
    if (!pending)
        return;
    SetFatalSignalCleanup(nullptr);
    std::error_code ignored;
    fs::remove(writePath, ignored);
    pending = false;
}

}  // namespace Ombrix::Tools
