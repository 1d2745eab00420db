#pragma once
// FFmpeg's log, kept instead of printed: the tool speaks in one line per failure, and that line
// carries FFmpeg's own reason (its last error message) after the tool's text.

#include <cstdint>
#include <string>

namespace Ombrix::Tools {

// Routes FFmpeg's log into the keeper; nothing is printed from then on, but with print its lines
// up to AV_LOG_INFO (--verbose), each whole, shown as plain lines show text (PlainText.h).
void KeepFfmpegLog(bool print = false);

// A mark of the messages kept so far: cheap (one atomic load), taken before a call into FFmpeg.
std::uint64_t FfmpegLogMark();
// FFmpeg's last error message (its text, one line, no trailing newline) when one was logged after
// mark; "" otherwise.
std::string FfmpegErrorSince(std::uint64_t mark);

// " (FFmpeg's message)" when one was logged after mark, else "": for appending to a failure line.
std::string FfmpegReasonSince(std::uint64_t mark);

// The stream FFmpeg's message names ("... stream 3 ..."), or -1.
int StreamNamedIn(const std::string& message);

}  // namespace Ombrix::Tools
