#pragma once
// OUTPUT is complete or untouched, and written only through a file this process made: the data go
// into a new file in OUTPUT's folder (NewFile, Platform.h: unnamed where the system can, else a
// hidden temporary made exclusively), through the descriptor it was made with, and the finished
// file takes OUTPUT's name only at Commit. --verify reads it back through the same descriptor.
// Nothing is ever opened by name after it was made, so nothing planted or swapped in the folder
// while the run goes on is written to or ends up at OUTPUT.
//
// A failure or an interruption discards the file through the destructor; a fatal signal removes a
// named temporary from the handler InstallFatalSignalHandlers (Platform.h) sets. Only SIGKILL can
// leave a temporary behind, and only where the file system has no unnamed files.

#include <cstdint>
#include <memory>
#include <string>

#include "host/FormatOwners.h"
#include "tools/lossless-remux/platform/Platform.h"

namespace Ombrix::Tools {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Discards the file unless Commit succeeded.
    ~OutputFile();

    // OUTPUT as the user named it.
    const std::string& Path() const { return path; }
    // Makes the (empty) file and answers the AVIO context that writes it (this object's; the muxer
    // borrows it, AVFMT_FLAG_CUSTOM_IO). expectedBytes (0: unknown) reserves space for it where the
    // system can (NewFile); Commit gives back what is left over. Throws ToolError naming OUTPUT
    // ("cannot create").
    AVIOContext& Create(std::uint64_t expectedBytes = 0);
    // True between Create and Commit or Discard.
    bool Created() const { return file != nullptr; }
    // Once created: written where it stands, one write after another (a device, a FIFO, one of the
    // process's own descriptors), which takes only what standard output takes.
    bool InPlace() const { return file != nullptr && file->InPlace(); }
    // The file between Create and Commit, to change what the writer left once it is flushed (an
    // edit list's end); null otherwise.
    NewFile* File() { return file.get(); }
    // Once the writer is flushed: an AVIO context that reads the file from its start through the same
    // descriptor, a megabyte at a time (as FileReader reads an input); null where OUTPUT is written
    // in place (a device or FIFO cannot be read back).
    AVIOContext* OpenReader();
    // Gives the finished file OUTPUT's name (NewFile::Place). Throws ToolError (the file is discarded).
    void Commit(bool sync);
    // Drops the file; does nothing when there is none.
    void Discard() noexcept;

    // The opaque of each AVIO context: the file and that context's own position in it.
    struct Cursor {
        NewFile* file = nullptr;
        std::int64_t position = 0;
    };

private:
    std::string path;
    std::unique_ptr<NewFile> file;
    Cursor writerCursor;
    Cursor readerCursor;
    Proc::Ffmpeg::IoContextPtr writer;
    Proc::Ffmpeg::IoContextPtr reader;
};

}  // namespace Ombrix::Tools
