// The fault seams of lossless-remux-faults, functions wrapped at link time (--wrap):
//   - avio_alloc_context: a context that reads gets a read callback in front of the program's own,
//     which flips the byte at LOSSLESS_REMUX_TEST_DAMAGE_OFFSET of what it reads: the written file
//     stays as it was, and what --verify reads back differs from it there. Contexts that write pass
//     unchanged.
//   - openat (POSIX): with LOSSLESS_REMUX_TEST_NO_TMPFILE set, an O_TMPFILE open fails as on a file
//     system without unnamed files (EOPNOTSUPP), so that the named temporary is what is written.
//   - rename, renameat (POSIX): with LOSSLESS_REMUX_TEST_FAIL_RENAME_TO set, the first rename to a
//     name ending in it fails (EACCES), as a split's part that cannot take its name after the ones
//     before it did; putting an older file back there then works. renameat names its target in a
//     folder's descriptor: "/NAME" matches the target NAME.
//   - renameat (POSIX): with LOSSLESS_REMUX_TEST_SIGNAL_AT_RENAME_TO set, the first rename to a name
//     it matches raises SIGUSR1 instead, a fatal signal the tool handles, in the middle of a split's
//     parts taking their names.
//   - unlinkat (POSIX): with LOSSLESS_REMUX_TEST_SIGNAL_AT_REMOVE_OF set, the first removal of a name
//     ending in it raises SIGUSR1 first: a fatal signal while the tool tidies up after a file.

#if !defined(_WIN32)
#include <fcntl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

extern "C" {
#include <libavformat/avio.h>
}

namespace {

struct Reader {
    void* opaque;
    int (*read)(void*, std::uint8_t*, int);
    std::int64_t (*seek)(void*, std::int64_t, int);
    std::int64_t position = 0;
};

std::int64_t DamageOffset()
{
    const char* text = std::getenv("LOSSLESS_REMUX_TEST_DAMAGE_OFFSET");
    return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : -1;
}

int DamagingRead(void* opaque, std::uint8_t* data, int size)
{
    auto* reader = static_cast<Reader*>(opaque);
    const int read = reader->read(reader->opaque, data, size);
    if (read > 0) {
        const std::int64_t offset = DamageOffset();
        if (offset >= reader->position && offset < reader->position + read)
            data[offset - reader->position] ^= 0xFF;
        reader->position += read;
    }
    return read;
}

std::int64_t TrackingSeek(void* opaque, std::int64_t offset, int whence)
{
    auto* reader = static_cast<Reader*>(opaque);
    const std::int64_t result = reader->seek(reader->opaque, offset, whence);
    if (result >= 0 && (whence & AVSEEK_SIZE) == 0)
        reader->position = result;
    return result;
}

// Kept for the process's life: a run makes a handful of contexts.
std::deque<Reader>& Readers()
{
    static std::deque<Reader> readers;
    return readers;
}
std::mutex readersMutex;

#if !defined(_WIN32) && defined(O_TMPFILE)
template <class Open>
int OpenUnlessUnnamed(Open open, int folder, const char* path, int flags, va_list arguments)
{
    const mode_t mode =
        (flags & O_CREAT) == O_CREAT || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("LOSSLESS_REMUX_TEST_NO_TMPFILE") != nullptr) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return open(folder, path, flags, mode);
}

#endif

}  // namespace

extern "C" {

AVIOContext* __real_avio_alloc_context(unsigned char* buffer, int size, int writeFlag, void* opaque,
                                       int (*read)(void*, std::uint8_t*, int), int (*write)(void*, std::uint8_t*, int),
                                       std::int64_t (*seek)(void*, std::int64_t, int));

AVIOContext* __wrap_avio_alloc_context(unsigned char* buffer, int size, int writeFlag, void* opaque,
                                       int (*read)(void*, std::uint8_t*, int), int (*write)(void*, std::uint8_t*, int),
                                       std::int64_t (*seek)(void*, std::int64_t, int))
{
    if (writeFlag != 0 || read == nullptr || DamageOffset() < 0)
        return __real_avio_alloc_context(buffer, size, writeFlag, opaque, read, write, seek);
    const std::lock_guard<std::mutex> lock(readersMutex);
    Reader& reader = Readers().emplace_back(Reader{opaque, read, seek});
    return __real_avio_alloc_context(buffer, size, writeFlag, &reader, &DamagingRead, write,
                                     seek != nullptr ? &TrackingSeek : nullptr);
}

#if !defined(_WIN32) && defined(O_TMPFILE)
// The program's own file calls are built with 64-bit offsets: on a 32-bit system they reach openat64.
int __real_openat(int folder, const char* path, int flags, ...);
int __real_openat64(int folder, const char* path, int flags, ...);

int __wrap_openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenUnlessUnnamed(&__real_openat, folder, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int __wrap_openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = OpenUnlessUnnamed(&__real_openat64, folder, path, flags, arguments);
    va_end(arguments);
    return fd;
}
#endif

// True the first time to matches the variable's value (see the top), for each variable.
static bool FirstMatch(const char* variable, const char* to, bool& done)
{
    const char* wanted = std::getenv(variable);
    const std::size_t length = wanted != nullptr ? std::strlen(wanted) : 0;
    const std::size_t toLength = std::strlen(to);
    const bool matches = length > 0 && ((toLength >= length && std::strcmp(to + toLength - length, wanted) == 0) ||
                                        (wanted[0] == '/' && std::strcmp(to, wanted + 1) == 0));
    if (done || !matches)
        return false;
    done = true;
    return true;
}

static bool failedRename = false;

int __real_rename(const char* from, const char* to);

int __wrap_rename(const char* from, const char* to)
{
    if (FirstMatch("LOSSLESS_REMUX_TEST_FAIL_RENAME_TO", to, failedRename)) {
        errno = EACCES;
        return -1;
    }
    return __real_rename(from, to);
}

#if !defined(_WIN32)
int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);

int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static bool signalled = false;
    if (FirstMatch("LOSSLESS_REMUX_TEST_SIGNAL_AT_RENAME_TO", to, signalled))
        raise(SIGUSR1);
    if (FirstMatch("LOSSLESS_REMUX_TEST_FAIL_RENAME_TO", to, failedRename)) {
        errno = EACCES;
        return -1;
    }
    return __real_renameat(fromFolder, from, toFolder, to);
}

int __real_unlinkat(int folder, const char* name, int flags);

int __wrap_unlinkat(int folder, const char* name, int flags)
{
    static bool signalled = false;
    if (FirstMatch("LOSSLESS_REMUX_TEST_SIGNAL_AT_REMOVE_OF", name, signalled))
        raise(SIGUSR1);
    return __real_unlinkat(folder, name, flags);
}
#endif

}  // extern "C"
