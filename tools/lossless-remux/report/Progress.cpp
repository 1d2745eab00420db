// The progress bar.

#include "tools/lossless-remux/report/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "tools/lossless-remux/report/Json.h"

namespace Ombrix::Tools {

namespace {

constexpr int BAR_WIDTH = 30;
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(bool enabled, std::int64_t start, std::int64_t duration, bool json, std::string input)
    : enabled(enabled),
      json(json),
      input(std::move(input)),
      lastPosition(start),
      start(start),
      duration(duration),
      began(std::chrono::steady_clock::now()),
      // The first check draws at once: a short run shows its bar too.
      lastDrawn(began - REDRAW_INTERVAL)
{
}

bool Progress::StderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void Progress::Update(std::int64_t position, std::uint64_t packets, std::uint64_t bytes)
{
    if (!enabled)
        return;
    lastPosition = position;
    lastPackets = packets;
    lastBytes = bytes;
    // The clock is read only every 64 packets: the bar costs nothing on the packet path.
    if ((packets & 63) != 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn < REDRAW_INTERVAL)
        return;
    lastDrawn = now;
    if (json)
        PrintJson();
    else
        Draw(position, packets);
}

void Progress::PrintJson() const
{
    char numbers[160];
    const double position = static_cast<double>(std::max<std::int64_t>(lastPosition - start, 0)) / 1e6;
    if (duration > 0)
        std::snprintf(numbers, sizeof numbers, "\"position\": %.3f, \"duration\": %.3f", position,
                      static_cast<double>(duration) / 1e6);
    else
        std::snprintf(numbers, sizeof numbers, "\"position\": %.3f, \"duration\": null", position);
    const std::string line = "{" + JsonNameFields("input", input) + ", " + numbers +
                             ", \"packets\": " + std::to_string(lastPackets) + ", \"bytes\": " +
                             std::to_string(lastBytes) + "}\n";
    // One write per line: lines of runs sharing a stderr (a batch) do not interleave.
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void Progress::Draw(std::int64_t position, std::uint64_t packets)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double rate = seconds > 0 ? static_cast<double>(packets) / seconds : 0.0;
    char line[160];
    if (duration > 0) {
        const double fraction = std::clamp(static_cast<double>(position - start) / static_cast<double>(duration), 0.0, 1.0);
        const int filled = static_cast<int>(fraction * BAR_WIDTH);
        const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.');
        std::snprintf(line, sizeof line, "\r[%s] %3d%%  %llu packets  %.0f packets/s", bar.c_str(),
                      static_cast<int>(fraction * 100), static_cast<unsigned long long>(packets), rate);
    } else {
        std::snprintf(line, sizeof line, "\r%llu packets  %.0f packets/s", static_cast<unsigned long long>(packets), rate);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    drawn = true;
}

void Progress::Finish()
{
    if (enabled && json)
        PrintJson();
    if (drawn)
        std::fputs("\r\033[K", stderr);
    drawn = false;
}

}  // namespace Ombrix::Tools
