// The progress bar.

#include "tools/lossless-remux/report/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "tools/lossless-remux/platform/Terminal.h"
#include "tools/lossless-remux/report/ProgressLine.h"

namespace Ombrix::Tools {

namespace {

// Shows how far a copy has come on stderr, either as a bar redrawn in place or as JSON lines.
// Update stores the latest figures and, at a limited pace, passes them to Draw or PrintJson.
// BeginVerify switches to the read-back phase, and Finish clears the bar or prints the copy's last
// JSON line. When disabled, none of them writes anything.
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
    if (enabled && !json) {
        TerminalResized();  // from now on a resize is noted
        columns = StderrColumns();
    }
}

void Progress::Reading(std::string name)
{
    input = std::move(name);
}

void Progress::SetDuration(std::int64_t microseconds)
{
    duration = microseconds;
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
    // A resized terminal is drawn on at once, at its new width: the old line may have wrapped.
    const bool resized = !json && TerminalResized();
    if (resized)
        columns = StderrColumns();
    if (now - lastDrawn < REDRAW_INTERVAL && !resized)
        return;
    lastDrawn = now;
    if (json)
        PrintJson();
    else
        Draw(position, packets);
}

void Progress::PrintJson()
{
    ProgressLine line;
    line.input = input;
    line.verifying = verifying;
    line.position = static_cast<double>(std::max<std::int64_t>(lastPosition - start, 0)) / 1e6;
    // The last packets can end after the duration a header states: the position stays within it.
    if (duration > 0) {
        line.duration = static_cast<double>(duration) / 1e6;
        line.position = std::min(line.position, *line.duration);
    }
    printedPackets = lastPackets;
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
    // Rounds before splitting, so the seconds field cannot show 60: 59.6 becomes "1:00".
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace

std::string BarText(double fraction, std::uint64_t packets, double rate, const std::string& left, int columns)
{
    const std::size_t room = static_cast<std::size_t>(columns > 1 ? columns - 1 : 79);
    char text[96];
    std::snprintf(text, sizeof text, "  %llu %s", static_cast<unsigned long long>(packets),
                  packets == 1 ? "packet" : "packets");
    const std::string count = text;
    std::snprintf(text, sizeof text, "  %.0f packets/s", rate);
    const std::string pace = text;
    const std::string leftText = left.empty() ? std::string() : "  " + left + " left";
    if (fraction < 0) {
        const std::string line = count.substr(2) + pace;
        return line.size() <= room ? line : count.substr(2, room);
    }
    std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(fraction * 100));
    const std::string percent = text;
    const auto bar = [&](int width) {
        const int filled = static_cast<int>(fraction * width);
        return "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
    };
    // From the whole line to the least of it, the first that fits.
    for (const std::string& tail : {count + pace + leftText, count + pace, count, std::string()}) {
        const std::size_t rest = percent.size() + tail.size();
        for (int width = BAR_WIDTH; width >= 10; --width)
            if (rest + static_cast<std::size_t>(width) + 3 <= room)
                return bar(width) + percent + tail;
    }
    for (const std::string& tail : {count + pace + leftText, count + pace, count, std::string()})
        if (percent.size() + tail.size() <= room)
            return percent + tail;
    return percent.substr(0, room);
}

void Progress::Draw(std::int64_t position, std::uint64_t packets)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double rate = seconds > 0 ? static_cast<double>(packets) / seconds : 0.0;
    double fraction = -1;
    std::string left;
    if (duration > 0) {
        fraction = std::clamp(static_cast<double>(position - start) / static_cast<double>(duration), 0.0, 1.0);
        // The pace of the first moments says little: the time left shows from a second in.
        if (seconds >= 1.0 && fraction > 0)
            left = ClockText(seconds * (1 - fraction) / fraction);
    }
    std::fputs(("\r" + BarText(fraction, packets, rate, left, columns) + "\033[K").c_str(), stderr);
    std::fflush(stderr);
    drawn = true;
}

void Progress::Finish()
{
    // The read-back's line was printed as it began; its end is the report's.
    if (enabled && json && !verifying && printedPackets != lastPackets)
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
    const std::string text = "verifying: reading OUTPUT back";
    const std::string bar = "[" + std::string(BAR_WIDTH, '#') + "] ";
    const std::size_t room = static_cast<std::size_t>(columns > 1 ? columns - 1 : 79);
    std::fprintf(stderr, "\r%s\033[K", (bar.size() + text.size() <= room ? bar + text : text.substr(0, room)).c_str());
    std::fflush(stderr);
    drawn = true;
}

}  // namespace Ombrix::Tools
