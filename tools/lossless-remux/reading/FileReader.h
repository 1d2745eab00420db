#pragma once
// A local file as an AVIO context read through one buffer of a megabyte, for a demuxer given it
// (AVFMT_FLAG_CUSTOM_IO), where avio's file protocol reads 32 KB at a time. A copy reads every
// byte of its input and the read-back every byte of its output, and a read of the kernel's page
// cache costs about as much per call as per 32 KB: a thirtieth of the calls took a tenth off the
// CPU time of a --verify run of a 500 MB file.
//
// The context belongs to the reader: a format context given it only borrows it, and must be
// closed first. Not copyable or movable (the context points back at it).

#include <cstdint>
#include <fstream>
#include <string>

#include "host/FormatOwners.h"

namespace Ombrix::Tools {

class FileReader {
public:
    static constexpr int BUFFER = 1 << 20;

    // Opens path. On failure Context() is null and Error() says why (an AVERROR code).
    explicit FileReader(const std::string& path);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    AVIOContext* Context() const { return io.get(); }
    int Error() const { return error; }

private:
    static int Read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

    std::ifstream file;
    std::int64_t size = -1;  // AVSEEK_SIZE's answer; -1: not known
    int error = 0;
    Proc::Ffmpeg::IoContextPtr io;  // after file: it goes first
};

// Whether path names a regular file (a link to one counts), which FileReader reads.
bool IsRegularFile(const std::string& path);

}  // namespace Ombrix::Tools
