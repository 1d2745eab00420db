#pragma once
// Which input streams go into the output, and in which order (--map).
//
// A SPECIFIER is an FFmpeg stream specifier (v, a:1, s, d, t, m:language:eng, p:1, 3, ...) judged by
// libavformat's own matcher (avformat_match_stream_specifier), so it means what it means to
// ffmpeg's -map. Each SPECIFIER adds the streams it matches, in the input's order, that are not yet
// chosen; each -SPECIFIER removes the chosen streams it matches. Without a SPECIFIER that adds, every stream
// is chosen before the first -SPECIFIER applies. A SPECIFIER ending in '?' may match nothing (ffmpeg's form);
// any other adding SPECIFIER that matches nothing is a failure, as it is for ffmpeg.
//
// Attachments and attached pictures go after the streams that hold timed packets, in their order:
// every container that holds them stores them there, and reads them back there.

#include <string>
#include <vector>

struct AVFormatContext;

namespace Ombrix::Tools {

// The chosen input streams, in output order. Throws ToolError naming path: with EXIT_USAGE for a
// SPECIFIER libavformat cannot read, with EXIT_FAILED for one that matches no stream.
std::vector<unsigned> SelectStreams(const AVFormatContext& input, const std::vector<std::string>& maps,
                                    const std::string& path);

// The --map words that leave out exactly the refused streams among the chosen ones: a kind's
// letter where every chosen stream of that kind is refused ("--map -s"), else the stream's index
// ("--map -3").
std::string RemovalHint(const AVFormatContext& input, const std::vector<unsigned>& chosen,
                        const std::vector<unsigned>& refused);

}  // namespace Ombrix::Tools
