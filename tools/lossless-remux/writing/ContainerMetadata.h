#pragma once
// What a file holds besides its streams' packets: the container's tags and chapters, carried into
// the output; and, once it is written, what the output container did not keep.
//
// Stream tags, dispositions and attachments (a stream whose extradata is the file, its name and
// MIME type in the "filename" and "mimetype" tags) travel with the output streams (Muxer).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lossless-remux/writing/TimeOrigin.h"

struct AVFormatContext;

namespace Ombrix::Tools {

struct MetadataChoice {
    bool tags = true;      // false: --no-metadata
    bool chapters = true;  // false: --no-chapters
    // The start of the copy on the input's time line (microseconds): chapters that end before it
    // are left out.
    std::int64_t fromMicroseconds = 0;
    // Subtracted from the chapters' times, as from the packets'; a chapter that began before the
    // output's 0 begins at 0.
    TimeOrigin origin;
};

// Copies input's tags and chapters, as chosen, into output, a context whose header is not yet
// written. Throws ToolError naming path when memory runs out.
void CopyContainerMetadata(const AVFormatContext& input, const MetadataChoice& choice, AVFormatContext& output,
                           const std::string& path);
// Removes every stream tag of output but what makes an attachment one (its file name and MIME type).
void LeaveOutStreamTags(AVFormatContext& output);

// What the output was handed of the input's metadata.
struct GivenMetadata {
    unsigned chapters = 0;          // chapters handed to the muxer
    bool tags = true;               // the container's and the streams' tags (false: --no-metadata)
    std::vector<unsigned> streams;  // the input stream of each output stream; empty: the same index
};

// What the written file, opened again, lacks of what it was given of input's tags and chapters:
// "chapters", "tag 'album'", "stream 1 tag 'language'" (a stream named by its input index). Both
// sides are as libavformat's demuxers name them (a muxer may store "title" as WAV's INAM; it reads
// back as "title"), without regard to case; tags a muxer writes for itself (encoder, duration) are
// not compared, nor a tag whose value is what a reader assumes without one (language "und").
std::vector<std::string> FindDropped(const AVFormatContext& input, const GivenMetadata& given,
                                     const AVFormatContext& written);

}  // namespace Ombrix::Tools
