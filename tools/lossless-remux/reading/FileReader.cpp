// A local file read a megabyte at a time.

#include "tools/lossless-remux/reading/FileReader.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace Ombrix::Tools {

// Feeds a local file to FFmpeg through avio callbacks. The constructor opens the file, notes its
// size and builds the context; when a step fails it leaves the context null and an AVERROR code in
// error. From then on avio calls Read and Seek with the reader itself as the opaque pointer, and
// both work on the one stream and its position. Paths are taken as UTF-8.
FileReader::FileReader(const std::string& path)
{
    // Unbuffered: each read goes straight into avio's buffer, or for a large request straight into
    // the demuxer's packet.
    file.rdbuf()->pubsetbuf(nullptr, 0);
    // Cleared first so that a stale code is not taken for the reason of a failed open; if the open
    // sets none, ENOENT is reported.
    errno = 0;
    file.open(std::filesystem::u8path(path), std::ios::binary);
    if (!file.is_open()) {
        error = AVERROR(errno != 0 ? errno : ENOENT);
        return;
    }
    std::error_code failed;
    const std::uintmax_t found = std::filesystem::file_size(std::filesystem::u8path(path), failed);
    size = failed ? -1 : static_cast<std::int64_t>(found);
    auto* buffer = static_cast<unsigned char*>(av_malloc(BUFFER));
    if (buffer != nullptr)
        io.reset(avio_alloc_context(buffer, BUFFER, 0, this, &FileReader::Read, nullptr, &FileReader::Seek));
    if (!io) {
        // Without a context nothing has taken over the buffer, so it is freed here; av_free
        // accepts the null of a failed av_malloc.
        av_free(buffer);
        error = AVERROR(ENOMEM);
    }
}

int FileReader::Read(void* opaque, std::uint8_t* buffer, int size)
{
    std::ifstream& file = static_cast<FileReader*>(opaque)->file;
    // A read that met the end leaves eofbit and failbit set, and with them the next read would
    // extract nothing.
    file.clear();
    file.read(reinterpret_cast<char*>(buffer), size);
    const auto got = static_cast<int>(file.gcount());
    // With 1000 bytes left, a request for 4096 returns 1000; only the next call, which gets 0,
    // reports AVERROR_EOF.
    if (got > 0)
        return got;
    return file.bad() ? AVERROR(EIO) : AVERROR_EOF;
}

std::int64_t FileReader::Seek(void* opaque, std::int64_t offset, int whence)
{
    auto& reader = *static_cast<FileReader*>(opaque);
    // A question about the size, not a move: answered before the position is touched.
    if (whence & AVSEEK_SIZE)
        return reader.size;
    std::ios::seekdir from = std::ios::beg;
    // AVSEEK_FORCE is a flag added to whence; left in, no case would match and the seek would fail
    // with EINVAL.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        from = std::ios::beg;
        break;
    case SEEK_CUR:
        from = std::ios::cur;
        break;
    case SEEK_END:
        from = std::ios::end;
        break;
    default:
        return AVERROR(EINVAL);
    }
    reader.file.clear();
    reader.file.seekg(static_cast<std::streamoff>(offset), from);
    const std::streamoff at = reader.file.tellg();
    return reader.file && at >= 0 ? static_cast<std::int64_t>(at) : AVERROR(EIO);
}

bool IsRegularFile(const std::string& path)
{
    std::error_code failed;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), failed);
}

}  // namespace Ombrix::Tools
