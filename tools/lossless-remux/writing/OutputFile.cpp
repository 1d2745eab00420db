// The output file's AVIO contexts over the descriptor NewFile made.

#include "tools/lossless-remux/writing/OutputFile.h"

#include <cerrno>
#include <limits>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "tools/lossless-remux/reading/FileReader.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// Writes of a megabyte, as reads: a write call per 64 KB cost a tenth of a Matroska run.
constexpr int BUFFER_SIZE = 1024 * 1024;
// The read-back reads every byte of the file: a call per megabyte costs a thirtieth of a call per
// 32 KB, as FileReader measured for inputs.
constexpr int READ_BUFFER_SIZE = FileReader::BUFFER;

using Cursor = OutputFile::Cursor;

// A negative result carries a negated errno, so -5 becomes AVERROR(5). A count that is merely
// short carries no errno and is reported as EIO.
int AvError(std::int64_t result)
{
    return result < 0 ? AVERROR(static_cast<int>(-result)) : AVERROR(EIO);
}

int WriteBlock(void* opaque, std::uint8_t* data, int size)
{
    auto* cursor = static_cast<Cursor*>(opaque);
    const std::int64_t written = cursor->file->WriteAt(data, static_cast<std::size_t>(size), cursor->position);
    // A partial write fails as a whole and leaves the position where it was, so the cursor
    // advances only past complete blocks.
    if (written != size)
        return AvError(written);
    cursor->position += size;
    return size;
}

int ReadBlock(void* opaque, std::uint8_t* data, int size)
{
    auto* cursor = static_cast<Cursor*>(opaque);
    const std::int64_t read = cursor->file->ReadAt(data, static_cast<std::size_t>(size), cursor->position);
    if (read < 0)
        return AvError(read);
    // End of file has to be answered as AVERROR_EOF, since libavformat does not take a count of 0
    // for it.
    if (read == 0)
        return AVERROR_EOF;
    cursor->position += read;
    return static_cast<int>(read);
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence)
{
    auto* cursor = static_cast<Cursor*>(opaque);
    std::int64_t base = 0;
    // AVSEEK_FORCE is a flag that can be combined with whence, so it is masked off before the
    // comparison.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return cursor->file->Size();
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = cursor->position;
        break;
    case SEEK_END:
        base = cursor->file->Size();
        if (base < 0)
            return AvError(base);
        break;
    default:
        return AVERROR(EINVAL);
    }
    // Neither test can overflow while base is not negative: base 100 with offset -150 gives -50
    // and is refused, and a positive offset is compared by subtraction from the maximum.
    if (offset < 0 ? base + offset < 0 : base > std::numeric_limits<std::int64_t>::max() - offset)
        return AVERROR(EINVAL);
    cursor->position = base + offset;
    return cursor->position;
}

// The context keeps the address of cursor, so the cursor must outlive it. Null means an allocation
// failed.
Proc::Ffmpeg::IoContextPtr MakeContext(Cursor& cursor, bool write, bool seekable)
{
    const int size = write ? BUFFER_SIZE : READ_BUFFER_SIZE;
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<std::size_t>(size)));
    if (buffer == nullptr)
        return nullptr;
    Proc::Ffmpeg::IoContextPtr io(avio_alloc_context(buffer, size, write ? 1 : 0, &cursor, write ? nullptr : &ReadBlock,
                                                     write ? &WriteBlock : nullptr, seekable ? &Seek : nullptr));
    // Until the context exists the buffer is still owned here, so this path has to free it.
    if (!io) {
        av_free(buffer);
        return nullptr;
    }
    io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    return io;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path(std::move(path)) {}

OutputFile::~OutputFile()
{
    Discard();
}

AVIOContext& OutputFile::Create(std::uint64_t expectedBytes)
{
    file = std::make_unique<NewFile>(path, expectedBytes);
    writerCursor = {file.get(), 0};
    // Without a seek callback the muxer sees a plain stream, as a FIFO needs.
    writer = MakeContext(writerCursor, true, file->Seekable());
    if (!writer) {
        Discard();
        throw ToolError(path + ": cannot create: " + AvErrorText(AVERROR(ENOMEM)));
    }
    return *writer;
}

AVIOContext* OutputFile::OpenReader()
{
    if (!file || !file->Seekable())
        return nullptr;
    readerCursor = {file.get(), 0};
    reader = MakeContext(readerCursor, false, true);
    return reader.get();
}

void OutputFile::Commit(bool sync)
{
    // The contexts reach the file through raw pointers in their cursors, so they are released
    // before it.
    reader.reset();
    writer.reset();
    if (!file)
        return;
    // If Place throws, file stays set, and Discard or the destructor still drops it.
    file->Place(sync);
    file.reset();
}

// Commit leaves file null, so the destructor's call then does nothing, and repeated calls are
// harmless.
void OutputFile::Discard() noexcept
{
    reader.reset();
    writer.reset();
    if (file)
        file->Discard();
    file.reset();
}

}  // namespace Ombrix::Tools
