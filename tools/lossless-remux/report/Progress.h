#pragma once
// A one-line progress bar on stderr: percent of the input's duration, packets per second and the
// time left (from the pace so far), then the phase that reads OUTPUT back (--verify).
// Drawn only when enabled (stderr is a terminal and the run is not quiet), at most ten times a second.
// As JSON (for wrappers): one object per line instead, at the same pace, a last one at the end of
// the copy and one as the read-back begins:
//   {"input": "in.wav", "phase": "copy", "position": 1.5, "duration": 60.0, "packets": 120, "bytes": 98304}
// (seconds from the input's start; duration null when the input states none; phase "verify" while
// OUTPUT is read back).

#include <chrono>
#include <cstdint>
#include <string>

namespace Ombrix::Tools {

class Progress {
public:
    // duration and start in microseconds; duration <= 0 when unknown (the bar then shows packets).
    Progress(bool enabled, std::int64_t start, std::int64_t duration, bool json = false, std::string input = {});
    // position in microseconds, packets and payload bytes written so far.
    void Update(std::int64_t position, std::uint64_t packets, std::uint64_t bytes = 0);
    // Clears the bar's line; as JSON, prints the last line.
    void Finish();
    // The copy is done and OUTPUT is read back (--verify): says so until Finish.
    void BeginVerify();

    // True when stderr is a terminal.
    static bool StderrIsTerminal();

private:
    void Draw(std::int64_t position, std::uint64_t packets);
    void PrintJson() const;

    bool enabled;
    bool json;
    std::string input;
    std::int64_t lastPosition;
    std::uint64_t lastPackets = 0;
    std::uint64_t lastBytes = 0;
    bool drawn = false;
    bool verifying = false;
    std::int64_t start;
    std::int64_t duration;
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point lastDrawn;
};

}  // namespace Ombrix::Tools
