#pragma once
// A one-line progress bar on stderr: percent of the input's duration and packets per second.
// Drawn only when enabled (stderr is a terminal and the run is not quiet), at most ten times a second.

#include <chrono>
#include <cstdint>

namespace Ombrix::Tools {

class Progress {
public:
    // duration and start in microseconds; duration <= 0 when unknown (the bar then shows packets).
    Progress(bool enabled, std::int64_t start, std::int64_t duration);
    // position in microseconds, packets written so far.
    void Update(std::int64_t position, std::uint64_t packets);
    // Clears the bar's line.
    void Finish();

    // True when stderr is a terminal.
    static bool StderrIsTerminal();

private:
    void Draw(std::int64_t position, std::uint64_t packets);

    bool enabled;
    bool drawn = false;
    std::int64_t start;
    std::int64_t duration;
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point lastDrawn;
};

}  // namespace Ombrix::Tools
