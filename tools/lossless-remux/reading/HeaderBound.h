#pragma once
// The bound on what a file's header may make FFmpeg hold (--max-header), as the demuxer keeps it
// while the header is read: what it reads, and what it is left holding.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Ombrix::Tools {

// What the header made FFmpeg hold of the file's own bytes: its tags (the container's, the streams',
// the chapters', the programs'), the streams' side data and codec extradata (attachments, cover art).
std::size_t HeaderHeld(const AVFormatContext& context);

// The bytes the header is read from, counted on the tool's own reader of a file: tags are read into
// memory as they are read from the file, so a header read past the bound stops there, before FFmpeg
// holds it all. (Inputs that FFmpeg reads itself, URLs and pipes, are bounded by the total only.)
class HeaderReads {
public:
    // Counts what is read through io (null: nothing), up to bound bytes (0: no bound), until it ends.
    HeaderReads(AVIOContext* io, std::size_t bound);
    ~HeaderReads();
    HeaderReads(const HeaderReads&) = delete;
    HeaderReads& operator=(const HeaderReads&) = delete;

    // True once a read was refused: the header is larger than the bound.
    bool PastBound() const { return past; }

private:
    static int Read(void* self, std::uint8_t* buffer, int size);
    static std::int64_t Seek(void* self, std::int64_t offset, int whence);

    AVIOContext* io;
    int (*read)(void*, std::uint8_t*, int) = nullptr;
    std::int64_t (*seek)(void*, std::int64_t, int) = nullptr;
    void* opaque = nullptr;
    std::int64_t left;
    bool past = false;
};

}  // namespace Ombrix::Tools
