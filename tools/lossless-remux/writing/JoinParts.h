#pragma once
// What the pieces of a join (or the parts of a split) take from their input's container: the check
// that the inputs match stream for stream, and the chapters that fall in a piece, moved with it.

#include <cstdint>
#include <string>

struct AVFormatContext;

namespace Ombrix::Tools {

// Throws ToolError naming other's path, the stream and the difference when other's streams do not
// match first's stream for stream: the same number, and per stream the kind, the codec and what a
// decoder needs of it (picture size and pixel format, sample rate, channel layout, extradata).
void CheckSameStreams(const AVFormatContext& first, const std::string& firstPath, const AVFormatContext& other,
                      const std::string& otherPath);

// Adds to output (header written or not) input's chapters that overlap [fromMicroseconds,
// toMicroseconds) on the input's time line, cut to it and moved by offsetMicroseconds. Throws
// ToolError naming path when memory runs out.
void AddChapters(const AVFormatContext& input, std::int64_t fromMicroseconds, std::int64_t toMicroseconds,
                 std::int64_t offsetMicroseconds, AVFormatContext& output, const std::string& path);

}  // namespace Ombrix::Tools
