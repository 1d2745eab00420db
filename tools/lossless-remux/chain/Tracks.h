#pragma once
// The shape of the output's tracks: their languages, names, flags, codec tags and rotation, their
// delays, and the container's own tags, as the options give them. Each option names output streams
// by an FFmpeg stream specifier counted among the output's streams (a:1: its second audio), as
// ffmpeg's -metadata:s:SPECIFIER and -disposition:SPECIFIER do; a specifier that matches no output stream is
// a usage failure, as it is for ffmpeg.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lossless-remux/cli/Options.h"
#include "tools/lossless-remux/writing/Muxer.h"

struct AVFormatContext;
struct AVStream;

namespace Ombrix::Tools {

// The output streams of output that specifier matches (option names it in messages). Throws
// ToolError (usage status) for a specifier libavformat cannot read or one that matches nothing.
std::vector<unsigned> MatchOutputStreams(const AVFormatContext& output, const std::string& option,
                                         const std::string& specifier);

// Each output stream's --delay in microseconds (the last one that names it wins), for streams
// that are to become the output's, in its order; asked before the output exists.
std::vector<std::int64_t> StreamDelays(const Options& options, const std::vector<const AVStream*>& streams);

// Gives output's streams (added, header not yet written) the track settings, and its container
// the --metadata tags. What this container cannot hold (a rotation outside MP4 and MOV) is refused
// under --strict (ToolError naming path), else named in dropped and in one warning. Answers the
// disposition flags set on each output stream, for the read-back to look for (a muxer may not
// store them: MOV keeps no forced flag).
std::vector<int> ShapeTracks(const Options& options, AVFormatContext& output, const std::string& path,
                             std::vector<std::string>& dropped, std::vector<std::string>& warnings);

// The MIME type of a file from its first bytes: fonts (TrueType, OpenType, WOFF), pictures (JPEG,
// PNG, GIF, WebP), PDF, text; application/octet-stream for anything else.
std::string MimeTypeOf(const std::string& bytes);

// Adds --attach's files to muxer (before Open) where its container holds attachments; elsewhere
// they are refused under --strict (ToolError), else named in dropped and one warning. A file that
// cannot be read is a ToolError naming it.
void AttachFiles(const Options& options, Muxer& muxer, std::vector<std::string>& dropped,
                 std::vector<std::string>& warnings);

}  // namespace Ombrix::Tools
