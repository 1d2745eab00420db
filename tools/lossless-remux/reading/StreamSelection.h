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
// With several inputs (--add), "N:SPECIFIER" is input N's SPECIFIER (as ffmpeg's -map 1:a) and a
// SPECIFIER without a number INPUT's (input 0); "-N:SPECIFIER" removes. An input no adding
// SPECIFIER names carries every stream: INPUT's come first, an added input's after the streams the
// SPECIFIERs chose (in their order, across inputs), in the order of the inputs.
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

// An input stream chosen among several inputs: the input's number (0: INPUT) and its index there.
struct ChosenStream {
    unsigned input;
    unsigned index;
    bool operator==(const ChosenStream& other) const { return input == other.input && index == other.index; }
};

// The chosen streams of inputs (paths: their names, for messages), in output order. Throws as
// SelectStreams does, and with EXIT_USAGE for "N:" naming no input.
std::vector<ChosenStream> SelectStreams(const std::vector<const AVFormatContext*>& inputs,
                                        const std::vector<std::string>& maps, const std::vector<std::string>& paths);

// The --map words that leave out exactly the refused streams among the chosen ones: a kind's
// letter where every chosen stream of that kind is refused ("--map -s"), else the stream's index
// ("--map -3").
std::string RemovalHint(const AVFormatContext& input, const std::vector<unsigned>& chosen,
                        const std::vector<unsigned>& refused);

}  // namespace Ombrix::Tools
