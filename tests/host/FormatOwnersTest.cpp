// The owner of a muxer's context: what it closes and what it leaves to the caller; and what opening
// an input or an output leaves behind when it fails. The input owner is a plain FFmpeg free, whose
// leaks the sanitizer builds' leak checker would show.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include "host/FormatOwners.h"

namespace Ombrix::Proc::Ffmpeg {
namespace {

OutputFormatPtr MakeWavOutput(const std::string& path)
{
    int error = -1;
    OutputFormatPtr output = OpenOutput("wav", path, error);
    EXPECT_EQ(error, 0);
    return output;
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

struct OutputCase {
    const char* formatName;
    const char* path;
    bool opens;
};

TEST(OpenOutput, GivesAnOwnerOrFfmpegsErrorNeverBoth)
{
    const OutputCase cases[] = {
        {"wav", "out.wav", true},
        {"", "out.mkv", true},   // the container the name suggests
        {"matroska", "", true},  // a name is needed only to guess by
        {"no-such-container", "out.wav", false},
        {"", "out.no-such-extension", false},
        {"", "", false},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(std::string(c.formatName) + " / " + c.path);
        int error = 12345;
        const OutputFormatPtr output = OpenOutput(c.formatName, c.path, error);
        if (c.opens) {
            ASSERT_NE(output, nullptr);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(output->pb, nullptr) << "opens no file";
        } else {
            EXPECT_EQ(output, nullptr);
            EXPECT_LT(error, 0);
        }
    }
}

TEST(OpenOutput, TakesAContainerTheCallerHolds)
{
    const AVOutputFormat* format = av_guess_format("wav", nullptr, nullptr);
    ASSERT_NE(format, nullptr);
    int error = -1;
    const OutputFormatPtr output = OpenOutput(*format, error);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(output->oformat, format);
}

TEST(OpenInput, AMissingFileIsFfmpegsOwnCode)
{
    int error = 0;
    const InputFormatPtr input = OpenInput("/nonexistent/ombrix-owner-input.wav", error);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(error, AVERROR(ENOENT));
}

// A caller's AVIO context reading bytes from memory.
struct MemoryInput {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    AVIOContext* io = nullptr;

    explicit MemoryInput(std::vector<std::uint8_t> data) : bytes(std::move(data))
    {
        const int size = 4096;
        auto* buffer = static_cast<unsigned char*>(av_malloc(size));
        io = avio_alloc_context(buffer, size, 0, this, &Read, nullptr, nullptr);
    }
    ~MemoryInput()
    {
        if (io != nullptr)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
    static int Read(void* opaque, std::uint8_t* to, int size)
    {
        auto& self = *static_cast<MemoryInput*>(opaque);
        if (self.at >= self.bytes.size())
            return AVERROR_EOF;
        const int count =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), self.bytes.size() - self.at));
        std::memcpy(to, self.bytes.data() + self.at, static_cast<std::size_t>(count));
        self.at += static_cast<std::size_t>(count);
        return count;
    }
};

TEST(OpenInput, LeavesACallersAvioContextTheCallersWhenTheOpenFails)
{
    MemoryInput memory(std::vector<std::uint8_t>(64, 0x00));
    ASSERT_NE(memory.io, nullptr);
    InputOptions options;
    options.io = memory.io;
    options.format = av_find_input_format("wav");
    int error = 0;
    const InputFormatPtr input = OpenInput("memory.wav", error, options);
    EXPECT_EQ(input, nullptr);
    EXPECT_LT(error, 0);
    // Still alive and usable: a seek back to the start and a read work (the leak checker and the
    // address sanitizer would see a free here).
    memory.at = 0;
    EXPECT_GE(avio_seek(memory.io, 0, SEEK_SET), 0);
    EXPECT_EQ(avio_r8(memory.io), 0);
}

int AlwaysAbort(void*)
{
    return 1;
}

TEST(OpenInput, AnInterruptEndsTheOpenWithFfmpegsExitCode)
{
    char path[] = "/tmp/ombrix-owner-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    InputOptions options;
    options.interrupt = AVIOInterruptCB{&AlwaysAbort, nullptr};
    int error = 0;
    const InputFormatPtr input = OpenInput(path, error, options);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(error, AVERROR_EXIT);
    unlink(path);
}

}  // namespace
}  // namespace Ombrix::Proc::Ffmpeg
