#pragma once
// A one-line progress bar on stderr: percent of the input's duration, packets per second and the
// time left (from the pace so far), then the phase that reads OUTPUT back (--verify). The line fits
// the terminal's width, taken again when the terminal is resized.
// Drawn only when enabled (stderr is a terminal and the run is not quiet), at most ten times a second.
// As JSON (for wrappers): one object per line instead (docs/progress.schema.json), at the same
// pace, a last one at the end of the copy and one as the read-back begins:
//   {"input": "in.wav", "phase": "copy", "position": 1.5, "duration": 60.0, "packets": 120, "bytes": 98304}
// (seconds from the input's start, never past duration; duration null when the input states none;
// phase "verify" while OUTPUT is read back).

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace Ombrix::Tools {

class Progress {
public:
    // duration and start in microseconds; duration <= 0 when unknown (the bar then shows packets).
    Progress(bool enabled, std::int64_t start, std::int64_t duration, bool json = false, std::string input = {});
    // The input read from now on (a join's next piece): the lines name it.
    void Reading(std::string name);
    // The duration as it is known now (a join learns where each piece really starts), microseconds.
    void SetDuration(std::int64_t microseconds);
    // position in microseconds, packets and payload bytes written so far.
    void Update(std::int64_t position, std::uint64_t packets, std::uint64_t bytes = 0);
    // Clears the bar's line; as JSON, prints the last line (once: a second call prints nothing).
    void Finish();
    // The copy is done and OUTPUT is read back (--verify): says so until Finish.
    void BeginVerify();

    // True when stderr is a terminal.
    static bool StderrIsTerminal();

private:
    void Draw(std::int64_t position, std::uint64_t packets);
    void PrintJson();

    bool enabled;
    bool json;
    std::string input;
    std::int64_t lastPosition;
    std::uint64_t lastPackets = 0;
    std::uint64_t lastBytes = 0;
    // The packets of the last JSON line printed, in its phase: the end's line is not printed again.
    std::uint64_t printedPackets = std::numeric_limits<std::uint64_t>::max();
    bool drawn = false;
    bool verifying = false;
    int columns = 0;  // the terminal's, 0 when unknown
    std::int64_t start;
    std::int64_t duration;
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point lastDrawn;
};

// The bar's text (without the carriage return and the erase) for a terminal of columns (0: unknown,
// taken as 80), kept below the last column so that it never wraps: the time left goes first, then
// the rate, the packet count, the bar's width down to 10, then the bar. fraction < 0: no duration.
std::string BarText(double fraction, std::uint64_t packets, double rate, const std::string& left, int columns);

}  // namespace Ombrix::Tools
