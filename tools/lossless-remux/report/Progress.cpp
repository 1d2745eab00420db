// The progress bar.

#include "tools/lossless-remux/report/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "tools/lossless-remux/report/ProgressLine.h"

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
    ProgressLine line;
    line.input = input;
    line.verifying = verifying;
    line.position = static_cast<double>(std::max<std::int64_t>(lastPosition - start, 0)) / 1e6;
    if (duration > 0)
        line.duration = static_cast<double>(duration) / 1e6;
    line.packets = lastPackets;
    line.bytes = lastBytes;
    // One write per line: lines of runs sharing a stderr (a batch) do not interleave.
    std::fputs(ProgressJson(line).c_str(), stderr);
    std::fflush(stderr);
}

namespace {

// "0:42", "12:05", "1:02:03".
std::string ClockText(double seconds)
{
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace

void Progress::Draw(std::int64_t position, std::uint64_t packets)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double rate = seconds > 0 ? static_cast<double>(packets) / seconds : 0.0;
    char line[200];
    if (duration > 0) {
        const double fraction =
            std::clamp(static_cast<double>(position - start) / static_cast<double>(duration), 0.0, 1.0);
        const int filled = static_cast<int>(fraction * BAR_WIDTH);
        const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.');
        // The pace of the first moments says little: the time left shows from a second in.
        const std::string left = seconds >= 1.0 && fraction > 0
                                     ? "  " + ClockText(seconds * (1 - fraction) / fraction) + " left"
                                     : std::string();
        std::snprintf(line, sizeof line, "\r[%s] %3d%%  %llu packets  %.0f packets/s%s\033[K", bar.c_str(),
                      static_cast<int>(fraction * 100), static_cast<unsigned long long>(packets), rate, left.c_str());
    } else {
        std::snprintf(line, sizeof line, "\r%llu packets  %.0f packets/s\033[K",
                      static_cast<unsigned long long>(packets), rate);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    drawn = true;
}

void Progress::Finish()
{
    // The read-back's line was printed as it began; its end is the report's.
    if (enabled && json && !verifying)
        PrintJson();
    if (drawn)
        std::fputs("\r\033[K", stderr);
    drawn = false;
}

void Progress::BeginVerify()
{
    if (!enabled)
        return;
    verifying = true;
    if (json) {
        PrintJson();
        return;
    }
    std::fprintf(stderr, "\r[%s] verifying: reading OUTPUT back\033[K", std::string(BAR_WIDTH, '#').c_str());
    std::fflush(stderr);
    drawn = true;
}

}  // namespace Ombrix::Tools
