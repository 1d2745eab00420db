#pragma once
// What a file holds besides its streams' packets: the container's tags and chapters, carried into
// the output; and, once it is written, what the output container did not keep.
//
// Stream tags, dispositions and attachments (a stream whose extradata is the file, its name and
// MIME type in the "filename" and "mimetype" tags) travel with the output streams (Muxer).

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

namespace Ombrix::Tools {

// Copies input's tags and its chapters that end after fromMicroseconds (the start of the copy, on
// the input's time line: the packets keep their times, so the chapters keep theirs) into output, a
// context whose header is not yet written. Throws ToolError naming path when memory runs out.
void CopyContainerMetadata(const AVFormatContext& input, std::int64_t fromMicroseconds, AVFormatContext& output,
                           const std::string& path);

// What the written file, opened again, lacks of input's tags and of the chaptersGiven chapters its
// muxer was handed: "chapters", "tag 'album'", "stream 1 tag 'language'". Both sides are as
// libavformat's demuxers name them (a muxer may store "title" as WAV's INAM; it reads back as
// "title"), without regard to case; tags a muxer writes for itself (encoder, duration) are not
// compared.
std::vector<std::string> FindDropped(const AVFormatContext& input, unsigned chaptersGiven, const AVFormatContext& written);

}  // namespace Ombrix::Tools
