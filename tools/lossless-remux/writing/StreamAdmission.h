#pragma once
// Which streams an output container takes, asked of its own muxer before anything is written.
//
// Audio, video and subtitles are judged by the muxer's codec tables (avformat_query_codec). Data
// and attachment streams are not in those tables; whether a muxer takes them is its own rule,
// applied when it writes its header: a trial header, written into memory, tells.

#include <string>
#include <vector>

struct AVCodecParameters;
struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;

namespace Ombrix::Tools {

// Keeps the input's codec tag only where the output container knows it for this codec (a tag from
// another container can be meaningless or wrong there), and a data stream's tag where the container
// knows none for its codec; otherwise the muxer chooses its own.
void ChooseCodecTag(const AVOutputFormat& format, AVCodecParameters& parameters);
// Data and attachment streams, which only a trial header can judge.
bool NeedsTrialHeader(const AVStream& stream);
// False when format's codec tables reject the stream's codec (asked at the loosest compliance:
// Matroska, for one, carries any audio through its ACM mapping although it does not list every
// codec as its own). Data and attachment streams always pass here.
bool CodecTablesAccept(const AVOutputFormat& format, const AVStream& stream);

// Whether the muxer of prepared takes its stream index, in a trial header of that stream alone.
bool TakesStream(const AVFormatContext& prepared, unsigned index);
// The streams among those of prepared (an output context with its streams, chapters and tags, not
// yet written) whose muxer refuses them: a trial header with all of them; when it fails, one per
// stream. Empty when the whole header succeeds or when no single stream is to blame.
std::vector<unsigned> StreamsRefusedByHeader(const AVFormatContext& prepared, const std::vector<unsigned>& among);

// The one line for refused streams of prepared: "the NAME container cannot hold stream 2 (bin_data;
// nut, mp4 could), ...", each stream with the containers whose muxer would take it, and named by
// names[index] (the input's numbering).
std::string RefusalMessage(const AVFormatContext& prepared, const std::vector<unsigned>& refused,
                           const std::vector<unsigned>& names);
// The streams part of it: "stream 2 (bin_data; nut, mp4 could), ...".
std::string RefusedStreams(const AVFormatContext& prepared, const std::vector<unsigned>& refused,
                           const std::vector<unsigned>& names);

// A copy that is a cut of its input (a clip, a part of a split, a --keep range, a join's pieces)
// refused where its container would misstate it: raw FLAC times its frames by the sample numbers
// they carry and states the whole input's length in its header (STREAMINFO), so a clip from 65 s
// would play from 65 s and last the input's 120 s. Throws ToolError (usage status) naming the
// container that holds it.
void CheckCutFits(const AVOutputFormat& format, const std::string& output, bool cut);

}  // namespace Ombrix::Tools
