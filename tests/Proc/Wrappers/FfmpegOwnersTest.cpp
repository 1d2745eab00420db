// The owner of a muxer's context: what it closes and what it leaves to the caller. The other owners
// are plain FFmpeg frees, whose leaks the sanitizer builds' leak checker would show.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include "Proc/Wrappers/FfmpegOwners.h"

namespace Ombrix::Proc::Ffmpeg {
namespace {

OutputFormatPtr MakeWavOutput(const std::string& path)
{
    AVFormatContext* made = nullptr;
    EXPECT_GE(avformat_alloc_output_context2(&made, nullptr, "wav", path.c_str()), 0);
    return OutputFormatPtr(made);
}

TEST(OutputFormatOwner, ClosesTheFileTheCallerOpenedFlushingWhatWasBuffered)
{
    char path[] = "/tmp/ombrix-owner-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    {
        OutputFormatPtr output = MakeWavOutput(path);
        ASSERT_NE(output, nullptr);
        ASSERT_GE(avio_open(&output->pb, path, AVIO_FLAG_WRITE), 0);
        for (int i = 0; i < 100; ++i)
            avio_w8(output->pb, 0x5a);
        // No trailer, no close: the owner's destruction is the only thing that ends the file.
    }
    struct stat written {};
    ASSERT_EQ(stat(path, &written), 0);
    EXPECT_EQ(written.st_size, 100) << "the buffered bytes were not flushed, so the file was not closed";
    unlink(path);
}

int CountBytes(void* opaque, std::uint8_t*, int size)
{
    *static_cast<int*>(opaque) += size;
    return size;
}

TEST(OutputFormatOwner, LeavesACallersOwnAvioContextOpen)
{
    int delivered = 0;
    const int bufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    ASSERT_NE(buffer, nullptr);
    AVIOContext* io = avio_alloc_context(buffer, bufferSize, 1, &delivered, nullptr, &CountBytes, nullptr);
    ASSERT_NE(io, nullptr);
    {
        OutputFormatPtr output = MakeWavOutput("in-memory.wav");
        ASSERT_NE(output, nullptr);
        output->pb = io;
        output->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // Still the caller's and alive: it takes more bytes, and freeing it is the caller's only free.
    avio_w8(io, 1);
    avio_w8(io, 2);
    avio_flush(io);
    EXPECT_EQ(delivered, 2);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

}  // namespace
}  // namespace Ombrix::Proc::Ffmpeg
