#pragma once
// What a file holds besides its streams' packets: the container's tags and chapters, carried into
// the output; and, once it is written, what the output container did not keep.
//
// Stream tags, dispositions and attachments (a stream whose extradata is the file, its name and
// MIME type in the "filename" and "mimetype" tags) travel with the output streams (Muxer).

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/lossless-remux/writing/TimeOrigin.h"

struct AVFormatContext;

namespace Ombrix::Tools {

struct MetadataChoice {
    bool tags = true;      // false: --no-metadata
    bool chapters = true;  // false: --no-chapters
    // What the copy spans of the input's time line (microseconds, from its restart point to its
    // END): chapters are cut to it (AddChapters), those outside left out.
    std::int64_t fromMicroseconds = INT64_MIN;
    std::int64_t toMicroseconds = INT64_MAX;
    // Subtracted from the chapters' times, as from the packets'.
    TimeOrigin origin;
};

// Copies input's tags and chapters, as chosen, into output, a context whose header is not yet
// written. Throws ToolError naming path when memory runs out.
void CopyContainerMetadata(const AVFormatContext& input, const MetadataChoice& choice, AVFormatContext& output,
                           const std::string& path);
// Removes every stream tag of output but what makes an attachment one (its file name and MIME type).
void LeaveOutStreamTags(AVFormatContext& output);

// What a muxer was handed besides packets, taken before it wrote its header (a muxer may rename
// tags as it writes them).
struct GivenMetadata {
    using Tags = std::vector<std::pair<std::string, std::string>>;
    Tags tags;                              // the container's
    std::vector<Tags> streamTags;           // each output stream's
    std::vector<unsigned> streamNames;      // the number each output stream goes by (the input's index)
    std::vector<std::string> streamCodecs;  // each output stream's codec name
    // Each output stream's disposition flags that were asked for (--forced, --disposition, ...): a
    // written file that lacks one of them did not keep it. Empty: none asked.
    std::vector<int> askedFlags;
    unsigned chapters = 0;

    // What context holds now; names: the number of each of its streams (empty: its own index).
    static GivenMetadata Of(const AVFormatContext& context, std::vector<unsigned> names = {});
};

// A stream disposition flag by FFmpeg's name for it ("forced", "hearing_impaired"; 0 for none),
// and the name of one flag (nullptr for none): the names ffmpeg's -disposition takes, the same in
// every FFmpeg series this code builds with.
int DispositionFlag(const std::string& name);
const char* DispositionName(int flag);

// What the written file, opened again, lacks of what its muxer was given: "chapters", "tag
// 'album'", "stream 1 tag 'language'", "stream 1 flag 'forced'" (one asked for), "stream 3
// (mjpeg)" (a stream its muxer left out). Both sides are as libavformat's demuxers name them (a muxer
// may store "title" as WAV's INAM; it reads back as "title"), without regard to case; tags a muxer
// writes for itself (encoder, duration) are not compared, nor a tag whose value is what a reader
// assumes without one (language "und").
std::vector<std::string> FindDropped(const GivenMetadata& given, const AVFormatContext& written);

}  // namespace Ombrix::Tools
