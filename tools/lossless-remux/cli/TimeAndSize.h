#pragma once
// The forms of a TIME and a SIZE on the command line: what users type to ffmpeg and mkvmerge.

#include <cstdint>
#include <string>

namespace Ombrix::Tools {

// A time of the input, >= 0, in seconds: every form `ffmpeg -ss` takes (FFmpeg's own av_parse_time:
// 83.5, 90s, 1500ms, 250000us, 1:02.5, 01:02:03.5), which are mkvmerge's suffixed forms too. Throws
// ToolError with EXIT_USAGE naming the option and the forms.
double ParseTime(const char* option, const std::string& text);

// A size in bytes, from 1 to most: a number (a fraction with a suffix: 1.5G) with K, M, G or KiB,
// MiB, GiB (1024-based, as mkvmerge and ffmpeg's binary prefixes count) or KB, MB, GB (1000-based,
// as disks are sold). Throws ToolError with EXIT_USAGE naming the option, the forms and mostShown.
std::uint64_t ParseSize(const char* option, const std::string& text, std::uint64_t most, const char* mostShown);

}  // namespace Ombrix::Tools
