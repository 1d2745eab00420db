#pragma once
// For the tests that signal the tool while it waits: a FIFO the test holds as INPUT, and the process
// of the tool's that has a file open (POSIX only).

#if !defined(_WIN32)
#include <sys/types.h>

#include <chrono>
#include <string>

namespace Ombrix::Testing {

// True when process pid holds path open (Linux: its descriptors' links).
bool HoldsOpen(pid_t pid, const std::string& path);

// The first process of the tool's program, parent or one below it (a shell's, unshare's or a
// batch's child), that holds path open; 0 when none does within 30 s. Then a moment for it to block
// where it waits. (A child not yet past exec holds the test's own descriptors: only the tool counts.)
pid_t WaitForHolder(pid_t parent, const std::string& path);

// A FIFO as INPUT that the test holds open for reading and writing (close-on-exec): the tool's open
// succeeds at once and its read waits until the test writes.
class HeldFifo {
public:
    explicit HeldFifo(const std::string& path);
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;
    ~HeldFifo() { Close(); }
    bool Ok() const { return fd >= 0; }
    // Writes bytes as the reader drains them; false when it stops reading for patience.
    bool Feed(const std::string& bytes, std::chrono::seconds patience = std::chrono::seconds(30));
    // Writes until the FIFO holds all it can: a writer of the other end then blocks.
    void Fill();
    // Reads what the FIFO holds now (what a writer of the other end wrote, after what Fill put).
    std::string Drain();
    void Close();

private:
    int fd = -1;
};

}  // namespace Ombrix::Testing
#endif
